#pragma once

// The decisions of the settings pages, free of Qt Quick: which rows a page
// shows for the stored records, what a row's change writes, the checks of
// the text dialogs and of the ports dialog, the resets, the theme colour
// list, the colour picker's channels and the plan store style texts.

#include "models/app_setting.h"
#include "models/clash_config.h"
#include "models/network_props.h"
#include "models/theme_props.h"
#include "models/vpn_props.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>

namespace kerravo::settings {

// The records the settings rows read, as they are now.
struct SettingsSnapshot {
    ClashConfig patch;
    AppSettingProps app;
    NetworkProps network;
    bool overrideDns = false;
    // The external controller's secret, for dashboards (empty until read).
    QString controllerSecret;
};

// What a change writes: each record that changes, whole.
struct SettingsWrite {
    std::optional<ClashConfig> patch;
    std::optional<AppSettingProps> app;
    std::optional<NetworkProps> network;
    std::optional<bool> overrideDns;
    bool empty() const { return !patch && !app && !network && !overrideDns; }
};

// What a row is: a switch, a choice, an input, an editor sub-page (`editor`
// is "list" or "map"), the ports dialog, a value copied whole when tapped,
// or a section header. QML reads it by its name ("switch", "choice",
// "input", "page", "ports", "copy", "section").
enum class SettingKind { toggle, choice, input, page, ports, copy, section };
QString settingKindName(SettingKind kind);

// One row of a settings list.
struct SettingRow {
    QString id;
    SettingKind kind = SettingKind::section;
    QString title;
    QString subtitle;
    QString icon;
    bool checked = false;
    QString value;
    // choice: the option keys ("" for none) and their texts
    QStringList options;
    QStringList optionTexts;
    // input
    QString suffix;
    std::optional<QString> defaultValue;
    QString help; // under the input dialog's field while it shows no error
    // page
    QString editor;

    QVariantMap toVariant() const;
};

// The rows of each list page, in order.
QList<SettingRow> generalRows(const SettingsSnapshot &s);
// A secret as a row shows it: only its last four characters.
QString maskedSecret(const QString &secret);
QList<SettingRow> networkRows(const SettingsSnapshot &s);
QList<SettingRow> dnsRows(const SettingsSnapshot &s);
QList<SettingRow> applicationRows(const SettingsSnapshot &s);

// A row's change: the switch's new bool, the chosen option key, the submitted
// text. An invalid value (a dialog dismissed) writes nothing; so does a
// choice the row does not offer, or a text the row's check refuses.
SettingsWrite applyChange(const SettingsSnapshot &s, const QString &id, const QVariant &value);

// The message under an input row's field; empty when the text passes.
QString validateInput(const QString &id, const QString &text);
// "^(http|https|ftp)://", letter case counting.
bool isValidUrl(const QString &text);

// ---- List and map editors -------------------------------------------------

// The editor fields: "hosts", "dns.fakeIpFilter", "dns.defaultNameserver",
// "dns.nameserverPolicy", "dns.nameserver", "dns.fallback",
// "dns.proxyServerNameserver", "dns.fallbackFilter.geosite",
// "dns.fallbackFilter.ipcidr", "dns.fallbackFilter.domain", "bypassDomain".
bool isMapField(const QString &field);
QString editorTitle(const QString &field);
QStringList listOf(const SettingsSnapshot &s, const QString &field);
OrderedMap<QString> mapOf(const SettingsSnapshot &s, const QString &field);
SettingsWrite withList(const SettingsSnapshot &s, const QString &field, const QStringList &items);
SettingsWrite withMap(const SettingsSnapshot &s, const QString &field, const OrderedMap<QString> &entries);

// ---- Resets -----------------------------------------------------------------

ClashConfig withDefaultDns(ClashConfig config);
ClashConfig withDefaultTun(ClashConfig config);
// The network reset's VPN settings: the defaults with the access control kept.
VpnProps defaultVpnProps(const VpnProps &current);
NetworkProps withDefaultBypass(NetworkProps props);

// ---- Ports dialog -------------------------------------------------------------

inline constexpr int portCount = 5;
using PortTexts = std::array<QString, portCount>;
// Mixed, HTTP, SOCKS, redirect, transparent proxy.
QString portLabel(int index);
PortTexts portTextsOf(const ClashConfig &config);
// The message of one field against the other four; empty when valid.
QString portError(const PortTexts &texts, int index);
// Every field is checked, shown or hidden: the first that fails (or none).
std::optional<int> firstFailingPort(const PortTexts &texts);
// All five ports written; none while a field fails.
std::optional<ClashConfig> withPorts(ClashConfig config, const PortTexts &texts);
ClashConfig withDefaultPorts(ClashConfig config);

// ---- Theme ----------------------------------------------------------------------

// The picked colour selected, appended to the swatches when new.
ThemeProps withCustomColor(ThemeProps props, quint32 argb);
// The badge of the font size: the scale × 100 truncated.
int fontPercent(double scale);
// The slider's value put on its steps of 0.05 within 0.8 ... 1.4.
double snapTextScale(double value);

// The colour picker: channels of a colour, the opaque colour of channels, its
// "#RRGGBB" text, the twelve presets.
std::array<int, 3> channelsOf(quint32 argb);
quint32 opaqueColor(double red, double green, double blue);
QString hexText(quint32 argb);
const std::array<quint32, 12> &presetColors();

// The language options (none first) and a stored locale's display text.
QStringList localeOptions();
QString localeText(const std::optional<QString> &locale);

// ---- Plan store style ----------------------------------------------------------

inline const QString planStyleKey = QStringLiteral("plan_store_ui_style");
// Absent reads as "modern".
QString storedPlanStyle(const std::optional<QString> &stored);
// The name in the switch message: "Classic" for "classic", else "Modern".
QString planStyleName(const QString &key);

} // namespace kerravo::settings
