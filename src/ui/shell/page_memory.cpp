#include "ui/shell/page_memory.h"

#include "runtime/clock.h"

#include <QQmlEngine>

#include <QFile>

#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kerravo {

PageMemory::PageMemory(QQmlEngine *engine, QObject *parent) : QObject(parent), engine_(engine) {}

namespace {
// Deleted items go with the deferred deletions of the change's turn, the
// renderer's pictures of what left the scene with the next frame, a closed
// web view's pages with the web engine's own tasks: all of them within this.
constexpr Clock::Duration settleTime(500);
// Blocks from this size on are mapped on their own (glibc's default start;
// fixed, it no longer rises to the size of the largest block freed).
constexpr int largeBlockBytes = 128 * 1024;
} // namespace

void PageMemory::release() {
    settle_.startSingleShot(settleTime, [this] { releaseNow(); });
}

void PageMemory::returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}

void PageMemory::releaseNow() {
    if (engine_) {
        engine_->collectGarbage();
        engine_->trimComponentCache();
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    if (std::exchange(dropEngineCode_, false))
        dropWebEngineCode();
}

void PageMemory::webViewOpened() {
    ++webViews_;
}

void PageMemory::webViewLoaded() {
    dropEngineCode_ = true;
    release();
}

void PageMemory::webViewClosed() {
    if (webViews_ > 0 && --webViews_ == 0) {
        dropEngineCode_ = true;
        release();
    }
}

qint64 PageMemory::dropWebEngineCode() {
    qint64 dropped = 0;
#if defined(__linux__)
    // Only mappings that cannot be written and hold no page of their own
    // (every page equal to the file's): dropping them loses nothing.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    struct Mapping {
        quintptr start = 0, end = 0;
        bool candidate = false;
        qint64 rssKb = 0, privateDirtyKb = 0, anonymousKb = 0;
    };
    std::vector<Mapping> found;
    Mapping current;
    const auto finish = [&] {
        if (current.candidate && current.rssKb > 0 && current.privateDirtyKb == 0 && current.anonymousKb == 0)
            found.push_back(current);
    };
    const auto kb = [](const QByteArray &line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    };
    // Read whole: a file of /proc tells no size, so the device is at its end
    // before the first line.
    const QByteArray text = smaps.readAll();
    for (const QByteArray &line : text.split('\n')) {
        // A mapping's line starts with its address range in lower-case hex;
        // the lines of its figures with a capitalised name.
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (!line.isEmpty() && QByteArray("0123456789abcdef").contains(line.at(0)) && dash > 0 &&
            space > dash) {
            finish();
            current = Mapping{};
            bool ok = false;
            current.start = line.left(dash).toULongLong(&ok, 16);
            current.end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok, 16);
            const QByteArray perms = line.mid(space + 1, 4);
            current.candidate = ok && perms.size() == 4 && perms.at(1) == '-' && perms.at(3) == 'p' &&
                                line.contains("libQt6WebEngine");
            continue;
        }
        if (line.startsWith("Rss:"))
            current.rssKb = kb(line);
        else if (line.startsWith("Private_Dirty:"))
            current.privateDirtyKb = kb(line);
        else if (line.startsWith("Anonymous:"))
            current.anonymousKb = kb(line);
    }
    finish();
    for (const Mapping &m : found)
        if (::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            dropped += m.rssKb * 1024;
#endif
    return dropped;
}

} // namespace kerravo
