#pragma once

#include "models/hot_key_action.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kerravo {

// The platform's system-wide hot keys.
class HotKeyFacility {
public:
    virtual ~HotKeyFacility() = default;
    virtual bool available() const = 0;
    // Why not, for the user (empty when available).
    virtual QString unavailableReason() const = 0;
    // Drops every hot key this process registered.
    virtual void unregisterAll() = 0;
    // `usage`: the physical key as its USB HID usage code (page × 65536 + id).
    // Empty on success, else why it failed.
    virtual QString registerHotKey(const QString &id, qint64 usage, const QList<KeyboardModifier> &modifiers,
                                   std::function<void()> onKeyDown) = 0;
};

// Keeps the registrations in step with the stored list of hot keys.
class HotKeyActionBinder {
public:
    HotKeyActionBinder(HotKeyFacility &facility, std::function<void(HotAction)> onAction);

    // Each notification of the stored list: the first always applies, an
    // element-wise equal list does nothing.
    void onHotKeyActions(const QList<HotKeyAction> &actions);
    // Drops every registration, then registers each complete action (a key and
    // at least one modifier) under a fresh id. The failures' texts; the others
    // stay registered.
    QStringList updateHotKeys(const QList<HotKeyAction> &actions);

private:
    HotKeyFacility &facility_;
    std::function<void(HotAction)> onAction_;
    std::optional<QList<HotKeyAction>> last_;
};

// What a hot key does.
struct HotKeyHandlers {
    std::function<void()> toggleStart;
    std::function<void()> toggleWindowVisibility;
    std::function<void()> cycleMode;
    std::function<void()> toggleSystemProxy;
    std::function<void()> toggleTun;
};
void handleHotKeyAction(HotAction action, const HotKeyHandlers &handlers);

// The modifiers of a set in their fixed order (alt, capsLock, control, fn, meta, shift).
QList<KeyboardModifier> orderedModifiers(const QSet<KeyboardModifier> &modifiers);

// The Linux input key code (evdev) of a keyboard HID usage, or nothing.
std::optional<int> evdevKeyCode(qint64 usage);

} // namespace kerravo
