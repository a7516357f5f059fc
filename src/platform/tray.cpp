/*
 * Turns the application's tray state into a list of menu items, shows that list through a Qt tray
 * icon and runs the handler of the item the user picks. Tray::update builds the items, keeps them
 * with the port they were built for and gives the facility a callback; a click comes back as an
 * index into the stored list, which choose maps to a handler. That index is the only link between
 * the two sides, so the kept list and the shown menu are replaced together. Without a usable
 * desktop tray the Qt backend holds no icon and its setters do nothing.
 */
#include "platform/tray.h"

#include "l10n/app_messages.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kerravo {

// An item's position in this list is the index that choose receives, separators included.
// Positions shift with the state: Exit is at 10 while stopped and at 13 while running, because
// TUN, System proxy and their separator come in before Auto launch.
QList<TrayMenuItem> buildTrayMenu(const TrayState &state) {
    const AppMessages &m = appMessages();
    const TrayMenuItem separator{TrayItemKind::separator, {}, false, true};
    QList<TrayMenuItem> items;
    items << TrayMenuItem{TrayItemKind::normal, m.show(), false, false, TrayAction::show};
    // The start item never shows a checkmark.
    items << TrayMenuItem{TrayItemKind::checkbox, state.isStart ? m.stop() : m.start(), false, false,
                          TrayAction::start};
    items << separator;
    const std::pair<Mode, QString> modes[] = {
        {Mode::rule, m.rule()}, {Mode::global, m.global()}, {Mode::direct, m.direct()}};
    for (const auto &[mode, label] : modes)
        items << TrayMenuItem{TrayItemKind::checkbox, label, state.mode == mode, false,
                              TrayAction::mode,       mode};
    items << separator;
    if (state.isStart) {
        items << TrayMenuItem{TrayItemKind::checkbox, m.tun(), state.tunEnable, false, TrayAction::tun};
        items << TrayMenuItem{TrayItemKind::checkbox, m.systemProxy(), state.systemProxy, false,
                              TrayAction::systemProxy};
        items << separator;
    }
    items << TrayMenuItem{TrayItemKind::checkbox, m.autoLaunch(), state.autoLaunch, false,
                          TrayAction::autoLaunch};
    items << TrayMenuItem{TrayItemKind::normal, m.copyEnvVar(), false, false, TrayAction::copyEnv};
    items << separator;
    items << TrayMenuItem{TrayItemKind::normal, m.exit(), false, false, TrayAction::exit};
    return items;
}

QString proxyEnvCommand(ProxyShell shell, qint64 port) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
    if (shell == ProxyShell::powerShell)
        return QStringLiteral("$env:all_proxy=\"%1\"").arg(address);
    return QStringLiteral("export all_proxy=\"%1\"").arg(address);
}

ProxyShell defaultProxyShell() {
    return ProxyShell::posix;
}

Tray::Tray(TrayFacility &facility, TrayHandlers handlers, QString iconPath)
    : facility_(facility), handlers_(std::move(handlers)), iconPath_(std::move(iconPath)) {}

void Tray::update(const TrayState &state) {
    // Recorded here and not in onTrayState, so a direct update also counts as the last state when
    // the next notification is compared.
    last_ = state;
    facility_.setIcon(iconPath_, QStringLiteral("Kerravo"));
    menu_ = buildTrayMenu(state);
    menuPort_ = state.port;
    facility_.setMenu(menu_, [this](int index) { choose(index); });
}

void Tray::onTrayState(const TrayState &state) {
    // Before the first update last_ is empty, so the first notification builds the menu whatever
    // it holds.
    if (last_ && *last_ == state)
        return;
    update(state);
}

void Tray::choose(int index) {
    if (index < 0 || index >= menu_.size())
        return;
    // A copy, because a handler may lead to update, which replaces menu_ while the item is still
    // in use.
    const TrayMenuItem item = menu_[index];
    auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (item.action) {
    case TrayAction::none:
        // Separators carry this action; returning here also skips afterAction, which is meant for
        // real items.
        return;
    case TrayAction::show:
        call(handlers_.show);
        break;
    case TrayAction::start:
        call(handlers_.toggleStart);
        break;
    case TrayAction::mode:
        if (handlers_.changeMode)
            handlers_.changeMode(item.mode);
        break;
    case TrayAction::tun:
        call(handlers_.toggleTun);
        break;
    case TrayAction::systemProxy:
        call(handlers_.toggleSystemProxy);
        break;
    case TrayAction::autoLaunch:
        call(handlers_.toggleAutoLaunch);
        break;
    case TrayAction::copyEnv: {
        // The port of the state this menu was built from.
        const QString command = proxyEnvCommand(defaultProxyShell(), menuPort_);
        if (auto *clipboard = QGuiApplication::clipboard())
            clipboard->setText(command);
        break;
    }
    case TrayAction::exit:
        call(handlers_.exit);
        break;
    }
    // Reached after each real action, even when the handler of that action is not set.
    call(handlers_.afterAction);
}

QtTrayFacility::QtTrayFacility() {
    // Leaves icon_ null when there is no tray; setIcon and setMenu test for that.
    if (!available())
        return;
    icon_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // onPrimaryClick is read at the click, so it may be set or changed after
                         // construction.
                         if (reason == QSystemTrayIcon::Trigger && onPrimaryClick)
                             onPrimaryClick();
                     });
}

QtTrayFacility::~QtTrayFacility() = default;

bool QtTrayFacility::available() const {
    // The cast fails for a missing application object and for one without widgets, and the tray is
    // then not queried at all.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayFacility::setIcon(const QString &iconPath, const QString &toolTip) {
    if (!icon_)
        return;
    icon_->setIcon(QIcon(iconPath));
    icon_->setToolTip(toolTip);
    icon_->show();
}

void QtTrayFacility::setMenu(const QList<TrayMenuItem> &items, std::function<void(int index)> chosen) {
    if (!icon_)
        return;
    auto menu = std::make_unique<QMenu>();
    // Counts separators too, so that i matches the position in the list the caller passed.
    for (int i = 0; i < items.size(); ++i) {
        const auto &item = items[i];
        if (item.kind == TrayItemKind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label);
        action->setCheckable(item.kind == TrayItemKind::checkbox);
        action->setChecked(item.checked);
        action->setEnabled(!item.disabled);
        // Queued: the action may rebuild this very menu.
        QObject::connect(action, &QAction::triggered, menu.get(), [chosen, i] {
            // Posted to the application object and not to the menu, so the call still arrives when
            // the menu is destroyed in between.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [chosen, i] { chosen(i); }, Qt::QueuedConnection);
        });
    }
    // The icon does not own its menu. It is switched to the new one first, since the assignment
    // below destroys the old one.
    icon_->setContextMenu(menu.get());
    menu_ = std::move(menu);
}

} // namespace kerravo
