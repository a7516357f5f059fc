/*
 * Reads proxy groups out of the core's proxies report, where a group lists its members by name and
 * the members are entries of the same report. Both entry points, one for json and one for
 * simdjson, supply a name lookup to the shared readReportGroup, which reads the group's own fields
 * and then resolves the names. For simdjson, a ReportIndex must be built from the report first.
 */
#include "models/group.h"

#include "models/simdjson_view.h"

#include <unordered_map>

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(Proxy, field("name", &Proxy::name, record::required),
                      field("type", &Proxy::type, record::required), field("now", &Proxy::now));
KERRAVO_DEFINE_JSON_RECORD(Proxy)
KERRAVO_DEFINE_SIMDJSON_READER(Proxy)

KERRAVO_RECORD_FIELDS(Group, field("type", &Group::type, record::required), field("all", &Group::all),
                      field("now", &Group::now), field("hidden", &Group::hidden),
                      field("testUrl", &Group::testUrl), field("icon", &Group::icon),
                      field("name", &Group::name, record::required));
KERRAVO_DEFINE_JSON_RECORD(Group)
KERRAVO_DEFINE_SIMDJSON_READER(Group)

namespace {

// The group's entry without its "all", which the report holds as names.
template <typename V> class WithoutMembers : public V {
public:
    explicit WithoutMembers(const V &v) : V(v) {}
    std::optional<V> member(const char *key) const {
        // Reported as absent, because the field table would try to read the names as Proxy
        // objects. This shadows V's member, so it works only when called through the wrapper's
        // type.
        if (std::string_view(key) == "all")
            return std::nullopt;
        return V::member(key);
    }
};

template <typename V, typename Lookup>
ReadResult<Group> readReportGroup(const V &entry, const Lookup &lookUp) {
    try {
        Group group = record::readObject<Group>(WithoutMembers<V>(entry));
        // An absent or null list leaves the group without members.
        if (const auto names = entry.member("all"); names && !names->isNull()) {
            if (!names->isArray())
                record::failType("all", "an array", record::kindOf(*names));
            group.all.reserve(static_cast<qsizetype>(names->size()));
            names->forEachElement([&](const V &name) {
                if (!name.isString())
                    record::failType("all", "an array of texts", record::kindOf(name));
                // A name the report does not hold is skipped; the others keep their listed order.
                if (const auto member = lookUp(name.string()))
                    group.all.append(record::readObject<Proxy>(*member));
            });
        }
        return group;
    } catch (const record::ReadError &e) {
        // A fault in one member also ends here and fails the whole group.
        return ReadResult<Group>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace

ReadResult<Group> Group::fromProxiesReport(const json &entry, const json &report) {
    using V = record::JsonView<json>;
    return readReportGroup(V(entry), [&](std::string_view name) -> std::optional<V> {
        const auto it = report.find(name);
        return it == report.end() ? std::nullopt : std::optional<V>(V(*it));
    });
}

// Keys and elements point into the parsed simdjson document, which must outlive the index and not
// be parsed over.
struct Group::ReportIndex::Entries {
    std::unordered_map<std::string_view, simdjson::dom::element> byName;
};

Group::ReportIndex::ReportIndex(const simdjson::dom::element &report)
    : entries_(std::make_unique<Entries>()) {
    simdjson::dom::object object;
    // A report that is not an object leaves the index empty, so lookups find nothing.
    if (report.get_object().get(object) != simdjson::SUCCESS)
        return;
    entries_->byName.reserve(object.size());
    for (auto field : object)
        entries_->byName.emplace(field.key, field.value);
}

// Defined here because unique_ptr needs the complete Entries type to delete it.
Group::ReportIndex::~ReportIndex() = default;

// The pointer belongs to the index and is valid only as long as it; null means an unknown name.
const simdjson::dom::element *Group::ReportIndex::find(std::string_view name) const {
    const auto it = entries_->byName.find(name);
    return it == entries_->byName.end() ? nullptr : &it->second;
}

// One index serves all groups of a report and spares simdjson's linear key search for each member
// name.
ReadResult<Group> Group::fromSimdjsonProxiesReport(const simdjson::dom::element &entry,
                                                   const ReportIndex &report) {
    using V = record::SimdView;
    return readReportGroup(V(entry), [&](std::string_view name) -> std::optional<V> {
        const auto *found = report.find(name);
        return found ? std::optional<V>(V(*found)) : std::nullopt;
    });
}

} // namespace kerravo
