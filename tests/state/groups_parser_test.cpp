/*
 * Checks how parseGroups turns a JSON report of proxies into an ordered list of groups, with
 * GLOBAL first and the groups it lists after it. The helpers build report entries and reduce
 * results to names, so that expectations compare order as well as content. GroupsInputs supplies
 * what the report lacks: the sort type, the chosen members and the delay tables, which are keyed
 * by test address. The last test fills such a table from JSON answers through Delay::fromJson and
 * withDelay before parsing.
 */
#include "state/groups_parser.h"
#include "state/providers/selected_proxy.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kerravo;

namespace {

// Stands for a plain proxy. Its type is what keeps it from being a group: an entry of type
// Fallback without an "all" list still counts as one below.
json node(const char *name) {
    return json{{"name", name}, {"type", "Shadowsocks"}};
}

json group(const char *name, const char *type, std::vector<std::string> all, const char *now = "",
           const char *testUrl = nullptr) {
    json g{{"name", name}, {"type", type}, {"all", all}, {"now", now}};
    // Without an address the key is left out altogether, not written as null.
    if (testUrl)
        g["testUrl"] = testUrl;
    return g;
}

QStringList groupNames(const QList<Group> &groups) {
    QStringList names;
    for (const Group &g : groups)
        names << g.name;
    return names;
}

QStringList memberNames(const Group &g) {
    QStringList names;
    for (const Proxy &p : g.all)
        names << p.name;
    return names;
}

} // namespace

TEST(GroupsParser, GroupsFollowTheGlobalSelectorsOrderAndSkipWhatItDoesNotList) {
    // B before A in GLOBAL's list; Inner is only a member of A; "a" is a
    // plain proxy in GLOBAL's list; "ghost" has no entry.
    json report{{"A", group("A", "Selector", {"Inner", "a", "ghost"})},
                {"B", group("B", "URLTest", {"a"})},
                {"Inner", group("Inner", "Selector", {"a"})},
                {"NoAll", json{{"name", "NoAll"}, {"type", "Fallback"}}},
                {"a", node("a")},
                {"GLOBAL", group("GLOBAL", "Selector", {"B", "a", "A", "NoAll", "ghost"})}};
    // GLOBAL lists B, a, A, NoAll and ghost. Dropping the plain proxy and the name without an
    // entry leaves B, A and NoAll behind GLOBAL itself.
    const QList<Group> groups = parseGroups(report, {});
    EXPECT_EQ(groupNames(groups), (QStringList{"GLOBAL", "B", "A", "NoAll"}));
    // Inner stays a member of A although it gets no place of its own in the result; ghost is
    // dropped here too.
    EXPECT_EQ(memberNames(groups[2]), (QStringList{"Inner", "a"}));
    EXPECT_TRUE(groups[3].all.isEmpty());
    EXPECT_EQ(groups[1].type, GroupType::URLTest);
}

TEST(GroupsParser, EmptyReportGivesNoGroupsAndAReportWithoutGlobalFails) {
    // An empty object and a null value both count as nothing to show, not as errors.
    EXPECT_TRUE(parseGroups(json::object(), {}).isEmpty());
    EXPECT_TRUE(parseGroups(json(), {}).isEmpty());
    EXPECT_THROW(parseGroups(json{{"a", node("a")}}, {}), std::runtime_error);
    // GLOBAL must have an "all" list, since the order of the groups comes from it. Another group
    // may lack one and is then just empty.
    EXPECT_THROW(parseGroups(json{{"GLOBAL", json{{"name", "GLOBAL"}, {"type", "Selector"}}}}, {}),
                 std::runtime_error);
    // Hostile shapes fail the parse instead of being trusted.
    json odd{{"GLOBAL", group("GLOBAL", "Selector", {})}, {"x", 5}};
    odd["GLOBAL"]["all"] = json::array({1, nullptr, "x"});
    EXPECT_THROW(parseGroups(odd, {}), std::runtime_error);
    // GLOBAL naming itself must not appear twice. The malformed entry "x" is still in the report,
    // but no list names it now, so the parse succeeds.
    odd["GLOBAL"]["all"] = json::array({"GLOBAL"});
    EXPECT_EQ(groupNames(parseGroups(odd, {})), (QStringList{"GLOBAL"}));
}

