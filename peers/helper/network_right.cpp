/*
 * Looks after the network administration capability from the installation of the helper to the
 * start of the core. As root, installSystemCopy writes a record of the one user served, then the
 * core, then the helper with the capability attached to its file. When that copy starts, fromFile
 * recognises it, refusalForCaller compares the record with the real user, and passOn raises the
 * capability so that the programs it starts keep it. The ownership walk in onlyRootCanChange
 * underlies the record, the target folder and, for users other than root, the core.
 */
#include "network_right.h"

#include "library_search_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kerravo::helper::networkright {

namespace {
// The kernel gives each capability set as two 32-bit words. CAP_NET_ADMIN (12) lies in data[0];
// CAP_BPF (39) is bit 39 - 32 = 7 of data[1], so each mask fits only its own word.
constexpr unsigned rightBit = 1u << CAP_NET_ADMIN;
// Passed on with it where held: the core then has the kernel turn the TUN
// device's streams itself (a packet program of its own on the device).
constexpr unsigned programsBit = 1u << (CAP_BPF - 32);

// Version 3 of the call fills two structures, which is why the parameter is a reference to an
// array of exactly two. The 0 in the header means the calling thread.
bool readCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}
bool writeCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// Clears all three sets together, since the kernel rejects an effective bit that is not permitted.
// Once a bit has left the permitted set, this process cannot raise it again.
void dropRight() {
    __user_cap_data_struct data[2]{};
    if (!readCaps(data))
        return;
    data[0].effective &= ~rightBit;
    data[0].permitted &= ~rightBit;
    data[0].inheritable &= ~rightBit;
    data[1].effective &= ~programsBit;
    data[1].permitted &= ~programsBit;
    data[1].inheritable &= ~programsBit;
    writeCaps(data);
}

// Ownership counts as well as the mode, because an owner can always give himself write permission
// back.
bool rootOnly(const struct stat &info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
// A folder above: a sticky one of root's (as /tmp) lets no one else move
// root's entries either.
bool rootOnlyAbove(const struct stat &info) {
    return rootOnly(info) || (info.st_uid == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX));
}

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

// Asks the permitted set, the one that limits what passOn can make inheritable and ambient.
bool held() {
    __user_cap_data_struct data[2]{};
    return readCaps(data) && (data[0].permitted & rightBit);
}

// Root normally holds the right without any file, so only a real user other than root counts here.
// main relies on this to clear the environment and ignore a foreign core.
bool fromFile() {
    return ::getuid() != 0 && held();
}

bool onlyRootCanChange(const QString &path) {
    // Links are resolved first, so the walk covers the folders where the file really lies. A path
    // that does not exist gives an empty string and is refused.
    QString at = QFileInfo(path).canonicalFilePath();
    if (at.isEmpty())
        return false;
    // For "/opt/x/core" this tests the core, "/opt/x", "/opt" and "/". Only the folders above may
    // be sticky ones: in a sticky folder others can still add entries, so it does not do as the
    // target itself.
    for (bool first = true;; first = false) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) != 0 ||
            !(first ? rootOnly(info) : rootOnlyAbove(info)))
            return false;
        if (at == QLatin1String("/"))
            return true;
        at = QFileInfo(at).absolutePath();
    }
}

// The record's ownership is tested before its content is believed. It holds the number
// installSystemCopy wrote, such as "1000" and a newline, and is compared with the real user id,
// not a group.
QString refusalForCaller(const QString &helperPath) {
    const QString record = helperPath + QLatin1String(installedForSuffix);
    QFile file(record);
    if (!onlyRootCanChange(record) || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 is missing or may be changed by users other than root: this helper does "
                              "not run")
            .arg(record);
    bool number = false;
    const uint user = file.read(32).trimmed().toUInt(&number);
    if (!number)
        return QStringLiteral("%1 names no user: this helper does not run").arg(record);
    if (user != ::getuid())
        return QStringLiteral("this helper is installed for user %1 alone").arg(user);
    return {};
}

