#pragma once

// When the user last pressed a button or a key, turned the wheel or moved
// the pointer in any window of the application, on the application's clock: something that pops up on its own
// waits until the user's hands are off, so it never takes a click meant for
// what lay under it.

#include <QObject>

#include <optional>

namespace kerravo {

class Clock;

class InputWatch : public QObject {
    Q_OBJECT
public:
    // Watches the application object from its first use on.
    static InputWatch &instance();
    explicit InputWatch(Clock &clock, QObject *parent = nullptr);

    std::optional<qint64> lastInputMs() const { return lastInputMs_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Clock &clock_;
    std::optional<qint64> lastInputMs_;
};

} // namespace kerravo
