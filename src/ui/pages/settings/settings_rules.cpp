/*
 * Turns the stored records into setting rows, and edits of those rows back into records to write.
 * The row id ties the two halves together: the id a row builder gives picks the branch of
 * applyChange that writes it. Each edit is made on a copy of a whole record from the snapshot, and
 * the result names only the records that change; storing them is left to the caller. The list and
 * map editors work the same way by field name, and the ports dialog by position in its five texts.
 * The rest are resets and the conversions behind the theme, language and plan style pages.
 */
#include "ui/pages/settings/settings_rules.h"

#include "l10n/app_messages.h"
#include "l10n/languages.h"
#include "l10n/message_lookup.h"
#include "models/enums.h"
#include "state/core_settings.h"
#include "state/profiles/dns_listen.h"

#include <QRegularExpression>

#include <cmath>

namespace kerravo::settings {

// The names are what QML compares against, so they must not change alone; toggle goes out as
// "switch", a word C++ reserves. There is no default case, which lets the compiler warn when a new
// kind has no name.
QString settingKindName(SettingKind kind) {
    switch (kind) {
    case SettingKind::toggle:
        return QStringLiteral("switch");
    case SettingKind::choice:
        return QStringLiteral("choice");
    case SettingKind::input:
        return QStringLiteral("input");
    case SettingKind::page:
        return QStringLiteral("page");
    case SettingKind::ports:
        return QStringLiteral("ports");
    case SettingKind::copy:
        return QStringLiteral("copy");
    case SettingKind::section:
        break;
    }
    return QStringLiteral("section");
}

QVariantMap SettingRow::toVariant() const {
    QVariantMap m{{QStringLiteral("rowId"), id},
                  {QStringLiteral("kind"), settingKindName(kind)},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("subtitle"), subtitle},
                  {QStringLiteral("icon"), icon},
                  {QStringLiteral("checked"), checked},
                  {QStringLiteral("value"), value},
                  {QStringLiteral("options"), options},
                  {QStringLiteral("optionTexts"), optionTexts},
                  {QStringLiteral("suffix"), suffix},
                  {QStringLiteral("help"), help},
                  {QStringLiteral("editor"), editor}};
    // The key is present even without a default, holding an invalid QVariant that QML sees as
    // undefined. That keeps "no default" apart from a default that is an empty text.
    m.insert(QStringLiteral("defaultValue"), defaultValue ? QVariant(*defaultValue) : QVariant());
    return m;
}

namespace {

const AppMessages &m() {
    return appMessages();
}

// The title is part of the id, so headers with different titles on one page have different ids.
// The prefix keeps a header from sharing an id with a real setting.
SettingRow section(const QString &title) {
    SettingRow r;
    r.id = QStringLiteral("section:") + title;
    r.kind = SettingKind::section;
    r.title = title;
    return r;
}

SettingRow switchRow(const char *id, const QString &title, const QString &subtitle, bool on) {
    SettingRow r;
    r.id = QLatin1String(id);
    r.kind = SettingKind::toggle;
    r.title = title;
    r.subtitle = subtitle;
    r.checked = on;
    return r;
}

// Subtitle and value start out equal. A caller that wants a friendlier tile changes the subtitle
// only, since the value is the raw text to edit.
SettingRow inputRow(const char *id, const QString &title, const QString &value) {
    SettingRow r;
    r.id = QLatin1String(id);
    r.kind = SettingKind::input;
    r.title = title;
    r.subtitle = value;
    r.value = value;
    return r;
}

// The tile shows the text as stored; the editor's help names where the core
// listens while the text is no address (only on loopback without LAN access).
SettingRow dnsListenRow(const QString &listen, bool allowLan) {
    SettingRow r = inputRow("dns.listen", m().listen(), listen);
    // Dns{}.listen is the built-in default, not the text stored in this row, so the help names the
    // same fallback whatever the user typed. Only allowLan alters it.
    r.help = m().listenHelp(dnsListenAddressUsed(Dns{}.listen, allowLan));
    return r;
}

// The id doubles as the editor's field name: title and editor type are both looked up from it. A
// field unknown to isMapField opens as a list, so a new map field must be added there as well as
// in mapField.
SettingRow editorRow(const char *field, const QString &subtitle = {}, const QString &icon = {}) {
    SettingRow r;
    r.id = QLatin1String(field);
    r.kind = SettingKind::page;
    r.title = editorTitle(r.id);
    r.subtitle = subtitle;
    r.icon = icon;
    r.editor = isMapField(r.id) ? QStringLiteral("map") : QStringLiteral("list");
    return r;
}

template <typename E> QStringList enumNames() {
    QStringList names;
    for (const char *name : EnumNames<E>::names)
        names << QLatin1String(name);
    return names;
}

// The option keys are the enum's own names and are shown untranslated. enumOf reads the chosen key
// back through the same EnumNames table, so the rows and applyChange cannot drift apart.
template <typename E> SettingRow choiceRow(const char *id, const QString &title, E current) {
    SettingRow r;
    r.id = QLatin1String(id);
    r.kind = SettingKind::choice;
    r.title = title;
    r.value = enumName(current);
    r.subtitle = r.value;
    r.options = enumNames<E>();
    r.optionTexts = r.options;
    return r;
}

// The order matters: generalRows pairs these keys with its option texts by position, and the first
// key stands for no user agent. applyChange accepts only keys in this list, so a new entry needs a
// text in generalRows too.
const QStringList userAgents{QString(), QStringLiteral("clash-verge/v2.4.2"),
                             QStringLiteral("ClashforWindows/0.19.23")};

// Returns nothing for a dismissed dialog, which callers turn into an empty write.
template <typename E> std::optional<E> enumOf(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return enumFromTable<E>(EnumNames<E>::names, value.toString().toStdString());
}

// No value and false are different results: a dismissal must not switch a setting off.
std::optional<bool> boolOf(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toBool();
}

// A submitted text: none for a dismissal or a text the row's check refuses.
std::optional<QString> textOf(const QString &id, const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // The check runs again here, whatever the dialog did before, so a refused text cannot reach a
    // record. Empty text is refused for every id, even one validateInput has no rule for.
    const QString text = value.toString();
    if (text.isEmpty() || !validateInput(id, text).isEmpty())
        return std::nullopt;
    return text;
}

SettingsWrite patchWrite(ClashConfig next) {
    SettingsWrite w;
    w.patch = std::move(next);
    return w;
}

} // namespace