// True only once the network capability is in the ambient set. False with `why` untouched means
// that it was not held or that the sets could not be read.
bool passOn(const QString &corePath, QString *why) {
    if (!held())
        return false;
    if (::getuid() != 0 && !onlyRootCanChange(corePath)) {
        // Otherwise whoever can replace the core would get the right.
        dropRight();
        if (why)
            *why = QStringLiteral("the core %1 can be changed by users other than root: it is started "
                                  "without the network administration right")
                       .arg(corePath);
        return false;
    }
    __user_cap_data_struct data[2]{};
    if (!readCaps(data))
        return false;
    // An ambient capability must already be both permitted and inheritable, so the sets are
    // written before the raise. The ambient set is what lets an ordinary program, with no
    // capability on its own file, keep the right when it is started.
    data[0].inheritable |= rightBit;
    const bool programs = data[1].permitted & programsBit;
    if (programs)
        data[1].inheritable |= programsBit;
    if (!writeCaps(data) || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
        if (why)
            *why = QStringLiteral("cannot pass the network administration right on: ") + errnoText();
        return false;
    }
    // Without it the core's readers turn the streams.
    if (programs)
        (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_BPF, 0, 0);
    return true;
}

std::optional<uid_t> installingUser(const QString &option, QString *error) {
    std::optional<uid_t> named;
    if (!option.isEmpty()) {
        bool number = false;
        const uint id = option.toUInt(&number);
        // An option of digits is looked up as an id, anything else as a name. The entry lies in
        // storage the library reuses, so the id is copied out at once.
        const struct passwd *entry =
            number ? ::getpwuid(id) : ::getpwnam(QFile::encodeName(option).constData());
        if (!entry) {
            *error = QStringLiteral("there is no user \"%1\"").arg(option);
            return std::nullopt;
        }
        named = entry->pw_uid;
    }
    // Set by the elevation prompt to the user who asked; nothing else sets it
    // in the environment of a program the prompt runs as root.
    if (const char *asker = std::getenv("PKEXEC_UID")) {
        bool number = false;
        const uint id = QByteArray(asker).toUInt(&number);
        if (!number) {
            *error = QStringLiteral("PKEXEC_UID is not a user id");
            return std::nullopt;
        }
        // Both sources must agree: option 1001 with PKEXEC_UID 1000 is refused. Without an option
        // the prompt's user is taken alone.
        if (named && *named != id) {
            *error =
                QStringLiteral("the elevation prompt ran this for user %1, not for %2").arg(id).arg(option);
            return std::nullopt;
        }
        return static_cast<uid_t>(id);
    }
    if (!named)
        *error = QStringLiteral("say which user the helper is installed for (--%1)")
                     .arg(QLatin1String(userOption));
    return named;
}

