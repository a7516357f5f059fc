#pragma once

// What the account pages use of the rest of the application, each as one
// function: the panel address, the client configuration and its slogan, the
// remembered login, the guest configuration, the dialect, the reset order,
// the update check, the browser and the clipboard, and the sign-in state the
// pages read. `onPanel(parts, secrets)` wires them to the real services over
// the application's panel graph (account_services.cpp), and the window
// application installs them in `PageServices<AccountServices>`; tests
// override them with their own.

#include "models/enums.h"
#include "models/json.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "services/auth/auth_service.h"
#include "services/panel/network_error.h"
#include "services/panel/order_record.h"
#include "services/panel/panel_result.h"
#include "ui/pages/account/account_rules.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/page_services.h"
#include "ui/widgets/panel_parts.h"

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kerravo {

// The application's classes it names are declared in panel_parts.h.

struct AccountServices {
    // The sign-in state the pages read and drive.
    std::reference_wrapper<AccountSession> session;

    struct BaseUrl {
        QString url;                           // empty: none could be had
        std::optional<NetworkErrorInfo> error; // set when the look-up failed
        // The address answered the route test that picked it.
        bool tested = false;
    };
    Required<QCoro::Task<BaseUrl>()> getBaseUrl;
    // The address is given (KERRAVO_PANEL_URL): no list to fetch, no route to test.
    Required<bool()> baseUrlFixed;
    // Refreshes the panel's client configuration when its copy is stale;
    // never fails.
    Required<QCoro::Task<>(QString baseUrl)> refreshAppConfig;
    // The slogan: the configuration's description, else the default one.
    Required<QCoro::Task<QString>()> slogan;
    // The cached description; nothing when none. Throws when the store
    // cannot be read.
    Required<std::optional<QString>()> cachedSlogan;

    // The preferences store ("saved_email", "remember_me").
    Required<std::optional<QString>(QString key)> readString;
    Required<std::optional<bool>(QString key)> readBool;
    Required<void(QString key, QString value)> writeString;
    Required<void(QString key, bool value)> writeBool;
    Required<void(QString key)> remove;
    // The protected credential store ("saved_password").
    Required<QCoro::Task<std::optional<QString>>(QString key)> readSecret;
    Required<QCoro::Task<bool>(QString key, QString value)> writeSecret;
    Required<QCoro::Task<bool>(QString key)> removeSecret;

    // The panel's registration rules, read from its guest configuration in
    // the panel's dialect; the built-in e-mail domains when it names none or
    // cannot be read.
    Required<QCoro::Task<account::RegisterConfig>()> fetchRegisterConfig;
    Required<PanelType()> panelType;
    // The traffic-reset order of a plan, or the panel's refusal.
    Required<QCoro::Task<PanelResult<OrderRecord>>(qint64 planId)> createResetTrafficOrder;
    // The panel's release (none offered), or the failed check.
    Required<QCoro::Task<PanelResult<std::optional<account::UpdateInfo>>>()> checkForUpdate;
    Required<QString()> appVersion;
    // Hands an address to the system's browser; false when it cannot.
    Required<bool(QString url)> openUrl;
    Required<void(QString text)> copyText;
    // Makes the dashboard the current page of the home frame.
    Required<void()> showDashboard;
    // Opens a dialog document with its properties and waits for its result
    // (invalid when dismissed): the window's `Dialogs` in the application.
    DialogHook showDialog;
    // Stores an explicit light or dark theme.
    Required<void(bool dark)> setDarkTheme;
    Required<bool()> isDarkTheme;
    // A log line; empty: the application log.
    LogHook log;

    Clock *clock = nullptr; // null: the process-wide clock
    Clock &clockRef() const { return clock ? *clock : Clock::instance(); }
    AccountSession &sessionRef() const { return session.get(); }

    // The application's set over the panel graph's parts: their session,
    // auth service (the guest configuration), orders (the reset order) and
    // update check, and the secret store the remembered password is kept in.
    static AccountServices onPanel(const PanelParts &parts, SecretAccess secrets);
};

using AccountPageServices = PageServices<AccountServices>;

// The application's version as the start-up names it (the project's until
// it does).
QString applicationVersion();

// "欢迎您的到来！": the slogan nobody chose.
// not a catalogue text: the panel's stock slogan, which the login page never shows
inline const QString defaultSlogan = QStringLiteral("欢迎您的到来！");

} // namespace kerravo
