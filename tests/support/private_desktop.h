#pragma once

// The environment of a client process a test starts, with a desktop of the
// test's own: HOME and the XDG folders inside `home`, and GLib's key-file
// settings backend there. So the system proxy the client switches (gsettings)
// is a file in this home, never the user's dconf database nor the one of a
// test running beside it, and no desktop is named (no KDE file is written).

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace kerravo::test {

inline QProcessEnvironment privateDesktopEnvironment(const QString &home) {
    const QDir dir(home);
    // The runtime folder must belong to the user alone, or Qt refuses it.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return env;
}

} // namespace kerravo::test
