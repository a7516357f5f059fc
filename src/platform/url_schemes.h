#pragma once

#include <QString>
#include <QStringList>

namespace kerravo {

// The URL schemes the client answers, registered in this order at every start.
inline QStringList appSchemes() {
    return {QStringLiteral("clash"), QStringLiteral("clashmeta"), QStringLiteral("pelvane")};
}

// The app links among a start's arguments (the desktop passes a link it opens
// with the client as an argument): those of the registered schemes.
QStringList appLinksFrom(const QStringList &arguments);

// Registers the client as the handler of its URL schemes for this user.
class ProtocolRegistrar {
public:
    virtual ~ProtocolRegistrar() = default;
    // True when every scheme was written.
    virtual bool registerSchemes(const QStringList &schemes) = 0;
};

// Start at login.
class AutoLaunch {
public:
    virtual ~AutoLaunch() = default;
    virtual bool isEnable() const = 0;
    virtual bool enable() = 0;
    virtual bool disable() = 0;
};

// Keeps the start-at-login entry in step with the setting: only a setting that
// differs from what is registered changes anything.
class AutoLaunchService {
public:
    explicit AutoLaunchService(AutoLaunch &facility) : facility_(facility) {}
    void updateStatus(bool enable);

private:
    AutoLaunch &facility_;
};

} // namespace kerravo
