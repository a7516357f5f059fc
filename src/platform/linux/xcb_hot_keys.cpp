/*
 * Turns key presses anywhere on an X11 screen into callbacks, through key grabs on the root
 * window. The constructor opens a connection and sets a socket notifier on it; when a step fails,
 * connection_ stays null and registerHotKey returns the stored reason. A registration grabs the
 * key on the server and remembers it in grabs_, which onEvents searches for each key press. The
 * notifier fires only while a Qt event loop runs.
 */
#include "platform/linux/xcb_hot_keys.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace kerravo {

namespace {
// Lock states that must not stop a hot key: Caps Lock and Num Lock (Mod2).
constexpr quint16 numLockMask = XCB_MOD_MASK_2;
const QString notAvailable = QStringLiteral("Global hot keys are not available: ");
} // namespace

XcbHotKeys::XcbHotKeys(const QByteArray &display) {
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
    if (name.isEmpty()) {
        reason_ = notAvailable + QStringLiteral("no X11 display");
        return;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect reports failure as an error state on a non-null object, which must still be
    // disconnected to be freed.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        reason_ = notAvailable + QStringLiteral("cannot open the X11 display");
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name chose: for ":0.1" screenNumber is 1, so one step. rem
    // is 0 when there is no such screen.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        reason_ = notAvailable + QStringLiteral("no X11 screen");
        return;
    }
    connection_ = connection;
    root_ = it.data->root;
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onEvents(); });
}

XcbHotKeys::~XcbHotKeys() {
    // The notifier goes first, as it must not watch a descriptor that xcb_disconnect has closed.
    notifier_.reset();
    if (connection_) {
        unregisterAll();
        xcb_disconnect(connection_);
    }
}

void XcbHotKeys::unregisterAll() {
    grabs_.clear();
    if (!connection_)
        return;
    // Only this connection's grabs go.
    xcb_ungrab_key(connection_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
    // xcb buffers requests; without the flush the keys could stay grabbed until something else is
    // sent.
    xcb_flush(connection_);
}

QString XcbHotKeys::registerHotKey(const QString &id, qint64 usage, const QList<KeyboardModifier> &modifiers,
                                   std::function<void()> onKeyDown) {
    if (!connection_)
        return reason_;
    const auto evdev = evdevKeyCode(usage);
    if (!evdev)
        return QStringLiteral("The key %1 has no X11 key code").arg(usage);
    // X servers with the evdev key map number keys 8 above the kernel's codes.
    const quint8 keycode = static_cast<quint8>(*evdev + 8);
    quint16 mask = 0;
    for (const auto m : modifiers) {
        switch (m) {
        case KeyboardModifier::alt:
            mask |= XCB_MOD_MASK_1;
            break;
        case KeyboardModifier::capsLock:
            mask |= XCB_MOD_MASK_LOCK;
            break;
        case KeyboardModifier::control:
            mask |= XCB_MOD_MASK_CONTROL;
            break;
        case KeyboardModifier::meta:
            mask |= XCB_MOD_MASK_4;
            break;
        case KeyboardModifier::shift:
            mask |= XCB_MOD_MASK_SHIFT;
            break;
        case KeyboardModifier::fn:
            return QStringLiteral("The Fn key cannot be part of a global hot key on X11");
        }
    }
    // A grab matches the modifier state exactly, so each lock state needs its own: Control (0x04)
    // gives 0x04, 0x14, 0x06 and 0x16. When Caps Lock is itself part of the hot key, only Num Lock
    // varies.
    QList<quint16> variants{mask, static_cast<quint16>(mask | numLockMask)};
    if (!(mask & XCB_MOD_MASK_LOCK))
        variants << static_cast<quint16>(mask | XCB_MOD_MASK_LOCK)
                 << static_cast<quint16>(mask | XCB_MOD_MASK_LOCK | numLockMask);
    for (const quint16 variant : variants) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, variant, keycode,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            // Releases the variants granted before the refused one, so that a failed registration
            // does not work in some lock states only.
            for (const quint16 done : variants) {
                if (done == variant)
                    break;
                xcb_ungrab_key(connection_, keycode, root_, done);
            }
            xcb_flush(connection_);
            return QStringLiteral("The key combination is taken by another program");
        }
    }
    grabs_.append({id, keycode, mask, std::move(onKeyDown)});
    return {};
}

void XcbHotKeys::onEvents() {
    while (connection_) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection_);
        if (!event)
            break;
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
            const auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
            // The low byte holds the modifiers, mouse buttons lie above it. With button 1, Num
            // Lock and Control down, 0x114 becomes 0x04, which equals the stored mask.
            const quint16 state = press->state & 0xFF & ~numLockMask;
            for (const auto &grab : std::as_const(grabs_)) {
                const quint16 wanted = grab.mask;
                const quint16 seen = (wanted & XCB_MOD_MASK_LOCK) ? state : (state & ~XCB_MOD_MASK_LOCK);
                if (grab.keycode == press->detail && seen == wanted && grab.onKeyDown) {
                    // The handler may change grabs_ by registering or unregistering, so a copy
                    // runs, and the break leaves the loop before the list is read again. The event
                    // is already freed by then; the null makes the later free do nothing.
                    auto handler = grab.onKeyDown;
                    std::free(event);
                    event = nullptr;
                    handler();
                    break;
                }
            }
        }
        std::free(event);
    }
}

} // namespace kerravo
