#pragma once

// The pieces every background manager test stands on: the manual clock, one
// ordered list of everything printed or logged, a coordinator on that clock,
// and a window whose state the test sets.

#include "../runtime/qt_printers.h"
#include "runtime/background/background_output.h"
#include "runtime/background/window_state_source.h"
#include "runtime/timer_coordinator.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kerravo::test {

class FakeWindow : public WindowStateSource {
public:
    bool minimized = false;
    bool focused = true;
    bool answers = true;
    std::vector<WindowStateListener *> listeners;

    QCoro::Task<std::optional<bool>> isMinimized() override {
        co_return answers ? std::optional<bool>(minimized) : std::nullopt;
    }
    QCoro::Task<std::optional<bool>> isFocused() override {
        co_return answers ? std::optional<bool>(focused) : std::nullopt;
    }
    bool addListener(WindowStateListener *listener) override {
        listeners.push_back(listener);
        return true;
    }
    void removeListener(WindowStateListener *listener) override {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
    void send(WindowEvent event) {
        const auto copy = listeners;
        for (WindowStateListener *listener : copy)
            listener->onWindowEvent(event);
    }
};

class BackgroundTest : public ::testing::Test {
protected:
    ManualClock clock;
    QStringList lines;
    BackgroundOutput out{[this](const QString &text) { lines << text; },
                         [this](const QString &tag, const QString &message) {
                             lines << QStringLiteral("[%1] %2").arg(tag, message);
                         }};
    TimerCoordinator coordinator{{&clock, [this](const QString &message) {
                                      lines << QStringLiteral("[TimerCoordinator] ") + message;
                                  }}};

    void advance(std::chrono::milliseconds by) { clock.advance(by); }
    // Index of the first line that contains `part` at or after `from`, or -1.
    qsizetype find(const QString &part, qsizetype from = 0) const {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines[i].contains(part))
                return i;
        return -1;
    }
    int count(const QString &part) const {
        return int(
            std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(part); }));
    }
};

} // namespace kerravo::test
