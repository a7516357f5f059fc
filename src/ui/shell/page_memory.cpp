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

void PageMemory::release() {
    if (pending_)
        return;
    pending_ = true;
    // Deleted items go with the deferred deletions of this turn; the release
    // comes after them.
    Clock::instance().singleShot(Clock::Duration(0), [self = QPointer<PageMemory>(this)] {
        if (!self)
            return;
        PageMemory *const me = self.data();
        me->pending_ = false;
        ++me->releases_;
        me->releaseNow();
    });
}

void PageMemory::releaseNow() {
    if (engine_) {
        engine_->collectGarbage();
        engine_->trimComponentCache();
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    if (std::exchange(dropEngineCode_, false) && webViews_ == 0)
        dropWebEngineCode();
}

void PageMemory::webViewOpened() {
    ++webViews_;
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
    while (!smaps.atEnd()) {
        const QByteArray line = smaps.readLine();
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
