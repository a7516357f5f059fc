#include "helper_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kerravo::helper {

HelperLock::~HelperLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString HelperLock::take(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return QStringLiteral("cannot open the lock %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? QStringLiteral("another helper of this user runs (it holds %1)").arg(path)
                    : QStringLiteral("cannot take the lock %1").arg(path);
    }
    fd_ = fd;
    return {};
}

} // namespace kerravo::helper