// ---- Rows -----------------------------------------------------------------------

QList<SettingRow> generalRows(const SettingsSnapshot &s) {
    const ClashConfig &c = s.patch;
    QList<SettingRow> rows;
    rows << choiceRow("logLevel", m().logLevel(), c.logLevel);

    SettingRow ua;
    ua.id = QStringLiteral("globalUa");
    ua.kind = SettingKind::choice;
    ua.title = QStringLiteral("UA");
    // An unset user agent becomes the empty key, which selects the first option, while the
    // subtitle shows the default text instead of a blank.
    ua.value = c.globalUa.value_or(QString());
    ua.subtitle = c.globalUa ? *c.globalUa : m().defaultText();
    ua.options = userAgents;
    ua.optionTexts = {m().defaultText(), userAgents[1], userAgents[2]};
    rows << ua;

    SettingRow keepAlive =
        inputRow("keepAliveInterval", m().keepAliveIntervalDesc(), QString::number(c.keepAliveInterval));
    // The tile shows a phrase with the unit, but the value stays a bare number. With an interval
    // of 30 the dialog edits "30", which validateInput can parse as a whole number.
    keepAlive.subtitle = m().secondsCount(c.keepAliveInterval);
    keepAlive.suffix = m().seconds();
    // This is a literal, unlike the test URL's default below, so a change of the model's default
    // interval does not reach it.
    keepAlive.defaultValue = QStringLiteral("30");
    rows << keepAlive;

    SettingRow testUrl = inputRow("testUrl", m().testUrl(), s.app.testUrl);
    testUrl.defaultValue = defaultTestUrl();
    rows << testUrl;

    // Only the mixed port is shown on the tile. The dialog's five texts come from portTextsOf and
    // go back through withPorts.
    SettingRow port;
    port.id = QStringLiteral("ports");
    port.kind = SettingKind::ports;
    port.title = m().port();
    port.subtitle = QString::number(c.mixedPort);
    rows << port;

    rows << editorRow("hosts", m().hostsDesc(), QStringLiteral("public"));
    // Most of these mirror a bool, but three stand for one value of an enum: the switch is on for
    // that value and off for any other. applyChange holds the matching on and off values, so both
    // places must agree.
    rows << switchRow("ipv6", QStringLiteral("IPv6"), m().ipv6Desc(), c.ipv6)
         << switchRow("allowLan", m().allowLan(), m().allowLanDesc(), c.allowLan)
         << switchRow("unifiedDelay", m().unifiedDelay(), m().unifiedDelayDesc(), c.unifiedDelay)
         << switchRow("findProcessMode", m().findProcessMode(), m().findProcessModeDesc(),
                      c.findProcessMode == FindProcessMode::always)
         << switchRow("tcpConcurrent", m().tcpConcurrent(), m().tcpConcurrentDesc(), c.tcpConcurrent)
         << switchRow("geodataLoader", m().geodataLoader(), m().geodataLoaderDesc(),
                      c.geodataLoader == GeodataLoader::memconservative)
         << switchRow("externalController", m().externalController(), m().externalControllerDesc(),
                      c.externalController == ExternalControllerStatus::open);
    // What a dashboard presents to the open controller.
    if (c.externalController == ExternalControllerStatus::open && !s.controllerSecret.isEmpty()) {
        SettingRow secret;
        secret.id = QStringLiteral("controllerSecret");
        secret.kind = SettingKind::copy;
        secret.title = m().externalControllerSecret();
        // The row carries only the masked text, so the full secret never enters the row model.
        // Copying therefore has to take it from the page state, not from the row.
        secret.subtitle = maskedSecret(s.controllerSecret);
        rows << secret;
    }
    return rows;
}

