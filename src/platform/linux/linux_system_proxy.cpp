/*
 * Points the desktop's proxy settings at a local port and later puts the earlier ones back, for
 * GNOME through gsettings and for KDE through its configuration file. startProxy() first writes a
 * private record of the present values, then changes each desktop it found and writes a file of
 * shell export lines. stopProxy() and clearStale() share restore(), which changes a desktop back
 * only while it still points at the recorded port. The record is the state that joins these calls,
 * even across runs: a new process can undo what an earlier one left, and the record goes once
 * everything is back.
 */
#include "platform/linux/linux_system_proxy.h"
#include "runtime/log.h"

#include "platform/ini_section.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

namespace kerravo {

namespace {

const QString proxySchema = QStringLiteral("org.gnome.system.proxy");
const QString kdeSection = QStringLiteral("Proxy Settings");
const QString loopbackHost = QStringLiteral("127.0.0.1");

struct GnomeKey {
    QString schema;
    QString key;
    // Schema and key with a space between, such as "org.gnome.system.proxy.http host". It names
    // the value in the saved record, so another format would make existing records fail
    // wellFormedRecord().
    QString id() const { return schema + QLatin1Char(' ') + key; }
};

// The mode last: it switches the proxy on only once hosts and ports are in place.
const QList<GnomeKey> &gnomeKeys() {
    // restore() walks the same list backwards, so the order matters in both directions. The record
    // check accepts only names from here.
    static const QList<GnomeKey> keys{
        {proxySchema + QStringLiteral(".http"), QStringLiteral("host")},
        {proxySchema + QStringLiteral(".http"), QStringLiteral("port")},
        {proxySchema + QStringLiteral(".https"), QStringLiteral("host")},
        {proxySchema + QStringLiteral(".https"), QStringLiteral("port")},
        {proxySchema + QStringLiteral(".socks"), QStringLiteral("host")},
        {proxySchema + QStringLiteral(".socks"), QStringLiteral("port")},
        {proxySchema, QStringLiteral("ignore-hosts")},
        {proxySchema, QStringLiteral("mode")},
    };
    return keys;
}

QString gnomeValue(const GnomeKey &key, int port, const QStringList &bypass) {
    if (key.key == QLatin1String("host"))
        return gvariant::string(loopbackHost);
    if (key.key == QLatin1String("port"))
        return QString::number(port);
    if (key.key == QLatin1String("ignore-hosts"))
        return gvariant::stringList(bypass);
    // What remains is the mode key.
    return gvariant::string(QStringLiteral("manual"));
}

const QStringList &kdeKeys() {
    // Used for recording, writing and restoring alike. The order carries no meaning here, as all
    // values reach the file in one commit.
    static const QStringList keys{QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),
                                  QStringLiteral("socksProxy"), QStringLiteral("NoProxyFor"),
                                  QStringLiteral("ProxyType")};
    return keys;
}

QString kdeHttpValue(int port) {
    return QStringLiteral("http://127.0.0.1 %1").arg(port);
}

QString kdeValue(const QString &key, int port, const QStringList &bypass) {
    if (key == QLatin1String("httpProxy") || key == QLatin1String("httpsProxy"))
        return kdeHttpValue(port);
    if (key == QLatin1String("socksProxy"))
        return QStringLiteral("socks://127.0.0.1 %1").arg(port);
    if (key == QLatin1String("NoProxyFor"))
        return bypass.join(QLatin1Char(','));
    // What remains is ProxyType; kdePointsAt() looks for the same "1".
    return QStringLiteral("1");
}

QString shellQuote(const QString &value) {
    QString quoted = value;
    // A single quote cannot be escaped within single quotes, so the string is closed, an escaped
    // quote added and the string opened again: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Whether a record holds only what this class writes: the port, GNOME's
// printed values under their keys, KDE's values and its two flags.
bool wellFormedRecord(const QJsonObject &record) {
    // A port that is missing or no whole number becomes -1 and fails the range check.
    const int port = record.value(QStringLiteral("port")).toInt(-1);
    if (port <= 0 || port > 65535)
        return false;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == QLatin1String("port"))
            continue;
        // Apart from the port only the two desktop groups may appear, each as an object. Either
        // may be missing, and its loop below then has nothing to check.
        if (!it.value().isObject() ||
            (it.key() != QLatin1String("gnome") && it.key() != QLatin1String("kde")))
            return false;
    }
    const QJsonObject gnome = record.value(QStringLiteral("gnome")).toObject();
    for (auto it = gnome.begin(); it != gnome.end(); ++it) {
        const auto key = std::find_if(gnomeKeys().begin(), gnomeKeys().end(),
                                      [&](const GnomeKey &k) { return k.id() == it.key(); });
        if (key == gnomeKeys().end() || !it.value().isString())
            return false;
        const QString value = it.value().toString();
        // The mode must be one of the three listed. Text that does not parse turns into an empty
        // string, which is not among them.
        if (key->key == QLatin1String("mode") &&
            !QStringList{QStringLiteral("none"), QStringLiteral("manual"), QStringLiteral("auto")}.contains(
                gvariant::parseString(value).value_or(QString())))
            return false;
        if (key->key == QLatin1String("port")) {
            bool ok = false;
            // Only the last word is read, so both "8080" and a form with a type in front, "uint32
            // 8080", are accepted. Zero is allowed here, unlike for the record's own port.
            const int number = value.section(u' ', -1).toInt(&ok);
            if (!ok || number < 0 || number > 65535)
                return false;
        }
        // Even an unset host is printed as a pair of quotes, which parses to an empty string and
        // passes.
        if (key->key == QLatin1String("host") && !gvariant::parseString(value))
            return false;
    }
    const QJsonObject kde = record.value(QStringLiteral("kde")).toObject();
    for (auto it = kde.begin(); it != kde.end(); ++it) {
        // The names with "#" are this class's own notes about the file and hold booleans; the
        // other names are KDE keys.
        const bool flag =
            it.key() == QLatin1String("#fileCreated") || it.key() == QLatin1String("#sectionAdded");
        // Null is a value with a meaning: the key was absent before, and restore() removes it
        // again.
        if (flag ? !it.value().isBool()
                 : !kdeKeys().contains(it.key()) || !(it.value().isString() || it.value().isNull()))
            return false;
    }
    return true;
}

