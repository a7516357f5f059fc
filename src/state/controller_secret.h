#pragma once

// This install's secret of the core's external controller: dashboards present
// it, and the core opens no controller without it. It is kept like the other
// secrets, sealed by the platform's secret store.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

// The secret store's named values, as the platform layer gives them.
struct ControllerSecretAccess {
    std::function<QCoro::Task<std::optional<QString>>(QString key)> read;
    std::function<QCoro::Task<bool>(QString key, QString value)> write;
    // The home folder, where an earlier version kept the secret in a file.
    QString homeDir;
};

// The start-up sets it once the platform's secret store is open; tests set
// their own. Empty access: no secret can be kept.
void setControllerSecretAccess(ControllerSecretAccess access);

// The secret: the stored one, or a new one (32 random bytes as hex) stored
// first. A secret an earlier version kept in "controller.secret" is taken
// over (dashboards set up with it keep working) and that file removed. Empty
// when no store is set or it cannot keep the secret: the controller then stays
// closed.
QCoro::Task<QString> controllerSecret();

inline constexpr char controllerSecretKey[] = "controller_secret";

} // namespace kerravo
