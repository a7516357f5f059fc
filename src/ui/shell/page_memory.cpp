#include "ui/shell/page_memory.h"

#include "runtime/clock.h"

#include <QQmlEngine>

#if defined(__GLIBC__)
#include <malloc.h>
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
}

} // namespace kerravo