// Builds each file under a hidden ".new" name in the target folder and renames it into place, so a
// failure while building leaves the installed file as it was. Returns an empty string on success.
QString installSystemCopy(const QString &dir, const QString &helperPath, const QString &corePath,
                          uid_t user) {
    if (::geteuid() != 0)
        return QStringLiteral("installing the helper for all users needs root rights");
    const struct passwd *entry = ::getpwuid(user);
    if (!entry)
        return QStringLiteral("there is no user %1").arg(user);
    const gid_t group = entry->pw_gid;
    // Refuses a trailing slash or a ".." as well: "/opt/x/" cleans to "/opt/x" and so differs.
    if (!QDir::isAbsolutePath(dir) || QDir::cleanPath(dir) != dir)
        return QStringLiteral("\"%1\" is not a plain absolute folder").arg(dir);
    // The copy starts with the right in whatever folder its user is in.
    for (const QString &program : {helperPath, corePath})
        if (const QString problem = librarySearchPathProblem(program); !problem.isEmpty())
            return problem;
    ::umask(022);
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create %1").arg(dir);
    // mkpath also succeeds on a folder that is already there and leaves its owner and mode alone,
    // so both are set here before the check of the whole path.
    if (::chown(QFile::encodeName(dir).constData(), 0, 0) != 0 ||
        ::chmod(QFile::encodeName(dir).constData(), 0755) != 0)
        return QStringLiteral("cannot give %1 to root: %2").arg(dir, errnoText());
    if (!onlyRootCanChange(dir))
        return QStringLiteral("%1 lies in a folder that users other than root can change").arg(dir);
    const QString helperName = QFileInfo(helperPath).fileName();
    // Whom the copy runs for, before the copy is in place.
    {
        const QString record = QDir(dir).filePath(helperName + QLatin1String(installedForSuffix));
        const QString partial = QDir(dir).filePath(
            QStringLiteral(".") + helperName + QLatin1String(installedForSuffix) + QStringLiteral(".new"));
        QFile::remove(partial);
        QFile file(partial);
        const QByteArray text = QByteArray::number(user) + '\n';
        const QByteArray name = QFile::encodeName(partial);
        // The flush brings a failed write to light before the rename. Mode 0644 lets the helper
        // read the record, since it runs as the user and not as root.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
            ::fchown(file.handle(), 0, 0) != 0 || ::fchmod(file.handle(), 0644) != 0) {
            // Taken before the clean-up, whose own calls may change errno.
            const QString error = errnoText();
            file.close();
            QFile::remove(partial);
            return QStringLiteral("cannot write %1: %2").arg(record, error);
        }
        file.close();
        if (::rename(name.constData(), QFile::encodeName(record).constData()) != 0) {
            const QString error = errnoText();
            QFile::remove(partial);
            return QStringLiteral("cannot install %1: %2").arg(record, error);
        }
    }
    // The core first: a helper copy is never in place beside an older core.
    for (const QString &source : {corePath, helperPath}) {
        // The file name alone tells the helper from the core, so the two must be named
        // differently.
        const bool isHelper = QFileInfo(source).fileName() == helperName;
        const QString target = QDir(dir).filePath(QFileInfo(source).fileName());
        const QString partial =
            QDir(dir).filePath(QStringLiteral(".") + QFileInfo(source).fileName() + QStringLiteral(".new"));
        // QFile::copy does not overwrite, so a partial copy left by an interrupted run would make
        // this one fail.
        QFile::remove(partial);
        if (!QFile::copy(source, partial))
            return QStringLiteral("cannot copy %1 to %2").arg(source, partial);
        const QByteArray name = QFile::encodeName(partial);
        // Owner and mode first: changing the owner clears a file capability.
        if (::chown(name.constData(), 0, isHelper ? group : 0) != 0 ||
            ::chmod(name.constData(), isHelper ? systemHelperMode : 0755) != 0) {
            const QString error = errnoText();
            QFile::remove(partial);
            return QStringLiteral("cannot give %1 to root: %2").arg(partial, error);
        }
        if (isHelper) {
            // The right in the permitted and effective sets at start, nothing
            // inheritable from the caller (the capability's version 2 form).
            vfs_cap_data cap{};
            cap.magic_etc = qToLittleEndian<quint32>(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
            cap.data[0].permitted = qToLittleEndian<quint32>(rightBit);
            cap.data[1].permitted = qToLittleEndian<quint32>(programsBit);
            // Set on the partial copy; the rename keeps it, so the helper never appears under its
            // final name without the right.
            if (::setxattr(name.constData(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) != 0) {
                const QString error = errnoText();
                QFile::remove(partial);
                return QStringLiteral("cannot give %1 the network administration right: %2")
                    .arg(partial, error);
            }
        }
        // Replaces the name in one step. A copy that is still running keeps its old file, where
        // writing over a running program would be refused.
        if (::rename(name.constData(), QFile::encodeName(target).constData()) != 0) {
            const QString error = errnoText();
            QFile::remove(partial);
            return QStringLiteral("cannot install %1: %2").arg(target, error);
        }
    }
    return {};
}

} // namespace kerravo::helper::networkright
