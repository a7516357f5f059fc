/*
 * Runs one snack bar: a snack comes through `show()` or, while pages are followed, from the hub,
 * replaces the one before and restarts the timer that hides it. `source_` remembers who posted it,
 * so that the action, a tap or an empty post finds the right page. Hiding leaves `snack_` and
 * `source_` in place and turns `showing_` false.
 */
#include "ui/widgets/snack_bar_state.h"

#include "ui/widgets/page_state.h"

#include <utility>

namespace kerravo {

Snack Snack::fromMap(const QVariantMap &map) {
    Snack s;
    s.text = map.value(QStringLiteral("text")).toString();
    s.kind = map.value(QStringLiteral("kind")).toString();
    s.actionLabel = map.value(QStringLiteral("actionLabel")).toString();
    s.action = map.value(QStringLiteral("action")).toString();
    s.tappable = map.value(QStringLiteral("tappable")).toBool();
    const QVariant color = map.value(QStringLiteral("color"));
    if (color.isValid()) {
        const QColor c = color.value<QColor>();
        // A fully transparent colour counts as none, matching `SnackBarState::color()`, which
        // gives transparent when the kind's fill holds.
        if (c.isValid() && c.alpha() > 0)
            s.color = c;
    }
    s.durationMs = map.value(QStringLiteral("durationMs")).toInt();
    s.width = map.value(QStringLiteral("width")).toInt();
    return s;
}

SnackHub &SnackHub::instance() {
    static SnackHub hub;
    return hub;
}

SnackBarState::SnackBarState(QObject *parent) : QObject(parent), timer_(nullptr) {}

SnackBarState::SnackBarState(Clock &clock, QObject *parent) : QObject(parent), timer_(clock) {}

void SnackBarState::setDefaultDurationMs(int ms) {
    if (ms == defaultDurationMs_ || ms <= 0)
        return;
    defaultDurationMs_ = ms;
    emit defaultDurationChanged();
}

void SnackBarState::setFollowsPages(bool follows) {
    if (follows == followsPages())
        return;
    if (follows)
        follow_ = connect(&SnackHub::instance(), &SnackHub::posted, this, &SnackBarState::showPosted);
    else
        disconnect(std::exchange(follow_, {}));
    emit followsPagesChanged();
}

void SnackBarState::showPosted(QObject *from, const Snack &snack) {
    if (snack.text.isEmpty()) {
        // An empty text hides the bar just for the object that posted the current snack; a null
        // `from` is ignored even when `source_` is null too.
        if (from && from == source_)
            hide();
        return;
    }
    show(snack);
    // Set after `show()`, which clears the source.
    source_ = from;
}

void SnackBarState::show(const Snack &snack) {
    source_ = nullptr;
    snack_ = snack;
    showing_ = true;
    const int ms = snack.durationMs > 0 ? snack.durationMs : defaultDurationMs_;
    timer_.startSingleShot(Clock::Duration(ms), [this] { hide(); });
    emit changed();
}

void SnackBarState::hide() {
    timer_.stop();
    if (!showing_)
        return;
    showing_ = false;
    emit changed();
}

void SnackBarState::triggerAction() {
    if (!showing_)
        return;
    // Both are copied first, since a handler of `changed` or `actionTriggered` may show another
    // snack and replace them. The QPointer turns null if the page is destroyed meanwhile.
    const QString action = snack_.action;
    const QPointer<QObject> from = source_;
    hide();
    emit actionTriggered(action);
    if (auto *page = qobject_cast<PageState *>(from.data()))
        page->snackAction(action);
}

void SnackBarState::tap() {
    if (!showing_ || !snack_.tappable)
        return;
    emit tapped();
    if (auto *page = qobject_cast<PageState *>(source_.data()))
        page->snackTapped();
}

} // namespace kerravo