QString maskedSecret(const QString &secret) {
    constexpr qsizetype shown = 4;
    // At eight characters or fewer, showing four would give away half or more, so each character
    // becomes a bullet. A longer secret gets exactly eight bullets whatever its length:
    // "abcdefghij" shows eight bullets and "ghij", which does not tell that six characters are
    // hidden.
    if (secret.size() <= shown * 2)
        return QString(secret.size(), QChar(0x2022));
    return QString(8, QChar(0x2022)) + secret.right(shown);
}

QList<SettingRow> networkRows(const SettingsSnapshot &s) {
    QList<SettingRow> rows;
    // The rows come from two records: the system proxy and the bypass list live in the network
    // record, the tun settings in the patch. applyChange and withList have to write each one back
    // to the record it came from.
    rows << section(m().system())
         << switchRow("systemProxy", m().systemProxy(), m().systemProxyDesc(), s.network.systemProxy)
         << editorRow("bypassDomain", m().bypassDomainDesc()) << section(m().options())
         << switchRow("tunEnable", m().tun(), m().tunDesc(), s.patch.tun.enable)
         << choiceRow("tunStack", m().stackMode(), s.patch.tun.stack);
    return rows;
}

namespace {

// Kept as typed; the core is handed the default until it reads as an
// address and a port (see the generated configuration), which the help says.

} // namespace

QList<SettingRow> dnsRows(const SettingsSnapshot &s) {
    const Dns &d = s.patch.dns;
    QList<SettingRow> rows;
    // This switch is a record of its own, not a field of the DNS settings, so turning it leaves
    // the values below as they are.
    rows << switchRow("overrideDns", m().overrideDns(), m().overrideDnsDesc(), s.overrideDns);
    // The "dns." prefix keeps these ids apart from the general ones: "ipv6" writes the patch's own
    // flag, "dns.ipv6" the one inside its DNS settings.
    rows << section(m().options()) << switchRow("dns.enable", m().status(), m().statusDesc(), d.enable)
         << dnsListenRow(d.listen, s.patch.allowLan)
         << switchRow("dns.useHosts", m().useHosts(), {}, d.useHosts)
         << switchRow("dns.useSystemHosts", m().useSystemHosts(), {}, d.useSystemHosts)
         << switchRow("dns.ipv6", QStringLiteral("IPv6"), {}, d.ipv6)
         << switchRow("dns.respectRules", m().respectRules(), m().respectRulesDesc(), d.respectRules)
         << switchRow("dns.preferH3", QStringLiteral("PreferH3"), m().preferH3Desc(), d.preferH3)
         << choiceRow("dns.enhancedMode", m().dnsMode(), d.enhancedMode)
         << inputRow("dns.fakeIpRange", m().fakeipRange(), d.fakeIpRange) << editorRow("dns.fakeIpFilter")
         << editorRow("dns.defaultNameserver", m().defaultNameserverDesc())
         << editorRow("dns.nameserverPolicy", m().nameserverPolicyDesc())
         << editorRow("dns.nameserver", m().nameserverDesc()) << editorRow("dns.fallback", m().fallbackDesc())
         << editorRow("dns.proxyServerNameserver", m().proxyNameserverDesc());
    const FallbackFilter &f = d.fallbackFilter;
    rows << section(m().fallbackFilter())
         << switchRow("dns.fallbackFilter.geoip", QStringLiteral("Geoip"), {}, f.geoip)
         << inputRow("dns.fallbackFilter.geoipCode", m().geoipCode(), f.geoipCode)
         << editorRow("dns.fallbackFilter.geosite") << editorRow("dns.fallbackFilter.ipcidr")
         << editorRow("dns.fallbackFilter.domain");
    return rows;
}

