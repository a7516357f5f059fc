/*
 * Turns the stored list of hot keys into system-wide registrations and routes a pressed key to its
 * handler. A changed list drops all registrations and makes them anew; a callback then passes its
 * action to the binder's `onAction`. Helpers put modifiers into a stable order and translate HID
 * usages to Linux key codes.
 */
#include "platform/hot_keys.h"
#include "runtime/log.h"

#include <QUuid>

#include <algorithm>

#include <array>

namespace kerravo {

HotKeyActionBinder::HotKeyActionBinder(HotKeyFacility &facility, std::function<void(HotAction)> onAction)
    : facility_(facility), onAction_(std::move(onAction)) {}

void HotKeyActionBinder::onHotKeyActions(const QList<HotKeyAction> &actions) {
    if (last_ && *last_ == actions)
        return;
    // Stored whether or not the registrations succeed, so the same list arriving again does not
    // retry the failed ones.
    last_ = actions;
    const QStringList errors = updateHotKeys(actions);
    for (const auto &error : errors)
        debugLine(QStringLiteral("[HotKeys] ⚠️ ") + error, LogLevel::warning);
}

QStringList HotKeyActionBinder::updateHotKeys(const QList<HotKeyAction> &actions) {
    facility_.unregisterAll();
    QStringList errors;
    if (!facility_.available()) {
        // The reason is reported only when some action would have needed the facility; a list
        // without a complete hot key stays silent.
        if (std::any_of(actions.begin(), actions.end(), [](const auto &a) { return a.isComplete(); }))
            errors << facility_.unavailableReason();
        return errors;
    }
    for (const auto &action : actions) {
        // This check also guards the dereference of `action.key` below.
        if (!action.isComplete())
            continue;
        const HotAction which = action.action;
        // The callback holds copies of the function and the action, so it does not depend on the
        // binder or the list.
        auto onAction = onAction_;
        const QString error =
            facility_.registerHotKey(QUuid::createUuid().toString(QUuid::WithoutBraces), *action.key,
                                     orderedModifiers(action.modifiers), [onAction, which] {
                                         if (onAction)
                                             onAction(which);
                                     });
        if (!error.isEmpty())
            errors << error;
    }
    return errors;
}

void handleHotKeyAction(HotAction action, const HotKeyHandlers &handlers) {
    // Stays null for a value outside the enum; that case and an unset handler both do nothing.
    const std::function<void()> *handler = nullptr;
    switch (action) {
    case HotAction::start:
        handler = &handlers.toggleStart;
        break;
    case HotAction::view:
        handler = &handlers.toggleWindowVisibility;
        break;
    case HotAction::mode:
        handler = &handlers.cycleMode;
        break;
    case HotAction::proxy:
        handler = &handlers.toggleSystemProxy;
        break;
    case HotAction::tun:
        handler = &handlers.toggleTun;
        break;
    }
    if (handler && *handler)
        (*handler)();
}

// A QSet has no defined iteration order, so the fixed list is walked instead: a set of shift and
// alt gives alt, shift.
QList<KeyboardModifier> orderedModifiers(const QSet<KeyboardModifier> &modifiers) {
    QList<KeyboardModifier> ordered;
    for (const auto m : {KeyboardModifier::alt, KeyboardModifier::capsLock, KeyboardModifier::control,
                         KeyboardModifier::fn, KeyboardModifier::meta, KeyboardModifier::shift})
        if (modifiers.contains(m))
            ordered << m;
    return ordered;
}

std::optional<int> evdevKeyCode(qint64 usage) {
    // Keyboard page (7), usage ids 0x04 (A) to 0x73 (F24), as the kernel's HID
    // input driver maps them.
    static constexpr std::array<unsigned char, 0x74> table{
        0,   0,   0,   0,  30, 48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,  //
        50,  49,  24,  25, 16, 19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,   //
        4,   5,   6,   7,  8,  9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,  //
        27,  43,  43,  39, 40, 41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,  //
        65,  66,  67,  68, 87, 88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106, //
        105, 108, 103, 69, 98, 55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,  //
        72,  73,  82,  83, 86, 127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190, //
        191, 192, 193, 194};
    // The bits above the lower 16 are the page: 0x70004 is page 7, id 4.
    if (usage >> 16 != 7)
        return std::nullopt;
    const qint64 id = usage & 0xFFFF;
    // The table has 0x74 entries, so 0x70074 is just past its end and gives nothing, as does an id
    // whose entry is 0.
    if (id < 0 || id >= static_cast<qint64>(table.size()) || table[static_cast<size_t>(id)] == 0)
        return std::nullopt;
    return table[static_cast<size_t>(id)];
}

} // namespace kerravo
