#pragma once

// A proxy or rule provider of the active profile.

#include "models/profile.h"

namespace kerravo {

struct ExternalProvider {
    QString name;
    QString type;
    std::optional<QString> path;
    qint64 count = 0;
    // Read and written in the core's capitalised form ("Upload", …), so a
    // written provider reads back with its figures.
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool isUpdating = false;
    QString vehicleType;
    DateTime updateAt;

    KERRAVO_JSON_RECORD(ExternalProvider);
};

} // namespace kerravo
