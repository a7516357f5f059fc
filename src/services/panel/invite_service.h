#pragma once

// Invitation codes with their statistics, commission records, a new code,
// commission into the balance, a withdrawal, and the panel's user
// configuration (its withdrawal methods). Silent: results only.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <QList>
#include <QStringList>

#include <memory>

namespace kerravo {

class AuthService;

struct InviteCode {
    QString code;
    qint64 pv = 0;
    bool status = false;
    bool operator==(const InviteCode &) const = default;
    static InviteCode fromJson(const json &object);
};

struct CommissionRecord {
    QString tradeNo;
    qint64 orderAmount = 0; // cents
    qint64 getAmount = 0;   // cents
    qint64 createdAt = 0;   // seconds since the epoch
    bool operator==(const CommissionRecord &) const = default;
    static CommissionRecord fromJson(const json &object);
};

// The five numbers of the invite answer's "stat" (0 for each one missing).
struct InviteStats {
    qint64 pending = 0;
    qint64 totalCommission = 0;
    qint64 pendingCommission = 0;
    qint64 commissionRate = 0;
    qint64 availableCommission = 0;
    bool operator==(const InviteStats &) const = default;
    static InviteStats fromJson(const json &stat);
};

// The invite answer's "data": the user's codes and the five figures. Read
// strictly: "codes" must be a list of objects and every figure present a
// number (a null figure reads as 0); the refusal names what did not read.
struct InviteOverview {
    QList<InviteCode> codes;
    InviteStats stats;
    bool operator==(const InviteOverview &) const = default;
    static PanelResult<InviteOverview> read(const json &data);
};

// One page of commission records ("data", objects only) and the panel's
// "total" (0 when it is no number); none when "data" is absent or no list.
struct CommissionPage {
    QList<CommissionRecord> records;
    qint64 total = 0;
    bool operator==(const CommissionPage &) const = default;
    // At most `limit` records (the page size asked for).
    static std::optional<CommissionPage> read(const json &answer, std::size_t limit = panelListCap);
};

// The ids of the panel's "withdraw_methods" list (texts, or objects by their
// "id", "method" or "key"); none when an entry cannot be read.
std::optional<QStringList> withdrawMethodIds(const json &list);

// What the panel's user configuration says of withdrawals.
struct CommissionConfig {
    // The methods it lists; empty when it lists none or they do not read
    // (`methodsUnreadable`).
    QStringList withdrawMethods;
    bool methodsUnreadable = false;
    // "commission_withdraw_limit", else "withdraw_limit", as yuan text.
    std::optional<QString> withdrawLimit;
    // The configuration's keys, for the log.
    QString keys;
    static CommissionConfig fromJson(const json &config);
};

class InviteService {
public:
    struct Options {
        AuthService *auth = nullptr;
    };

    explicit InviteService(Options options);

    // The codes and figures (a null "data" reads as none of either). A
    // refusal without a text: the panel gave no readable answer.
    QCoro::Task<PanelResult<InviteOverview>> fetchInviteCodes();
    QCoro::Task<PanelResult<CommissionPage>> fetchCommissionDetails(int current = 1, int pageSize = 10);
    // A new code made, or the refusal with the panel's reason when it gave one.
    QCoro::Task<PanelResult<>> generateInviteCode();
    // The text to show for a done transfer or withdrawal request.
    QCoro::Task<PanelResult<QString>> transferCommission(qint64 amountCents);
    QCoro::Task<PanelResult<QString>> withdrawCommission(QString account, qint64 amountCents, QString method);
    // The withdrawal settings, or the failure with the panel's reason when it
    // gave one.
    QCoro::Task<PanelResult<CommissionConfig>> fetchUserCommConfig();

private:
    Options options_;
};

} // namespace kerravo
