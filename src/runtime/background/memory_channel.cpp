/*
 * Reads memory figures from text files under a proc directory and converts them to bytes. Both
 * readers load a whole file through one bounded helper and parse it strictly, so a missing or
 * malformed figure becomes an empty result, never a zero. The asynchronous calls wrap this
 * synchronous work and hold no state beyond the directory path.
 */
#include "runtime/background/memory_channel.h"

#include <QFile>

#include <unistd.h>

namespace kerravo {

namespace {
// The value of a "Key:   1234 kB" line of /proc/meminfo, in bytes.
std::optional<qint64> meminfoField(const QByteArray &text, const QByteArray &key) {
    for (const QByteArray &line : text.split('\n')) {
        // The colon makes the whole key match, not just a prefix of a longer one.
        if (!line.startsWith(key + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 kb = parts.value(0).toLongLong(&ok);
        // The upper bound keeps the multiplication in range: 2^50 kB times 1024 is 2^60 bytes.
        if (!ok || kb < 0 || kb > (qint64(1) << 50))
            return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

QByteArray readSmall(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024); // these files are a few kilobytes
}
} // namespace

MemoryChannel::Answer ProcMemoryChannel::read() const {
    const QByteArray text = readSmall(procDir_ + QStringLiteral("/meminfo"));
    if (text.isEmpty())
        return {std::nullopt, QStringLiteral("cannot read ") + procDir_ + QStringLiteral("/meminfo")};
    const auto total = meminfoField(text, "MemTotal");
    const auto available = meminfoField(text, "MemAvailable");
    if (!total || !available || *available > *total)
        return {std::nullopt, QStringLiteral("unreadable memory figures")};
    return {Info{*total, *available, kThreshold}, {}};
}

std::optional<qint64> ProcMemoryChannel::processResidentBytes() const {
    const QList<QByteArray> fields =
        readSmall(procDir_ + QStringLiteral("/self/statm")).simplified().split(' ');
    bool ok = false;
    // The second field is the resident page count: "5000 1200 300" with 4096-byte pages gives
    // 4,915,200 bytes. An absent field reads as empty and fails the conversion.
    const qint64 pages = fields.value(1).toLongLong(&ok);
    if (!ok || pages < 0)
        return std::nullopt;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages * (pageSize > 0 ? pageSize : 4096);
}

QCoro::Task<MemoryChannel::Answer> ProcMemoryChannel::getMemoryInfo() {
    co_return read();
}

QCoro::Task<QString> ProcMemoryChannel::performMemoryCleanup() {
    co_return QString();
}

} // namespace kerravo
