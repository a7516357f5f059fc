#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QWindow;

namespace kerravo {

class PanelGraph;
class ProfileImporter;

// The logo of the tray and the window icon (assets/logo, in the UI
// module's resources).
inline const QString appLogoPath = QStringLiteral(":/kerravo/assets/logo/kerravo.svg");

// Everything the window's application runs on, brought up in order before
// the interface loads and torn down after it: loggers, the network worker,
// the timer tick, the global state with the stored configuration, the panel
// layer, the providers with their watchers and the controller, and the panel
// graph (the sign-in and its services).
class AppStartup {
public:
    AppStartup();
    ~AppStartup();
    AppStartup(const AppStartup &) = delete;
    AppStartup &operator=(const AppStartup &) = delete;

    // The steps before the interface; never fails.
    QCoro::Task<> beforeInterface();
    // How the user is asked (the window's dialogs); without it, nothing a
    // link brings is added.
    void setConfirm(std::function<QCoro::Task<bool>(QString title, QString text)> confirm);
    // The window the platform services show and hide.
    void setWindow(QWindow *window);
    // The profile importer the start-up made (the sign-in imports through it).
    ProfileImporter *importer() const;
    // The panel graph the start-up made over its providers, controller,
    // importer and core (the page families' services are built over it).
    PanelGraph &panel() const;
    // After the first frame: the controller's start-up sequence.
    QCoro::Task<> afterFirstFrame();

private:
    struct Parts;
    std::unique_ptr<Parts> d_;
};

} // namespace kerravo