QList<SettingRow> applicationRows(const SettingsSnapshot &s) {
    const AppSettingProps &a = s.app;
    // Each id here has an entry in appSwitch, which is how its change gets written. A switch added
    // here needs an entry there too.
    return {
        switchRow("minimizeOnExit", m().minimizeOnExit(), m().minimizeOnExitDesc(), a.minimizeOnExit),
        switchRow("autoLaunch", m().autoLaunch(), m().autoLaunchDesc(), a.autoLaunch),
        switchRow("silentLaunch", m().silentLaunch(), m().silentLaunchDesc(), a.silentLaunch),
        switchRow("autoRun", m().autoRun(), m().autoRunDesc(), a.autoRun),
        switchRow("isAnimateToPage", m().tabAnimation(), m().tabAnimationDesc(), a.isAnimateToPage),
        switchRow("openLogs", m().logcat(), m().logcatDesc(), a.openLogs),
        switchRow("closeConnections", m().autoCloseConnections(), m().autoCloseConnectionsDesc(),
                  a.closeConnections),
        switchRow("onlyStatisticsProxy", m().onlyStatisticsProxy(), m().onlyStatisticsProxyDesc(),
                  a.onlyStatisticsProxy),
        switchRow("autoCheckUpdate", m().autoCheckUpdate(), m().autoCheckUpdateDesc(), a.autoCheckUpdate)};
}

// ---- Changes ----------------------------------------------------------------------

namespace {

// Shared path for switches stored in the patch: field receives a copy of the config and the new
// state, and sets whatever the switch stands for. A dismissed value returns an empty write before
// any copy is made.
template <typename Field> SettingsWrite patchBool(const SettingsSnapshot &s, const QVariant &v, Field field) {
    const auto on = boolOf(v);
    if (!on)
        return {};
    ClashConfig next = s.patch;
    field(next, *on);
    return patchWrite(std::move(next));
}

// Maps a row id to the member it sets, so plain switches need no branch of their own. No match
// means the id belongs to another group, and applyChange goes on to try the next.
std::optional<bool AppSettingProps::*> appSwitch(const QString &id) {
    static const QList<std::pair<QString, bool AppSettingProps::*>> table{
        {QStringLiteral("minimizeOnExit"), &AppSettingProps::minimizeOnExit},
        {QStringLiteral("autoLaunch"), &AppSettingProps::autoLaunch},
        {QStringLiteral("silentLaunch"), &AppSettingProps::silentLaunch},
        {QStringLiteral("autoRun"), &AppSettingProps::autoRun},
        {QStringLiteral("isAnimateToPage"), &AppSettingProps::isAnimateToPage},
        {QStringLiteral("openLogs"), &AppSettingProps::openLogs},
        {QStringLiteral("closeConnections"), &AppSettingProps::closeConnections},
        {QStringLiteral("onlyStatisticsProxy"), &AppSettingProps::onlyStatisticsProxy},
        {QStringLiteral("autoCheckUpdate"), &AppSettingProps::autoCheckUpdate}};
    for (const auto &[name, member] : table)
        if (name == id)
            return member;
    return std::nullopt;
}

// Holds only bools that sit directly in Dns. The geoip switch belongs to the nested fallback
// filter, which this member pointer type cannot reach, so applyChange has a separate branch for
// it.
std::optional<bool Dns::*> dnsSwitch(const QString &id) {
    static const QList<std::pair<QString, bool Dns::*>> table{
        {QStringLiteral("dns.enable"), &Dns::enable},
        {QStringLiteral("dns.useHosts"), &Dns::useHosts},
        {QStringLiteral("dns.useSystemHosts"), &Dns::useSystemHosts},
        {QStringLiteral("dns.ipv6"), &Dns::ipv6},
        {QStringLiteral("dns.respectRules"), &Dns::respectRules},
        {QStringLiteral("dns.preferH3"), &Dns::preferH3}};
    for (const auto &[name, member] : table)
        if (name == id)
            return member;
    return std::nullopt;
}

} // namespace

