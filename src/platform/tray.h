#pragma once

#include "models/enums.h"
#include "models/view_states.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;
class QMenu;

namespace kerravo {

// One entry of the tray's context menu.
enum class TrayItemKind { normal, checkbox, separator };
enum class TrayAction { none, show, start, mode, tun, systemProxy, autoLaunch, copyEnv, exit };

struct TrayMenuItem {
    TrayItemKind kind = TrayItemKind::normal;
    QString label;
    bool checked = false;
    bool disabled = false;
    TrayAction action = TrayAction::none;
    Mode mode = Mode::rule; // for TrayAction::mode
    bool operator==(const TrayMenuItem &) const = default;
};

// The menu for a tray state, labels in the current locale: Show, Start/Stop,
// the three modes, TUN and System proxy while the core runs, Auto launch, the
// copied proxy command, Exit.
QList<TrayMenuItem> buildTrayMenu(const TrayState &state);

// The command that points a shell at the local proxy.
enum class ProxyShell { powerShell, posix };
QString proxyEnvCommand(ProxyShell shell, qint64 port);
// The shell of this system's terminals.
ProxyShell defaultProxyShell();

// The platform's tray icon.
class TrayFacility {
public:
    virtual ~TrayFacility() = default;
    virtual bool available() const = 0;
    virtual void setIcon(const QString &iconPath, const QString &toolTip) = 0;
    // Replaces the context menu; `chosen` gets the index of the chosen item.
    virtual void setMenu(const QList<TrayMenuItem> &items, std::function<void(int index)> chosen) = 0;
    // A primary click on the icon.
    std::function<void()> onPrimaryClick;
};

// What the menu's items do (the application controller's operations).
struct TrayHandlers {
    std::function<void()> show;
    std::function<void()> toggleStart;
    std::function<void(Mode)> changeMode;
    std::function<void()> toggleTun;
    std::function<void()> toggleSystemProxy;
    std::function<void()> toggleAutoLaunch;
    std::function<void()> exit;
    // After every chosen item: the window's rendering resumes at once and its
    // pause is scheduled again.
    std::function<void()> afterAction;
};

// The tray: the menu rebuilt from the whole state on every change.
class Tray {
public:
    Tray(TrayFacility &facility, TrayHandlers handlers, QString iconPath);

    // Rebuilds icon, tool tip and menu.
    void update(const TrayState &state);
    // The tray manager's notification: a state equal to the last one rebuilds nothing.
    void onTrayState(const TrayState &state);
    // Runs the action of an item of the current menu.
    void choose(int index);
    const QList<TrayMenuItem> &menu() const { return menu_; }

private:
    TrayFacility &facility_;
    TrayHandlers handlers_;
    QString iconPath_;
    std::optional<TrayState> last_;
    QList<TrayMenuItem> menu_;
    qint64 menuPort_ = 0;
};

// The backend on QSystemTrayIcon; it needs a QApplication (widgets) and a
// tray on the desktop, and says it is unavailable otherwise.
class QtTrayFacility : public TrayFacility {
public:
    QtTrayFacility();
    ~QtTrayFacility() override;
    bool available() const override;
    void setIcon(const QString &iconPath, const QString &toolTip) override;
    void setMenu(const QList<TrayMenuItem> &items, std::function<void(int index)> chosen) override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
};

} // namespace kerravo
