#pragma once

// Proxy groups and their members as the core reports them.

#include "models/record_base.h"

#include <memory>
#include <string_view>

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

    // A group of the core's "getProxies" report, whose "all" holds member
    // names: each member is read from its own entry in the report; names
    // without an entry are left out.
    static ReadResult<Group> fromProxiesReport(const json &entry, const json &report);
    class ReportIndex;
    static ReadResult<Group> fromSimdjsonProxiesReport(const simdjson::dom::element &entry,
                                                       const ReportIndex &report);
};

// The entries of a "getProxies" report by name: simdjson looks object keys
// up one by one, so the report is indexed once for all its groups.
class Group::ReportIndex {
public:
    explicit ReportIndex(const simdjson::dom::element &report);
    ~ReportIndex();
    ReportIndex(const ReportIndex &) = delete;
    ReportIndex &operator=(const ReportIndex &) = delete;
    // Nothing when the report has no entry of that name.
    const simdjson::dom::element *find(std::string_view name) const;

private:
    struct Entries;
    std::unique_ptr<Entries> entries_;
};

} // namespace kerravo