// Tries the switch tables first, then the single ids, and returns at the first match. An empty
// write means nothing is to be stored, whether the value was dismissed, refused or unchanged in
// kind by an id with no branch here.
SettingsWrite applyChange(const SettingsSnapshot &s, const QString &id, const QVariant &value) {
    if (const auto member = appSwitch(id)) {
        const auto on = boolOf(value);
        if (!on)
            return {};
        SettingsWrite w;
        // The whole record is copied and one member replaced, because a write carries complete
        // records. The other members keep the snapshot's values, so the snapshot has to be
        // current.
        w.app = s.app;
        (*w.app).*(*member) = *on;
        return w;
    }
    if (const auto member = dnsSwitch(id))
        return patchBool(s, value, [member](ClashConfig &c, bool on) { c.dns.*(*member) = on; });

    if (id == u"logLevel") {
        const auto level = enumOf<LogLevel>(value);
        if (!level)
            return {};
        ClashConfig next = s.patch;
        next.logLevel = *level;
        return patchWrite(std::move(next));
    }
    if (id == u"globalUa") {
        // A dismissal is not a choice: only an offered option is written.
        if (!value.isValid() || value.isNull() || !userAgents.contains(value.toString()))
            return {};
        ClashConfig next = s.patch;
        const QString ua = value.toString();
        // The empty key clears the setting instead of storing an empty user agent, matching how
        // generalRows shows an unset one.
        next.globalUa = ua.isEmpty() ? std::nullopt : std::optional<QString>(ua);
        return patchWrite(std::move(next));
    }
    if (id == u"keepAliveInterval") {
        const auto text = textOf(id, value);
        if (!text)
            return {};
        ClashConfig next = s.patch;
        // textOf has already parsed this text as a whole number, so the conversion cannot fail
        // here.
        next.keepAliveInterval = text->toLongLong();
        return patchWrite(std::move(next));
    }
    if (id == u"testUrl") {
        const auto text = textOf(id, value);
        if (!text)
            return {};
        SettingsWrite w;
        w.app = s.app;
        w.app->testUrl = *text;
        return w;
    }
    // The core's settings that are plain switches write their field.
    std::optional<SettingsWrite> switched;
    // The rows' record members differ in type, so the test is made at compile time; without if
    // constexpr the bool assignment would have to compile for all of them. A return inside the
    // lambda would leave only the lambda, hence the outer optional.
    forEachCoreSetting([&](const auto &row) {
        if constexpr (std::is_same_v<std::decay_t<decltype(row.record)>, bool ClashConfig::*>) {
            if (!switched && id == QLatin1String(row.rowId))
                switched =
                    patchBool(s, value, [field = row.record](ClashConfig &c, bool on) { c.*field = on; });
        }
    });
    // The optional is set as soon as an id matches, even when patchBool gave an empty write for a
    // dismissed value. So a match ends the search here in either case.
    if (switched)
        return *switched;
    if (id == u"findProcessMode")
        return patchBool(s, value, [](ClashConfig &c, bool on) {
            c.findProcessMode = on ? FindProcessMode::always : FindProcessMode::off;
        });
    if (id == u"geodataLoader")
        return patchBool(s, value, [](ClashConfig &c, bool on) {
            c.geodataLoader = on ? GeodataLoader::memconservative : GeodataLoader::standard;
        });
    if (id == u"externalController")
        return patchBool(s, value, [](ClashConfig &c, bool on) {
            c.externalController = on ? ExternalControllerStatus::open : ExternalControllerStatus::close;
        });
    if (id == u"tunEnable")
        return patchBool(s, value, [](ClashConfig &c, bool on) { c.tun.enable = on; });
    if (id == u"tunStack") {
        const auto stack = enumOf<TunStack>(value);
        if (!stack)
            return {};
        ClashConfig next = s.patch;
        next.tun.stack = *stack;
        return patchWrite(std::move(next));
    }
    if (id == u"systemProxy") {
        const auto on = boolOf(value);
        if (!on)
            return {};
        SettingsWrite w;
        w.network = s.network;
        w.network->systemProxy = *on;
        return w;
    }
    if (id == u"overrideDns") {
        const auto on = boolOf(value);
        if (!on)
            return {};
        SettingsWrite w;
        w.overrideDns = *on;
        return w;
    }
    if (id == u"dns.enhancedMode") {
        const auto mode = enumOf<DnsMode>(value);
        if (!mode)
            return {};
        ClashConfig next = s.patch;
        next.dns.enhancedMode = *mode;
        return patchWrite(std::move(next));
    }
    // These three share the same check and differ only in the field they set. The last else stands
    // for geoipCode, so an id added to the condition needs its own branch before it.
    if (id == u"dns.listen" || id == u"dns.fakeIpRange" || id == u"dns.fallbackFilter.geoipCode") {
        const auto text = textOf(id, value);
        if (!text)
            return {};
        ClashConfig next = s.patch;
        if (id == u"dns.listen")
            next.dns.listen = *text;
        else if (id == u"dns.fakeIpRange")
            next.dns.fakeIpRange = *text;
        else
            next.dns.fallbackFilter.geoipCode = *text;
        return patchWrite(std::move(next));
    }
    if (id == u"dns.fallbackFilter.geoip")
        return patchBool(s, value, [](ClashConfig &c, bool on) { c.dns.fallbackFilter.geoip = on; });
    // Section headers, editor pages and unknown ids end here and write nothing.
    return {};
}

