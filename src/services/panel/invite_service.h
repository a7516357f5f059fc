#pragma once

// Invitation codes with their statistics, commission records, a new code,
// commission into the balance, a withdrawal, and the panel's user
// configuration (its withdrawal methods). Silent: results only.

#include "services/panel/panel_values.h"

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

class InviteService {
public:
    struct Options {
        AuthService *auth = nullptr;
    };

    explicit InviteService(Options options);

    // The invite answer's "data" (an object, or null), or nothing.
    QCoro::Task<std::optional<json>> fetchInviteCodes();
    // An object whose "data" holds the records, or nothing.
    QCoro::Task<std::optional<json>> fetchCommissionDetails(int current = 1, int pageSize = 10);
    QCoro::Task<bool> generateInviteCode();
    QCoro::Task<json> transferCommission(qint64 amountCents);
    QCoro::Task<json> withdrawCommission(QString account, qint64 amountCents, QString method);
    // The configuration object, or an empty object.
    QCoro::Task<json> fetchUserCommConfig();

private:
    Options options_;
};

} // namespace kerravo