// The record is trusted only as this class leaves it: a plain file of this
// user, private to them, holding what this class writes. Anything else (a
// file put there by another program) is not what was set before.
std::optional<QJsonObject> readRecord(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Mode 0600 passes, while 0644 is refused because of the read bits for group and others.
    if (info.isSymLink() || !info.isFile() || info.ownerId() != ::getuid() || (info.permissions() & others)) {
        debugLine(QStringLiteral("[SystemProxy] %1 is not a private file of this user; ignored").arg(path));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 << 20, that is 1048576 bytes, which bounds the memory an oversized file can
    // take.
    const auto document = QJsonDocument::fromJson(file.read(1 << 20));
    if (!document.isObject() || !wellFormedRecord(document.object())) {
        debugLine(QStringLiteral("[SystemProxy] %1 is not a record of earlier settings; ignored").arg(path));
        return std::nullopt;
    }
    return document.object();
}

bool writePrivateFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Narrowed while the file is still empty, so the content never lies there with wider rights.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    // commit() also fails when the write before it did, so its result covers both.
    return file.commit();
}

QByteArray readFile(const QString &path, bool *exists = nullptr) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists)
        *exists = opened;
    return opened ? file.readAll() : QByteArray();
}

void log(const QString &line) {
    debugLine(QStringLiteral("[SystemProxy] ") + line);
}

QCoro::Task<std::optional<QString>> gsettingsGet(CommandRunner &runner, QString program, QString schema,
                                                 QString key) {
    const QStringList arguments{QString::fromLatin1("get"), schema, key};
    const CommandResult result = co_await runner.run(program, arguments);
    if (!result.succeeded())
        co_return std::nullopt;
    // Kept in gsettings' own printed form, quotes included, so that restore() can pass the text
    // back to "set" unchanged.
    co_return QString::fromUtf8(result.output).trimmed();
}

QCoro::Task<bool> gsettingsSet(CommandRunner &runner, QString program, QString schema, QString key,
                               QString value) {
    const QStringList arguments{QString::fromLatin1("set"), schema, key, value};
    const CommandResult result = co_await runner.run(program, arguments);
    co_return result.succeeded();
}

