#pragma once

#include "platform/hot_keys.h"

#include <QList>
#include <QSocketNotifier>

#include <functional>
#include <memory>

struct xcb_connection_t;

namespace kerravo {

// System-wide hot keys on X11: key grabs on the root window through its own
// xcb connection. Without an X11 display (none, or Wayland only) it says that
// global hot keys are not available.
class XcbHotKeys : public HotKeyFacility {
public:
    // `display`: the X11 display name (empty: $DISPLAY).
    explicit XcbHotKeys(const QByteArray &display = {});
    ~XcbHotKeys() override;

    bool available() const override { return connection_ != nullptr; }
    QString unavailableReason() const override { return reason_; }
    void unregisterAll() override;
    QString registerHotKey(const QString &id, qint64 usage, const QList<KeyboardModifier> &modifiers,
                           std::function<void()> onKeyDown) override;

private:
    struct Grab {
        QString id;
        quint8 keycode;
        quint16 mask;
        std::function<void()> onKeyDown;
    };
    void onEvents();

    xcb_connection_t *connection_ = nullptr;
    quint32 root_ = 0;
    QString reason_;
    QList<Grab> grabs_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kerravo
