#pragma once

// The rules of the account pages that need no screen: field checks, the
// reading of the panel's registration settings, message classification, the
// user card's figures, the daily traffic days and the version comparison.

#include "models/enums.h"
#include "models/json.h"
#include "services/panel/network_error.h"
#include "services/panel/traffic_log.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kerravo::account {

using LogLine = std::function<void(const QString &)>;

// ---- E-mail and password checks ------------------------------------------

// something@host.tld with a top-level part of two or more characters; the
// panel makes the real check.
bool isPlausibleEmail(const QString &text);
// Whether a panel's message reads as a success: no failure word in it, and a
// success word (failure words win when both are there).
bool classifyPanelMessage(const QString &text);

// The login form's validators: nothing when valid, else the field's message.
std::optional<QString> validateLoginEmail(const QString &text);
std::optional<QString> validateLoginPassword(const QString &text);

// The local part of a registration address: letters, digits, ".", "_", "-".
bool isValidLocalPart(const QString &trimmed);

struct RegisterForm {
    QString localPart;
    QString suffix;
    QString password;
    QString confirmPassword;
    QString inviteCode;
    QString emailCode;
    bool inviteCodeRequired = false;
    bool emailCodeRequired = false;
};

struct RegisterFieldErrors {
    QString localPart;
    QString suffix;
    QString password;
    QString confirmPassword;
    QString inviteCode;
    QString emailCode;
    bool valid() const {
        return localPart.isEmpty() && suffix.isEmpty() && password.isEmpty() && confirmPassword.isEmpty() &&
               inviteCode.isEmpty() && emailCode.isEmpty();
    }
    bool operator==(const RegisterFieldErrors &) const = default;
};

RegisterFieldErrors validateRegisterForm(const RegisterForm &form);

// ---- The panel's registration settings -----------------------------------

// Twelve public mail domains, offered when the panel names none.
const QStringList &defaultEmailSuffixes();

struct RegisterConfig {
    bool emailWhitelist = false;
    bool emailCodeRequired = false;
    bool inviteCodeRequired = false;
    std::optional<QString> termsUrl;
    QStringList suffixes; // never empty: the panel's or the built-in ones
    bool operator==(const RegisterConfig &) const = default;
};

// Reads the guest configuration; every key chain takes its first non-null
// value. `log` receives the "[REGISTER] ..." lines.
RegisterConfig readRegisterConfig(const json &config, PanelType panelType, const LogLine &log = {});

// The privacy document next to the terms: "/tos" replaced by "/privacy" in
// the address's path only; else "{scheme}://{host}/privacy"; else the terms
// address itself.
QString privacyPolicyUrl(const QString &termsUrl);

// ---- Messages --------------------------------------------------------------

// What a page shows of a panel's answer: a success that the panel only calls
// "success" in its own language reads in the user's language instead.
QString shownPanelMessage(const QString &text, bool success);

// ---- Start-up failures -----------------------------------------------------

struct StartupError {
    QString title;
    QString detail;
    bool blocked = false; // a blocking kind, logged apart
    bool operator==(const StartupError &) const = default;
};

StartupError startupErrorFor(const NetworkErrorInfo &info);

// ---- The user card ---------------------------------------------------------

// "512 B", "1.5 KB", "2.0 MB", "3.0 GB" (no TB step).
QString formatCardBytes(double bytes);

struct UserCard {
    bool signedIn = false;
    QString accountText; // the e-mail, or "Not Logged In"
    QString initial;     // the avatar's fallback letter
    double balanceCents = 0;
    double commissionCents = 0;
    double totalBytes = 0;
    double usedBytes = 0;
    double usageShare = 0; // percent
    qint64 planId = 0;
    QString planName;
    // No plan at all: the card says so on its own ("No Package").
    bool noPlan = false;
    qint64 resetPrice = 0;
    SubscriptionStatus status = SubscriptionStatus::none;
    bool showResetButton = false;

    QString planLine() const;
    QString balanceLine() const;
    QString trafficLine() const;
    double usageFraction() const;
    bool operator==(const UserCard &) const = default;
};

UserCard readUserCard(bool signedIn, const json &userInfo, const json &subscriptionInfo,
                      SubscriptionStatus status);
// The avatar's picture: the random-avatar service's "/acg/pp/" under the
// address stored at `avatarServiceKey` (an http(s) address with a host);
// empty without one, and the card shows the initial.
inline const QString avatarServiceKey = QStringLiteral("avatar_service_url");
QString avatarImageAddress(const std::optional<QString> &service);
// The card's log lines: ids, counts and status, never the records whole.
QStringList userCardLogLines(const UserCard &card, const json &subscriptionInfo);

// The status of a subscription: no plan -> none; "expired_at" in the past ->
// expired; traffic used up -> exhausted; else active.
SubscriptionStatus subscriptionStatusOf(const json &subscription, qint64 nowSecs);

// The tones the personal centre paints the card in, as `Theme.tone` names:
// the status badge (active the accent, expired danger, exhausted warning,
// none muted), the traffic line (warning from 80 % used) and the usage bar
// (warning from 80 %, danger from 90 %).
QString statusTone(SubscriptionStatus status);
QString trafficTone(double usageShare);
QString usageTone(double usageShare);

// ---- The daily traffic chart -----------------------------------------------

// "1000B", "1.50KB", "2.00MB", "3.00GB".
QString formatTrafficBytes(double bytes);

struct TrafficDay {
    QDate date;
    qint64 key = 0; // midnight of the date at UTC+8, Unix seconds
    QString label;  // "3/7"
    bool operator==(const TrafficDay &) const = default;
};

// The seven calendar days ending with `today`, oldest first.
QList<TrafficDay> trafficDays(const QDate &today);

struct DailyTrafficPoint {
    QString label;
    double value = 0;
    bool operator==(const DailyTrafficPoint &) const = default;
};

struct DailyTraffic {
    QList<DailyTrafficPoint> points;
    QString maxValue; // the largest day's amount, as written
    QString minValue; // the smallest day's above zero
    // The chart's labels, in the current language.
    QString maxText() const;
    QString minText() const;
    bool operator==(const DailyTraffic &) const = default;
};

// The chart of a traffic log (nothing: no log could be had).
DailyTraffic dailyTraffic(const std::optional<TrafficLog> &records, const QDate &today,
                          const LogLine &log = {});

// ---- Update check ----------------------------------------------------------

enum class VersionCompare { newer, same, older };
// `newer`: the server's version is newer than the running one.
VersionCompare compareVersions(const QString &current, const QString &server, const LogLine &log = {});
QString formatDateYmd(const QDate &date);

struct UpdateInfo {
    QString version;
    QString title;
    QString downloadUrl;
    qint64 checkedAtMs = 0;
    bool operator==(const UpdateInfo &) const = default;
};

// The message of the "new version" dialog. The panel gives no release date,
// so the day shown is named as the day of the check.
QString formatReleaseNotes(const UpdateInfo &info);

} // namespace kerravo::account
