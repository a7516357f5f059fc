/*
 * Keeps one plain pointer, null at start, which setInstance replaces without deleting the old
 * source.
 */
#include "runtime/background/window_state_source.h"

namespace kerravo {

namespace {
WindowStateSource *installed = nullptr;
}

WindowStateSource *WindowStateSource::instance() {
    return installed;
}
void WindowStateSource::setInstance(WindowStateSource *source) {
    installed = source;
}

} // namespace kerravo
