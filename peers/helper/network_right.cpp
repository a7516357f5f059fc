#include "network_right.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kerravo::helper::networkright {

namespace {
constexpr unsigned rightBit = 1u << CAP_NET_ADMIN;

bool readCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}
bool writeCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

void dropRight() {
    __user_cap_data_struct data[2]{};
    if (!readCaps(data))
        return;
    data[0].effective &= ~rightBit;
    data[0].permitted &= ~rightBit;
    data[0].inheritable &= ~rightBit;
    writeCaps(data);
}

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

bool held() {
    __user_cap_data_struct data[2]{};
    return readCaps(data) && (data[0].permitted & rightBit);
}

bool onlyRootCanChange(const QString &path) {
    QString at = QFileInfo(path).canonicalFilePath();
    if (at.isEmpty())
        return false;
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
    data[0].inheritable |= rightBit;
    if (!writeCaps(data) || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
        if (why)
            *why = QStringLiteral("cannot pass the network administration right on: ") + errnoText();
        return false;
    }
    return true;
}

QString installSystemCopy(const QString &dir, const QString &helperPath, const QString &corePath) {
    if (::geteuid() != 0)
        return QStringLiteral("installing the helper for all users needs root rights");
    if (!QDir::isAbsolutePath(dir) || QDir::cleanPath(dir) != dir)
        return QStringLiteral("\"%1\" is not a plain absolute folder").arg(dir);
    ::umask(022);
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create %1").arg(dir);
    if (::chown(QFile::encodeName(dir).constData(), 0, 0) != 0 ||
        ::chmod(QFile::encodeName(dir).constData(), 0755) != 0)
        return QStringLiteral("cannot give %1 to root: %2").arg(dir, errnoText());
    if (!onlyRootCanChange(dir))
        return QStringLiteral("%1 lies in a folder that users other than root can change").arg(dir);
    const QString helperName = QFileInfo(helperPath).fileName();
    for (const QString &source : {helperPath, corePath}) {
        const QString target = QDir(dir).filePath(QFileInfo(source).fileName());
        const QString partial =
            QDir(dir).filePath(QStringLiteral(".") + QFileInfo(source).fileName() + QStringLiteral(".new"));
        QFile::remove(partial);
        if (!QFile::copy(source, partial))
            return QStringLiteral("cannot copy %1 to %2").arg(source, partial);
        const QByteArray name = QFile::encodeName(partial);
        if (::chown(name.constData(), 0, 0) != 0 || ::chmod(name.constData(), 0755) != 0) {
            QFile::remove(partial);
            return QStringLiteral("cannot give %1 to root: %2").arg(partial, errnoText());
        }
        if (QFileInfo(source).fileName() == helperName) {
            // The right in the permitted and effective sets at start, nothing
            // inheritable from the caller (the capability's version 2 form).
            vfs_cap_data cap{};
            cap.magic_etc = qToLittleEndian<quint32>(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
            cap.data[0].permitted = qToLittleEndian<quint32>(rightBit);
            if (::setxattr(name.constData(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) != 0) {
                const QString error = errnoText();
                QFile::remove(partial);
                return QStringLiteral("cannot give %1 the network administration right: %2")
                    .arg(partial, error);
            }
        }
        if (::rename(name.constData(), QFile::encodeName(target).constData()) != 0) {
            const QString error = errnoText();
            QFile::remove(partial);
            return QStringLiteral("cannot install %1: %2").arg(target, error);
        }
    }
    return {};
}

} // namespace kerravo::helper::networkright