TEST(GroupsParser, MembersSortByNameOrByTheDelayOfWhatTheyReallyUse) {
    json report{{"GLOBAL", group("GLOBAL", "Selector", {"P", "Q"})},
                {"P", group("P", "Selector", {"d120", "d0", "dfail", "d80", "b", "Q"})},
                {"Q", group("Q", "URLTest", {"d80", "d0"}, "", "http://q.test/")},
                {"d120", node("d120")},
                {"d0", node("d0")},
                {"dfail", node("dfail")},
                {"d80", node("d80")},
                {"b", node("b")}};
    GroupsInputs in;
    in.testUrl = "http://default.test/";
    // Three kinds of value matter to the sort: positive delays, 0 and -1. Node b has no entry at
    // all.
    in.delayMap["http://default.test/"] = {{"d120", 120}, {"d0", 0}, {"dfail", -1}, {"d80", 80}};
    // Q's own test address measures its choice d80 at 30: Q sorts by that.
    in.delayMap["http://q.test/"] = {{"d80", 30}};
    // Q's "now" is empty, so its choice comes from here. It leads to d80, whose delay is then read
    // from the table of Q's own address.
    in.selectedMap = {{"Q", "d80"}};

    in.sortType = ProxiesSortType::delay;
    // Index 1 is P, as GLOBAL takes index 0. Measured delays come first in rising order (30, 80,
    // 120), then d0 with 0 and b without an entry, and the failure last.
    EXPECT_EQ(memberNames(parseGroups(report, in)[1]), (QStringList{"Q", "d80", "d120", "d0", "b", "dfail"}));

    in.sortType = ProxiesSortType::name;
    // Names compare character by character: capital Q precedes the small letters, and d120
    // precedes d80 because 1 is less than 8.
    EXPECT_EQ(memberNames(parseGroups(report, in)[1]), (QStringList{"Q", "b", "d0", "d120", "d80", "dfail"}));

    in.sortType = ProxiesSortType::none;
    EXPECT_EQ(memberNames(parseGroups(report, in)[1]), (QStringList{"d120", "d0", "dfail", "d80", "b", "Q"}));
}

// Every failed test is -1 in the table whatever its kind, so sorting by delay
// keeps failed nodes in the core's order; the kind stays beside the value.
TEST(GroupsParser, FailedNodesOfEveryKindKeepTheirOrderUnderTheDelaySort) {
    json report{{"GLOBAL", group("GLOBAL", "Selector", {"P"})},
                {"P", group("P", "Selector", {"timeout", "gone", "refused", "silent", "fast"})}};
    for (const char *name : {"timeout", "gone", "refused", "silent", "fast"})
        report[name] = node(name);
    GroupsInputs in;
    in.testUrl = "http://default.test/";
    in.sortType = ProxiesSortType::delay;
    const char *answers[] = {
        R"({"name": "timeout", "url": "http://default.test/", "value": -1, "failure": "timeout"})",
        R"({"name": "gone", "url": "http://default.test/", "value": -1, "failure": "host-not-found"})",
        R"({"name": "refused", "url": "http://default.test/", "value": -1, "failure": "error"})",
        R"({"name": "silent", "url": "http://default.test/", "value": -1})",
        R"({"name": "fast", "url": "http://default.test/", "value": 90})",
    };
    for (const char *answer : answers) {
        const auto delay = Delay::fromJson(json::parse(answer));
        ASSERT_TRUE(delay) << answer;
        // withDelay returns an optional new table instead of changing the one passed in; value_or
        // keeps the current table when it returns nothing.
        in.delayMap = withDelay(in.delayMap, *delay).value_or(in.delayMap);
    }
    const QMap<QString, DelayEntry> &table = in.delayMap["http://default.test/"];
    EXPECT_EQ(table.value("gone"), DelayEntry(-1, "host-not-found"));
    EXPECT_EQ(table.value("refused"), DelayEntry(-1, "error"));
    EXPECT_EQ(table.value("silent"), DelayEntry(-1));
    // The table is a QMap, which iterates by key and would give gone, refused, silent, timeout.
    // The expected order can only come from P's member list, so equal values must not be reordered
    // by the sort.
    EXPECT_EQ(memberNames(parseGroups(report, in)[1]),
              (QStringList{"fast", "timeout", "gone", "refused", "silent"}));
    // A node that failed and then passed loses its failure.
    const auto passed =
        Delay::fromJson(json::parse(R"({"name": "gone", "url": "http://default.test/", "value": 40})"));
    in.delayMap = withDelay(in.delayMap, *passed).value_or(in.delayMap);
    // Looked up afresh because the assignment above replaced the map that the reference named
    // table pointed into.
    EXPECT_EQ(in.delayMap["http://default.test/"].value("gone"), DelayEntry(40));
}