bool isValidUrl(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^(http|https|ftp)://"));
    return pattern.match(text).hasMatch();
}

QString validateInput(const QString &id, const QString &text) {
    if (id == u"keepAliveInterval") {
        if (text.isEmpty())
            return m().emptyTip(m().interval());
        bool whole = false;
        // Only the success flag matters here. "30" passes, while "12.5", "abc" and a number too
        // large for 64 bits get the number message.
        text.toLongLong(&whole);
        return whole ? QString() : m().numberTip(m().interval());
    }
    if (id == u"testUrl") {
        if (text.isEmpty())
            return m().emptyTip(m().testUrl());
        return isValidUrl(text) ? QString() : m().urlTip(m().testUrl());
    }
    // These fields are only required to be filled; their format is not checked here. An id without
    // a rule falls through and passes, even with empty text.
    if (text.isEmpty()) {
        if (id == u"dns.listen")
            return m().emptyTip(m().listen());
        if (id == u"dns.fakeIpRange")
            return m().emptyTip(m().fakeipRange());
        if (id == u"dns.fallbackFilter.geoipCode")
            return m().emptyTip(m().geoipCode());
    }
    return {};
}

// ---- Editors ----------------------------------------------------------------------

namespace {

// The pointer leads into the records passed in, so it is valid only as long as they are, and
// writing through it changes them. Null means the field is not a list, which includes the two map
// fields.
QStringList *listField(ClashConfig &c, NetworkProps &n, const QString &field) {
    if (field == u"bypassDomain")
        return &n.bypassDomain;
    if (field == u"dns.fakeIpFilter")
        return &c.dns.fakeIpFilter;
    if (field == u"dns.defaultNameserver")
        return &c.dns.defaultNameserver;
    if (field == u"dns.nameserver")
        return &c.dns.nameserver;
    if (field == u"dns.fallback")
        return &c.dns.fallback;
    if (field == u"dns.proxyServerNameserver")
        return &c.dns.proxyServerNameserver;
    if (field == u"dns.fallbackFilter.geosite")
        return &c.dns.fallbackFilter.geosite;
    if (field == u"dns.fallbackFilter.ipcidr")
        return &c.dns.fallbackFilter.ipcidr;
    if (field == u"dns.fallbackFilter.domain")
        return &c.dns.fallbackFilter.domain;
    return nullptr;
}

// Must name the same fields as isMapField, which decides the editor that opens. A field known to
// only one of them would open an editor whose entries can't be read or saved.
OrderedMap<QString> *mapField(ClashConfig &c, const QString &field) {
    if (field == u"hosts")
        return &c.hosts;
    if (field == u"dns.nameserverPolicy")
        return &c.dns.nameserverPolicy;
    return nullptr;
}

} // namespace

bool isMapField(const QString &field) {
    return field == u"hosts" || field == u"dns.nameserverPolicy";
}

QString editorTitle(const QString &field) {
    if (field == u"hosts")
        return QStringLiteral("Hosts");
    if (field == u"bypassDomain")
        return m().bypassDomain();
    if (field == u"dns.fakeIpFilter")
        return m().fakeipFilter();
    if (field == u"dns.defaultNameserver")
        return m().defaultNameserver();
    if (field == u"dns.nameserverPolicy")
        return m().nameserverPolicy();
    if (field == u"dns.nameserver")
        return m().nameserver();
    if (field == u"dns.fallback")
        return m().fallback();
    if (field == u"dns.proxyServerNameserver")
        return m().proxyNameserver();
    if (field == u"dns.fallbackFilter.geosite")
        return QStringLiteral("Geosite");
    if (field == u"dns.fallbackFilter.ipcidr")
        return m().ipcidr();
    if (field == u"dns.fallbackFilter.domain")
        return m().domain();
    return field;
}

