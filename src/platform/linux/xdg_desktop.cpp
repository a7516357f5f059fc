/*
 * Makes the application the user's handler for URL schemes and starts it at login, by writing
 * freedesktop entries below the folders that XdgFolders finds. registerSchemes first settles which
 * desktop entry applies, the one installed beside the executable or one it writes for the user,
 * and then names it as the default in mimeapps.list. Autostart has no other state than its entry
 * file: enable writes it, disable removes it and isEnable reads it. Both kinds of entry pass the
 * executable's path through desktopExecArgument.
 */
#include "platform/linux/xdg_desktop.h"

#include "platform/ini_section.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kerravo {

namespace {

const QString entrySection = QStringLiteral("Desktop Entry");

// QSaveFile writes to a temporary file and replaces the target in commit, so a failed write leaves
// the old file whole. The result of write needs no check, because commit returns false after a
// write error.
bool writeFile(const QString &path, const QByteArray &bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

} // namespace

XdgFolders XdgFolders::current() {
    XdgFolders folders;
    const QString home = QDir::homePath();
    folders.dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (folders.dataHome.isEmpty())
        folders.dataHome = home + QStringLiteral("/.local/share");
    folders.configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folders.configHome.isEmpty())
        folders.configHome = home + QStringLiteral("/.config");
    return folders;
}

// Two layers, in the reverse of the order a reader undoes them. For /opt/a$b the first gives
// "/opt/a\$b" and the second "/opt/a\\$b"; a backslash in the path ends up as four. The result
// carries its own double quotes, so callers add none.
QString desktopExecArgument(const QString &argument) {
    // Quoting first: inside double quotes, " ` $ and \ take a backslash.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Then the value's own escapes: a backslash doubled, field codes' % doubled.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

XdgProtocolRegistrar::XdgProtocolRegistrar(QString executable, XdgFolders folders)
    : executable_(std::move(executable)), folders_(std::move(folders)) {}

QString XdgProtocolRegistrar::desktopFilePath() const {
    return folders_.dataHome + QStringLiteral("/applications/") + QLatin1String(desktopFileName);
}

QString XdgProtocolRegistrar::mimeAppsPath() const {
    return folders_.configHome + QStringLiteral("/mimeapps.list");
}

// For /usr/bin/app this looks in /usr/share/applications. Empty when no entry lies there, which
// makes registerSchemes write one for the user.
QString XdgProtocolRegistrar::installedEntryPath() const {
    const QString entry =
        QDir::cleanPath(QFileInfo(executable_).absolutePath() + QStringLiteral("/../share/applications/") +
                        QLatin1String(desktopFileName));
    return QFileInfo::exists(entry) ? entry : QString();
}

bool XdgProtocolRegistrar::registerSchemes(const QStringList &schemes) {
    QStringList types;
    for (const auto &scheme : schemes)
        types << QStringLiteral("x-scheme-handler/") + scheme;
    // An entry in the user's data folder takes precedence over an installed one of the same name,
    // so a leftover from an earlier registration has to go. If it cannot be removed, the defaults
    // stay untouched.
    if (!installedEntryPath().isEmpty()) {
        if (QFileInfo::exists(desktopFilePath()) && !QFile::remove(desktopFilePath()))
            return false;
    } else {
        // Both values go into one arg call, so a %1 or %2 inside the path is not taken for a
        // placeholder. %u stays as it is, outside the quotes: the desktop puts the opened URL
        // there.
        const QString entry = QStringLiteral("[Desktop Entry]\n"
                                             "Type=Application\n"
                                             "Name=Kerravo\n"
                                             "Exec=%1 %u\n"
                                             "Terminal=false\n"
                                             "NoDisplay=true\n"
                                             "Categories=Network;\n"
                                             "MimeType=%2;\n")
                                  .arg(desktopExecArgument(executable_), types.join(QLatin1Char(';')));
        if (!writeFile(desktopFilePath(), entry.toUtf8()))
            return false;
    }
    // Existing defaults for other types stay as they are.
    QByteArray list = readFile(mimeAppsPath());
    // Each pass edits the result of the one before, and the file is written once, after the entry
    // it names is in place.
    for (const auto &type : types)
        list = inisection::withValue(list, QStringLiteral("Default Applications"), type,
                                     QString::fromLatin1(desktopFileName));
    return writeFile(mimeAppsPath(), list);
}

XdgAutoLaunch::XdgAutoLaunch(QString executable, XdgFolders folders)
    : executable_(std::move(executable)), folders_(std::move(folders)) {}

QString XdgAutoLaunch::entryPath() const {
    return folders_.configHome + QStringLiteral("/autostart/") + QLatin1String(desktopFileName);
}

bool XdgAutoLaunch::isEnable() const {
    if (!QFileInfo::exists(entryPath()))
        return false;
    const QByteArray text = readFile(entryPath());
    // Hidden=true in an autostart entry means the same as no entry, so the file's presence alone
    // is not enough. Without the key the entry counts as enabled.
    return inisection::value(text, entrySection, QStringLiteral("Hidden")) != QStringLiteral("true");
}

bool XdgAutoLaunch::enable() {
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kerravo\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecArgument(executable_));
    // Replaces the whole file, so a Hidden key set earlier is gone and isEnable returns true
    // again.
    return writeFile(entryPath(), entry.toUtf8());
}

bool XdgAutoLaunch::disable() {
    // A missing entry counts as success, so disabling twice is no error.
    return !QFileInfo::exists(entryPath()) || QFile::remove(entryPath());
}

} // namespace kerravo
