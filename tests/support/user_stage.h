#pragma once

// What a test runs as another local user (nobody, or the user a helper is
// installed for) lies where that user can reach it: a folder the test makes
// under a base every user may pass through, with copies of the built programs
// and the user's own folders, removed when the test ends. So no test depends
// on where the checkout or the build lies, nor on the modes of their folders.

#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kerravo::test {

// A local account a test runs programs as.
struct LocalUser {
    uid_t uid = 0;
    gid_t gid = 0;
    // "setpriv" switched to this user, with no groups or capabilities of the
    // test's; the program and its arguments follow. setpriv itself still
    // holds root's rights while it starts the program, so a shell the user
    // runs starts it, as the user's own programs would.
    QStringList setpriv() const {
        return {QStringLiteral("setpriv"),
                QStringLiteral("--reuid=%1").arg(uid),
                QStringLiteral("--regid=%1").arg(gid),
                QStringLiteral("--clear-groups"),
                QStringLiteral("--inh-caps=-all"),
                QStringLiteral("sh"),
                QStringLiteral("-c"),
                QStringLiteral("exec \"$0\" \"$@\"")};
    }
};
// The user a helper is installed for in tests: "daemon", which every Debian
// system has; and any other local user: "nobody".
inline LocalUser installingUser() {
    const struct passwd *entry = ::getpwnam("daemon");
    return entry ? LocalUser{entry->pw_uid, entry->pw_gid} : LocalUser{1, 1};
}
inline LocalUser otherUser() {
    return LocalUser{65534, 65534};
}

// The system's Python, which every user may run (the one first in the
// search path may lie in a folder only its owner can enter).
inline QString systemPython() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

class UserStage {
public:
    // The temporary folder when every user may pass through each folder
    // above it, otherwise /tmp.
    static QString base() {
        const QString temp = QDir::tempPath();
        for (QString at = QFileInfo(temp).canonicalFilePath(); !at.isEmpty();
             at = QFileInfo(at).absolutePath()) {
            struct stat info {};
            if (::stat(QFile::encodeName(at).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
                return QStringLiteral("/tmp");
            if (at == QLatin1String("/"))
                break;
        }
        return temp;
    }

    UserStage() : dir_(base() + QStringLiteral("/kerravo-stage-XXXXXX")) {
        if (dir_.isValid())
            ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // A copy of the built program `name` (or folder, copied whole) in bin/,
    // which every user may read and run. Its path, or empty.
    QString stage(const QString &name) {
        const QString bin = dir_.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        ::chmod(QFile::encodeName(bin).constData(), 0755);
        const QString from = QDir(binDir()).filePath(name), to = QDir(bin).filePath(name);
        if (QFileInfo(from).isDir()) {
            QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QDir().mkpath(to);
            while (it.hasNext()) {
                const QString source = it.next();
                const QString target = to + source.mid(from.size());
                QDir().mkpath(QFileInfo(target).absolutePath());
                if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
                    return {};
            }
            return openToAll(to) ? to : QString();
        }
        QFile::remove(to);
        if (!QFile::copy(from, to) || ::chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return {};
        return to;
    }

    // A folder of the stage owned by `user`, created when missing. Its path,
    // or empty.
    QString userFolder(const QString &name, uid_t user, gid_t group) {
        const QString folder = dir_.filePath(name);
        if (!QDir().mkpath(folder) || ::chown(QFile::encodeName(folder).constData(), user, group) != 0 ||
            ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            return {};
        return folder;
    }

private:
    static bool openToAll(const QString &folder) {
        bool ok = ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
        QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            ok =
                ::chmod(QFile::encodeName(entry).constData(), it.fileInfo().isDir() ? 0755 : 0644) == 0 && ok;
        }
        return ok;
    }

    QTemporaryDir dir_;
};

} // namespace kerravo::test