// Whether GNOME's proxy points at our port now; nothing when gsettings cannot
// be read.
QCoro::Task<std::optional<bool>> gnomePointsAt(CommandRunner &runner, QString program, int port) {
    // Serves as the test whether gsettings works at all: failing here means "unknown", while a
    // failed read of host or port below just counts as "not ours".
    const auto mode = co_await gsettingsGet(runner, program, proxySchema, QStringLiteral("mode"));
    if (!mode)
        co_return std::nullopt;
    const auto host =
        co_await gsettingsGet(runner, program, proxySchema + QStringLiteral(".http"), QStringLiteral("host"));
    const auto portText =
        co_await gsettingsGet(runner, program, proxySchema + QStringLiteral(".http"), QStringLiteral("port"));
    // Mode, HTTP host and HTTP port must all match. With a recorded port of 8080, a mode of 'none'
    // or a port of 3128 shows that someone changed the settings since.
    co_return gvariant::parseString(*mode) == QStringLiteral("manual") &&
        host &&gvariant::parseString(*host) == loopbackHost &&portText && portText->toInt() == port;
}

bool kdePointsAt(const QByteArray &text, int port) {
    // A missing key gives an empty optional, which equals no text, so a file without the section
    // does not match.
    return inisection::value(text, kdeSection, QStringLiteral("ProxyType")) == QStringLiteral("1") &&
           inisection::value(text, kdeSection, QStringLiteral("httpProxy")) == kdeHttpValue(port);
}

} // namespace

namespace gvariant {

QString string(const QString &value) {
    QString escaped = value;
    // Backslashes are doubled first; the other way round, those added for the quotes would be
    // doubled too. The value a'b becomes 'a\'b'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString stringList(const QStringList &values) {
    if (values.isEmpty())
        return QStringLiteral("@as []");
    QStringList items;
    for (const auto &v : values)
        items << string(v);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Undoes string(): 'a\'b' gives a'b again. Text without matching quotes at both ends gives
// nothing, which callers tell apart from an empty string.
std::optional<QString> parseString(const QString &printed) {
    const QString text = printed.trimmed();
    if (text.size() < 2)
        return std::nullopt;
    // Both kinds are accepted, since GVariant prints a string that contains a single quote in
    // double quotes.
    const QChar quote = text.front();
    if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || text.back() != quote)
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        // The backslash is dropped and the character after it taken as it is. The bound keeps the
        // closing quote from being read as an escaped character.
        if (text[i] == QLatin1Char('\\') && i + 2 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

} // namespace gvariant

LinuxSystemProxy::LinuxSystemProxy(Options options) : options_(std::move(options)) {}

CommandRunner &LinuxSystemProxy::runner() const {
    return options_.runner ? *options_.runner : ProcessCommandRunner::instance();
}

QString LinuxSystemProxy::recordPath() const {
    return QDir(options_.stateDir).filePath(QStringLiteral("system-proxy.json"));
}

QString LinuxSystemProxy::environmentFilePath() const {
    return QDir(options_.stateDir).filePath(QStringLiteral("proxy.env"));
}

QString LinuxSystemProxy::kdeConfigFile() const {
    if (!options_.kdeConfigFile.isEmpty())
        return options_.kdeConfigFile;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kioslaverc"));
}

bool LinuxSystemProxy::kdePresent() const {
    // An existing configuration file counts as KDE even in another desktop's session; the option
    // and then the environment decide only when there is none.
    if (QFileInfo::exists(kdeConfigFile()))
        return true;
    if (options_.kdeDesktop)
        return *options_.kdeDesktop;
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive);
}

QByteArray LinuxSystemProxy::environmentFileText(int port, const QStringList &bypassDomain) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QByteArray text = "# Written by Kerravo while its system proxy is on; removed when it goes off.\n";
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy"})
        text += QStringLiteral("export %1=%2\n").arg(QLatin1String(name), shellQuote(address)).toUtf8();
    text +=
        QStringLiteral("export no_proxy=%1\n").arg(shellQuote(bypassDomain.join(QLatin1Char(',')))).toUtf8();
    return text;
}

