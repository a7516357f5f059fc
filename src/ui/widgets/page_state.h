#pragma once

// The state object of a view that keeps changing data. It is created with the
// view, set up once when the view is placed (timers, subscriptions, loads),
// and released once when the view goes away for good, in a fixed order:
// closed flag first, then timers and subscriptions, listeners, owned objects,
// collections. Asynchronous steps hold an `AliveToken` and check it before
// they touch the state again.
//
// From QML a view calls `setUp()` in Component.onCompleted and `dispose()` in
// Component.onDestruction; the destructor releases a state whose view never
// said so.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

using AliveToken = std::weak_ptr<const bool>;

inline bool stillAlive(const AliveToken &token) {
    const auto alive = token.lock();
    return alive && *alive;
}

class PageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A page state is made by its view.")

    Q_PROPERTY(bool isSetUp READ isSetUp NOTIFY stageChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY stageChanged)

public:
    using QObject::QObject;
    ~PageState() override;

    bool isSetUp() const { return setUp_; }
    bool closed() const { return closed_; }
    AliveToken aliveToken() const { return alive_; }

    Q_INVOKABLE void setUp();
    Q_INVOKABLE void dispose();

signals:
    void stageChanged();

protected:
    // Run once each; release only after set-up, so late fields are set.
    virtual void onSetUp() {}
    virtual void onDispose() {}

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool setUp_ = false;
    bool closed_ = false;
};

} // namespace kerravo
