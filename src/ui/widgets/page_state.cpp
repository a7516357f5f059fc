#include "ui/widgets/page_state.h"

namespace kerravo {

PageState::~PageState() {
    // A derived state is gone by now; only the flags are left to settle.
    *alive_ = false;
    closed_ = true;
}

void PageState::setUp() {
    if (setUp_ || closed_)
        return;
    setUp_ = true;
    onSetUp();
    emit stageChanged();
}

void PageState::dispose() {
    if (closed_)
        return;
    closed_ = true;
    *alive_ = false;
    if (setUp_)
        onDispose();
    emit stageChanged();
}

} // namespace kerravo