QCoro::Task<bool> LinuxSystemProxy::startProxy(int port, QStringList bypassDomain) {
    // Everything the steps need is copied first: nothing touches the object
    // after the first wait, so it may go while a step runs.
    CommandRunner &run = runner();
    const QString program = options_.gsettingsProgram, recordFile = recordPath(), kdeFile = kdeConfigFile(),
                  envFile = environmentFilePath(), stateDir = options_.stateDir;
    const bool kde = kdePresent();
    if (port <= 0 || port > 65535) {
        log(QStringLiteral("refused port %1").arg(port));
        co_return false;
    }
    QJsonObject record;
    std::optional<QJsonObject> existing = readRecord(recordFile);
    if (existing) {
        // A record describes the settings before ours only while ours are
        // still in place; otherwise it is stale and the present ones count.
        const int recordedPort = existing->value(QStringLiteral("port")).toInt();
        // Every desktop named in the record has to match for the record to count.
        bool ours = true;
        if (existing->contains(QStringLiteral("gnome"))) {
            const auto gnome = co_await gnomePointsAt(run, program, recordedPort);
            // When gsettings cannot be read, the record cannot be confirmed and is treated as not
            // matching.
            ours = gnome.value_or(false);
        }
        if (ours && existing->contains(QStringLiteral("kde")))
            ours = kdePointsAt(readFile(kdeFile), recordedPort);
        if (!ours) {
            log(QStringLiteral("the record of earlier settings does not match the desktop's; set aside"));
            existing.reset();
        }
    }
    if (existing) {
        // Already on: the values recorded the first time are what goes back.
        record = *existing;
    } else {
        // Whatever lies there (a link among them) is replaced, not written through.
        QFile::remove(recordFile);
        QJsonObject gnome;
        const auto mode = co_await gsettingsGet(run, program, proxySchema, QStringLiteral("mode"));
        // Without a readable mode the record gets no "gnome" group, and its absence makes the
        // later steps and restore() pass GNOME by.
        if (mode) {
            for (const auto &key : gnomeKeys()) {
                const auto printed = co_await gsettingsGet(run, program, key.schema, key.key);
                // A key that could not be read is left out, and restore() then skips it.
                if (printed)
                    gnome.insert(key.id(), *printed);
            }
            record.insert(QStringLiteral("gnome"), gnome);
        }
        if (kde) {
            bool fileExisted = false;
            const QByteArray text = readFile(kdeFile, &fileExisted);
            QJsonObject kde;
            for (const auto &key : kdeKeys()) {
                const auto v = inisection::value(text, kdeSection, key);
                // Null notes that the key was absent, which differs from an empty value.
                kde.insert(key, v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
            }
            // These two notes let restore() take away a file or section header that exists only
            // because of this class.
            kde.insert(QStringLiteral("#fileCreated"), !fileExisted);
            kde.insert(QStringLiteral("#sectionAdded"), !text.contains("[" + kdeSection.toUtf8() + "]"));
            record.insert(QStringLiteral("kde"), kde);
        }
    }
    // Replaced even in a kept record: going from 8080 to 9090 keeps the first saved values, but
    // restore() must recognise 9090 as ours.
    record.insert(QStringLiteral("port"), port);
    QDir().mkpath(stateDir);
    // Written before any setting changes, so even after a crash halfway the next run knows what
    // was there.
    if (!writePrivateFile(recordFile, QJsonDocument(record).toJson())) {
        // Without the record nothing could be put back: change nothing.
        log(QStringLiteral("cannot write %1; the system proxy stays as it is").arg(recordFile));
        co_return false;
    }
    bool ok = true;
    if (record.contains(QStringLiteral("gnome"))) {
        for (const auto &key : gnomeKeys()) {
            const QString value = gnomeValue(key, port, bypassDomain);
            const bool set = co_await gsettingsSet(run, program, key.schema, key.key, value);
            // One failed key does not stop the others; the result reports it at the end.
            if (!set)
                ok = false;
        }
    }
    if (record.contains(QStringLiteral("kde"))) {
        // Read afresh, since the file may have changed while the GNOME commands ran.
        QByteArray text = readFile(kdeFile);
        for (const auto &key : kdeKeys())
            text = inisection::withValue(text, kdeSection, key, kdeValue(key, port, bypassDomain));
        // On a new account the configuration directory may not exist yet, and the save below does
        // not create it.
        QDir().mkpath(QFileInfo(kdeFile).absolutePath());
        QSaveFile file(kdeFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            ok = false;
    }
    if (!writePrivateFile(envFile, environmentFileText(port, bypassDomain)))
        ok = false;
    log(QStringLiteral("on: 127.0.0.1:%1%2")
            .arg(port)
            .arg(ok ? QString() : QStringLiteral(" (not every setting took)")));
    // False means that part of the settings failed, not that nothing changed. The record stays, so
    // stopProxy() can still undo the rest.
    co_return ok;
}

QCoro::Task<bool> LinuxSystemProxy::stopProxy() {
    co_return co_await restore("off");
}

QCoro::Task<bool> LinuxSystemProxy::clearStale() {
    co_return co_await restore("stale setting of an earlier run");
}

// Shared by both callers, which differ only in the text for the log. That text is read after the
// waits, so `why` must outlive them, as the string literals passed here do.
QCoro::Task<bool> LinuxSystemProxy::restore(const char *why) {
    CommandRunner &run = runner();
    const QString program = options_.gsettingsProgram, recordFile = recordPath(), kdeFile = kdeConfigFile(),
                  envFile = environmentFilePath();
    // Removed in any case, even without a usable record, as it only ever holds this class's own
    // lines.
    QFile::remove(envFile);
    const auto record = readRecord(recordFile);
    if (!record) {
        // A record that cannot be read holds nothing to put back.
        QFile::remove(recordFile);
        // Nothing to put back counts as success, so a second stop does no harm.
        co_return true;
    }
    const int port = record->value(QStringLiteral("port")).toInt();
    bool ok = true;
    if (record->contains(QStringLiteral("gnome"))) {
        const QJsonObject gnome = record->value(QStringLiteral("gnome")).toObject();
        const std::optional<bool> ours = co_await gnomePointsAt(run, program, port);
        if (!ours) {
            // Whose settings are in place is unknown, so GNOME is left alone and the record is
            // kept for another attempt.
            ok = false;
        } else if (*ours) {
            // The mode first: the proxy is off before the rest goes back.
            const auto &keys = gnomeKeys();
            for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
                const QString saved = gnome.value(it->id()).toString();
                // Empty means the key was not recorded. A value that was itself an empty string is
                // saved as two quotes and still goes back.
                if (saved.isEmpty())
                    continue;
                const bool set = co_await gsettingsSet(run, program, it->schema, it->key, saved);
                if (!set)
                    ok = false;
            }
        } else {
            // Not a failure: the newer choice stands, and the record may be dropped.
            log(QStringLiteral("GNOME proxy settings were changed since; left as they are"));
        }
    }
    if (record->contains(QStringLiteral("kde"))) {
        const QJsonObject kde = record->value(QStringLiteral("kde")).toObject();
        QByteArray text = readFile(kdeFile);
        if (kdePointsAt(text, port)) {
            for (const auto &key : kdeKeys()) {
                const QJsonValue saved = kde.value(key);
                // A recorded string goes back, and a null removes the key.
                text = inisection::withValue(text, kdeSection, key,
                                             saved.isString() ? std::optional<QString>(saved.toString())
                                                              : std::nullopt);
            }
            const QByteArray emptySection = "[" + kdeSection.toUtf8() + "]\n";
            // With its keys gone, an added section is just a header at the end of the file. If
            // anything else was written into it meanwhile, the text no longer ends this way and
            // the section stays.
            if (kde.value(QStringLiteral("#sectionAdded")).toBool() && text.endsWith(emptySection)) {
                text.chop(emptySection.size());
                // A blank line in front of the header goes too: text ending in two newlines is cut
                // back to one.
                if (text.endsWith("\n\n"))
                    text.chop(1);
            }
            // A file created by startProxy() is deleted only when nothing but white space is left,
            // so entries added by others since then survive.
            if (kde.value(QStringLiteral("#fileCreated")).toBool() && text.trimmed().isEmpty()) {
                if (!QFile::remove(kdeFile))
                    ok = false;
            } else {
                QSaveFile file(kdeFile);
                if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
                    ok = false;
            }
        } else {
            log(QStringLiteral("KDE proxy settings were changed since; left as they are"));
        }
    }
    // A record whose values did not all go back stays for the next attempt.
    if (ok)
        QFile::remove(recordFile);
    log(QStringLiteral("%1: put back what was set before%2")
            .arg(QLatin1String(why), ok ? QString() : QStringLiteral(" (not every setting took)")));
    co_return ok;
}

} // namespace kerravo
