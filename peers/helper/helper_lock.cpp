#include "helper_lock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kerravo::helper {

namespace {

// How long a helper that is ending is given to let the lock go: one asked
// to quit first stops its core, which may take a second and a half.
constexpr auto endingHelperLimit = std::chrono::milliseconds(3000);
constexpr auto lookAgain = std::chrono::milliseconds(50);

QString why(const char *what, const QString &path) {
    return QStringLiteral("cannot %1 the lock %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The process the lock file names as its holder; 0 when it names none.
pid_t namedHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const long pid = QByteArray(text, int(n)).trimmed().toLong(&ok);
    return ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

QByteArray procText(pid_t pid, const char *what) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Whether `pid` is a running helper: this program, by its executable or,
// where that cannot be read, by its name.
bool isRunningHelper(pid_t pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    // A process that has ended but was not yet reaped holds nothing.
    const QByteArray stat = procText(pid, "stat");
    const qsizetype state = stat.lastIndexOf(')') + 2;
    if (stat.isEmpty() || (state < stat.size() && (stat[state] == 'Z' || stat[state] == 'X')))
        return false;
    const QString theirs = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    const QString ours = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!theirs.isEmpty() && !ours.isEmpty())
        return theirs == ours;
    return procText(pid, "comm") == procText(::getpid(), "comm");
}

bool sameFile(int fd, const QString &path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

HelperLock::~HelperLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString HelperLock::take(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const auto until = std::chrono::steady_clock::now() + endingHelperLimit;
    for (int turn = 0;; ++turn) {
        if (turn > 1000)
            return QStringLiteral("cannot take the lock %1: it keeps changing").arg(path);
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return why("open", path);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A helper that took over a stale lock may have put a new file
            // in its place meanwhile: only the file at the path counts.
            if (!sameFile(fd, path)) {
                ::close(fd);
                continue;
            }
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
                const QString failed = why("write", path);
                ::close(fd);
                return failed;
            }
            fd_ = fd;
            return {};
        }
        if (errno != EWOULDBLOCK) {
            const QString failed = why("take", path);
            ::close(fd);
            return failed;
        }
        const pid_t holder = namedHolder(fd);
        if (holder != 0 && !isRunningHelper(holder)) {
            // The helper that took it is gone; what still holds the file
            // (a descriptor some other process was left with) is no helper:
            // the lock is taken over in a file of its own.
            if (sameFile(fd, path) && ::unlink(name.constData()) != 0) {
                const QString failed = why("replace", path);
                ::close(fd);
                return failed;
            }
            ::close(fd);
            std::fprintf(stderr, "took over the lock %s: its helper (process %lld) is gone\n",
                         name.constData(), static_cast<long long>(holder));
            continue;
        }
        ::close(fd);
        // A helper that runs, or one on its way out: it is waited for a moment.
        if (std::chrono::steady_clock::now() >= until)
            return holder != 0 ? QStringLiteral("another helper of this user runs (process %1 holds %2)")
                                     .arg(holder)
                                     .arg(path)
                               : QStringLiteral("another helper of this user runs (it holds %1)").arg(path);
        std::this_thread::sleep_for(lookAgain);
    }
}

} // namespace kerravo::helper
