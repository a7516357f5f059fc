#pragma once

// Proxy groups and their members as the core reports them.

#include "models/record_base.h"

namespace kerravo {

// One member of a group: a node, or another group by name.
struct Proxy {
    QString name;
    QString type; // as the core names it
    std::optional<QString> now;

    KERRAVO_JSON_RECORD(Proxy);
    KERRAVO_SIMDJSON_READER(Proxy);
};

struct Group {
    GroupType type = GroupType::Selector;
    QList<Proxy> all;
    std::optional<QString> now;
    std::optional<bool> hidden;
    std::optional<QString> testUrl;
    QString icon;
    QString name;

    KERRAVO_JSON_RECORD(Group);
    KERRAVO_SIMDJSON_READER(Group);
};

} // namespace kerravo
