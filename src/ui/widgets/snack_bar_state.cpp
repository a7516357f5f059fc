#include "ui/widgets/snack_bar_state.h"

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
        if (c.isValid() && c.alpha() > 0)
            s.color = c;
    }
    s.durationMs = map.value(QStringLiteral("durationMs")).toInt();
    return s;
}

SnackBarState::SnackBarState(QObject *parent) : QObject(parent), timer_(nullptr) {}

SnackBarState::SnackBarState(Clock &clock, QObject *parent) : QObject(parent), timer_(clock) {}

void SnackBarState::setDefaultDurationMs(int ms) {
    if (ms == defaultDurationMs_ || ms <= 0)
        return;
    defaultDurationMs_ = ms;
    emit defaultDurationChanged();
}

void SnackBarState::show(const Snack &snack) {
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
    const QString action = snack_.action;
    hide();
    emit actionTriggered(action);
}

void SnackBarState::tap() {
    if (showing_ && snack_.tappable)
        emit tapped();
}

} // namespace kerravo
