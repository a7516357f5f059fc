#pragma once

// The state object of a view that keeps changing data. It is created with the
// view, set up once when the view is placed (timers, subscriptions, loads),
// and released once when the view goes away for good, in a fixed order:
// closed flag first, then timers and subscriptions, listeners, owned objects,
// collections. Asynchronous steps hold an `AliveToken` and check it before
// they touch the state again.
//
// A state made by a QML view runs its own life cycle: it is set up when the
// view's component is complete and released when the view's QML context goes
// away, so a view never calls either. A state made in C++ (tests) calls
// `setUp()` and `dispose()` itself. A state that releases anything in
// `onDispose` calls `dispose()` in its own destructor, so a state destroyed
// before it was released still runs it.
//
// A flow that waits for a signal of its own state (the view reporting that a
// page it opened was closed) awaits `untilSignal(&State::signal)`, which also
// ends when the state closes, so the flow never outlives its page.
//
// A state shows a message with `postSnack`: the `Snack` (kind and duration
// chosen here) goes through `SnackHub`, the one channel to the window's snack
// bar, which shows it and hands its action or a tap back through
// `onSnackAction` and `onSnackTapped`.

#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "l10n/message_lookup.h"
#include "runtime/lifetime.h"
#include "ui/widgets/snack.h"

#include <coroutine>
#include <memory>
#include <utility>

namespace kerravo {

using AliveToken = LifetimeToken;

inline bool stillAlive(const AliveToken &token) {
    return token.alive();
}

class PageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    QML_UNCREATABLE("A page state is made by its view.")

    Q_PROPERTY(bool isSetUp READ isSetUp NOTIFY stageChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY stageChanged)

public:
    using QObject::QObject;
    ~PageState() override;

    bool isSetUp() const { return setUp_; }
    bool closed() const { return closed_; }
    AliveToken aliveToken() const { return lifetime_.token(); }

    void setUp();
    void dispose();

    // QML's side of the life cycle: set up on completion, released with the
    // view's context.
    void classBegin() override {}
    void componentComplete() override;

    // Awaitable: true when `signal` (one without arguments, of this state)
    // came; false when the state closed first (or was already closed).
    template <typename State> auto untilSignal(void (State::*signal)());

    // From the window's snack bar: the action of a snack this state posted,
    // or a tap on it. A closed state hears neither.
    void snackAction(const QString &action);
    void snackTapped();

signals:
    void stageChanged();

protected:
    // Run once each; release only after set-up, so late fields are set.
    virtual void onSetUp() {}
    virtual void onDispose() {}

    // Every property `p` of the state with its own `pChanged` signal is
    // compared with what the last call read, and the signal of each one that
    // differs is emitted (all of them the first time): a view re-reads only
    // what changed.
    void publishChanges();

    // Shows `snack` in the window's snack bar (nothing once closed); a snack
    // without text takes this state's snack off the bar.
    void postSnack(const Snack &snack);
    virtual void onSnackAction(const QString &) {}
    virtual void onSnackTapped() {}

    // A set-up state hears every change of language: this runs first, so a
    // state that keeps texts it composed composes them again, and then every
    // property is published anew, so a text read by its getter follows too.
    virtual void onLanguageChanged() {}

private slots:
    void viewGone() { dispose(); }

private:
    QHash<int, QVariant> published_;
    bool setUp_ = false;
    bool closed_ = false;
    Lifetime lifetime_;
    MessageLookup language_;
};

namespace detail {

struct PageSignalWait {
    std::coroutine_handle<> handle;
    bool fired = false;
    bool done = false;
    QMetaObject::Connection signal;
    QMetaObject::Connection stage;
    QMetaObject::Connection destroyed;

    void finish(bool cameFirst) {
        if (done)
            return;
        done = true;
        fired = cameFirst;
        QObject::disconnect(signal);
        QObject::disconnect(stage);
        QObject::disconnect(destroyed);
        if (handle)
            std::exchange(handle, {}).resume();
    }
};

} // namespace detail

template <typename State> auto PageState::untilSignal(void (State::*signal)()) {
    struct Awaiter {
        State *state;
        void (State::*signal)();
        std::shared_ptr<detail::PageSignalWait> wait = std::make_shared<detail::PageSignalWait>();

        bool await_ready() const { return state->closed(); }
        void await_suspend(std::coroutine_handle<> handle) {
            const std::shared_ptr<detail::PageSignalWait> w = wait;
            w->handle = handle;
            w->signal = QObject::connect(state, signal, state, [w] { w->finish(true); });
            w->stage = QObject::connect(state, &PageState::stageChanged, state, [w, s = state] {
                if (s->closed())
                    w->finish(false);
            });
            w->destroyed = QObject::connect(state, &QObject::destroyed, [w] { w->finish(false); });
        }
        bool await_resume() const { return wait->fired; }
    };
    return Awaiter{static_cast<State *>(this), signal};
}

} // namespace kerravo
