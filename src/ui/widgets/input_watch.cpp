#include "ui/widgets/input_watch.h"

#include "runtime/clock.h"

#include <QCoreApplication>
#include <QEvent>

namespace kerravo {

InputWatch &InputWatch::instance() {
    static InputWatch *watch = [] {
        auto *w = new InputWatch(Clock::instance(), QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(w);
        return w;
    }();
    return *watch;
}

InputWatch::InputWatch(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {}

bool InputWatch::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
    case QEvent::TouchUpdate:
        lastInputMs_ = clock_.nowMs();
        break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::TabletMove:
        // The pointer moved by the user; not the hover the scene sends
        // itself when items move under a still pointer.
        if (event->spontaneous())
            lastInputMs_ = clock_.nowMs();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kerravo