QStringList listOf(const SettingsSnapshot &s, const QString &field) {
    // listField needs records it may modify, so it is given a copy. The list is copied out on
    // return, before that copy goes away.
    SettingsSnapshot copy = s;
    const QStringList *list = listField(copy.patch, copy.network, field);
    return list ? *list : QStringList();
}

OrderedMap<QString> mapOf(const SettingsSnapshot &s, const QString &field) {
    // A list field or an unknown name gives an empty map, not an error.
    ClashConfig copy = s.patch;
    const OrderedMap<QString> *map = mapField(copy, field);
    return map ? *map : OrderedMap<QString>();
}

SettingsWrite withList(const SettingsSnapshot &s, const QString &field, const QStringList &items) {
    ClashConfig c = s.patch;
    NetworkProps n = s.network;
    QStringList *list = listField(c, n, field);
    // An unknown field or a map field gives an empty write, so nothing is stored.
    if (!list)
        return {};
    *list = QStringList(items.cbegin(), items.cend());
    SettingsWrite w;
    // bypassDomain is the only list kept in the network record. Only the record that changed is
    // put in the write; including the other would store an untouched copy of it.
    if (field == u"bypassDomain")
        w.network = std::move(n);
    else
        w.patch = std::move(c);
    return w;
}

SettingsWrite withMap(const SettingsSnapshot &s, const QString &field, const OrderedMap<QString> &entries) {
    ClashConfig c = s.patch;
    OrderedMap<QString> *map = mapField(c, field);
    if (!map)
        return {};
    *map = entries;
    return patchWrite(std::move(c));
}

// ---- Resets ------------------------------------------------------------------------

ClashConfig withDefaultDns(ClashConfig config) {
    // The argument is a copy, so the caller's config stays as it is until the returned one is
    // written. The resets here all work this way and touch nothing but their own part.
    config.dns = Dns{};
    return config;
}

ClashConfig withDefaultTun(ClashConfig config) {
    config.tun = Tun{};
    return config;
}

VpnProps defaultVpnProps(const VpnProps &current) {
    // Starts from the defaults and carries over the one part to keep, so a field added to VpnProps
    // later is reset without a change here.
    VpnProps next;
    next.accessControl = current.accessControl;
    return next;
}

NetworkProps withDefaultBypass(NetworkProps props) {
    props.bypassDomain = defaultBypassDomain();
    return props;
}

// ---- Ports -------------------------------------------------------------------------

QString portLabel(int index) {
    // The positions 0 to 4 are shared by portTextsOf, portError and withPorts. Reordering them in
    // one place would put a port's text under another's label or into another's field.
    switch (index) {
    case 0:
        return m().mixedPort();
    case 1:
        return m().port();
    case 2:
        return m().socksPort();
    case 3:
        return m().redirPort();
    default:
        return m().tproxyPort();
    }
}

PortTexts portTextsOf(const ClashConfig &c) {
    return {QString::number(c.mixedPort), QString::number(c.port), QString::number(c.socksPort),
            QString::number(c.redirPort), QString::number(c.tproxyPort)};
}

QString portError(const PortTexts &texts, int index) {
    // The index is not checked, so it must lie between 0 and portCount - 1.
    const QString &text = texts[std::size_t(index)];
    const QString label = portLabel(index);
    if (text.isEmpty())
        return m().emptyTip(label);
    bool whole = false;
    const qint64 number = text.toLongLong(&whole);
    if (!whole)
        return m().numberTip(label);
    // Zero is accepted for every port but the mixed one, and returning here also skips the
    // conflict check, so several ports may be "0" together. A mixed port of "0" goes on and fails
    // the range check.
    if (index > 0 && number == 0)
        return {};
    if (number < 1024 || number > 49151)
        return m().portTip(label);
    const QString mine = text.trimmed();
    // Conflicts are found by comparing trimmed texts: "7890" and " 7890" count as the same port.
    // The field's own position is skipped, as it would always match itself.
    for (int other = 0; other < portCount; ++other)
        if (other != index && texts[std::size_t(other)].trimmed() == mine)
            return m().portConflictTip();
    return {};
}

std::optional<int> firstFailingPort(const PortTexts &texts) {
    // Goes in field order, so when two ports conflict the earlier one is reported.
    for (int i = 0; i < portCount; ++i)
        if (!portError(texts, i).isEmpty())
            return i;
    return std::nullopt;
}

std::optional<ClashConfig> withPorts(ClashConfig config, const PortTexts &texts) {
    // All fields are checked before the first is written, so the config is never half updated. It
    // also means the conversions below work on texts already known to be whole numbers.
    if (firstFailingPort(texts))
        return std::nullopt;
    config.mixedPort = texts[0].toLongLong();
    config.port = texts[1].toLongLong();
    config.socksPort = texts[2].toLongLong();
    config.redirPort = texts[3].toLongLong();
    config.tproxyPort = texts[4].toLongLong();
    return config;
}

ClashConfig withDefaultPorts(ClashConfig config) {
    // The values come from a freshly built config, so the defaults stay defined in the model
    // alone.
    const ClashConfig defaults;
    config.mixedPort = defaults.mixedPort;
    config.port = defaults.port;
    config.socksPort = defaults.socksPort;
    config.redirPort = defaults.redirPort;
    config.tproxyPort = defaults.tproxyPort;
    return config;
}

// ---- Theme -------------------------------------------------------------------------

ThemeProps withCustomColor(ThemeProps props, quint32 argb) {
    props.primaryColor = argb;
    // The colour is selected either way, but a known one is not added again and keeps its place in
    // the list.
    if (!props.primaryColors.contains(argb))
        props.primaryColors.append(argb);
    return props;
}

int fontPercent(double scale) {
    // The small addition makes up for binary rounding: 1.15 * 100 comes out just under 115, and
    // plain truncation would show 114. It is far too small to lift a real fraction to the next
    // percent.
    return int(std::trunc(scale * 100 + 1e-9));
}

double snapTextScale(double value) {
    // Clamping comes first, so the step number k stays between 0 and 12. For example, 1.02 is 4.4
    // steps above 0.8, rounds to 4 and gives 1.0; a value of 2 becomes 1.4.
    const double clamped = std::clamp(value, 0.8, 1.4);
    const double k = std::round((clamped - 0.8) / 0.05);
    return 0.8 + k * 0.05;
}

std::array<int, 3> channelsOf(quint32 argb) {
    // The alpha byte is dropped and the order is red, green, blue: 0xFFF44336 gives 244, 67 and
    // 54.
    return {int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
}

quint32 opaqueColor(double red, double green, double blue) {
    // Fractions are cut off, so 200.9 becomes 200. Values outside 0 to 255 wrap instead of
    // stopping at the limit: 256 becomes 0. The step through a signed integer is needed because
    // converting a negative double straight to unsigned is undefined.
    const auto channel = [](double v) { return quint32(qint64(std::trunc(v)) & 0xFF); };
    return 0xFF000000u | (channel(red) << 16) | (channel(green) << 8) | channel(blue);
}

QString hexText(quint32 argb) {
    // Alpha is masked off and the digits are padded to six, so 0xFF00BCD4 gives "#00BCD4" and
    // keeps its leading zeros.
    return QLatin1Char('#') + QStringLiteral("%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

const std::array<quint32, 12> &presetColors() {
    // All entries have full alpha, like the results of opaqueColor, so a picked colour equal to a
    // preset compares equal as a number.
    static const std::array<quint32, 12> presets{0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF2196F3,
                                                 0xFF00BCD4, 0xFF42BD56, 0xFFFFEB3B, 0xFFFF9800,
                                                 0xFFFF5722, 0xFF795548, 0xFF9E9E9E, 0xFF607D8B};
    return presets;
}

QStringList localeOptions() {
    // The first option is the empty key, standing for no chosen language; the codes follow in
    // table order.
    QStringList options{QString()};
    for (const Language &language : kLanguages)
        options << QString::fromUtf8(language.code.data(), static_cast<qsizetype>(language.code.size()));
    return options;
}

QString localeText(const std::optional<QString> &locale) {
    if (!locale)
        return m().defaultText();
    // Each language by its own name, so a reader of it finds it in any.
    if (const Language *language = languageOf(locale->toStdString()))
        return QString::fromUtf8(language->nativeName.data(), qsizetype(language->nativeName.size()));
    // A stored code that is not in the language table still gets a text, through the message
    // lookup.
    return MessageLookup().byName(*locale);
}

// ---- Plan store style -----------------------------------------------------------------

QString storedPlanStyle(const std::optional<QString> &stored) {
    // Only an absent value is replaced; a stored one is returned unchanged, whatever it holds.
    return stored.value_or(QStringLiteral("modern"));
}

QString planStyleName(const QString &key) {
    // Any key but "classic" reads as modern, which agrees with the default of storedPlanStyle.
    return key == u"classic" ? m().classicStyleName() : m().modernStyleName();
}

} // namespace kerravo::settings
