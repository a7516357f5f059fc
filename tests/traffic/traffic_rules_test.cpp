/*
 * Checks the functions behind the traffic pages, which turn plain values into texts, heights,
 * filtered lists and list changes, without building a page. The cases are mostly small tables or
 * lists chosen so that one value sits on each side of a limit. Tests on translated texts use the
 * English fixture, which loads the language before each of them. Times handed to the code are
 * microseconds since the epoch, except where a QDateTime is built from milliseconds.
 */
#include "l10n/message_lookup.h"
#include "ui/pages/traffic/list_diff.h"
#include "ui/pages/traffic/traffic_rules.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// The unit is the microsecond, so a second is 1,000,000 and a day 86,400,000,000, which needs 64
// bits.
constexpr qint64 second = 1'000'000;
constexpr qint64 minute = 60 * second;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;

// Loads the language anew for each test, so a test that switches it cannot disturb the next one
// using this fixture.
struct English : ::testing::Test {
    void SetUp() override { MessageLookup().load(QStringLiteral("en")); }
};

// Every field that the filter and the row texts look at can be set here; the port is always 443.
TrackerInfo tracker(const QString &id, const QString &network, const QString &host, const QString &ip,
                    const QString &process, QStringList chains) {
    TrackerInfo t;
    t.id = id;
    t.metadata.network = network;
    t.metadata.host = host;
    t.metadata.destinationIP = ip;
    t.metadata.destinationPort = QStringLiteral("443");
    t.metadata.process = process;
    t.chains = std::move(chains);
    return t;
}

// Keeps the order of the list, so the comparisons also show that filtering does not reorder.
QStringList idsOf(const QList<TrackerInfo> &list) {
    QStringList ids;
    for (const auto &t : list)
        ids << t.id;
    return ids;
}

} // namespace

TEST_F(English, ElapsedTimeTextsCountWholeUnitsInTheRightNumber) {
    const qint64 now = 1767225600LL * second;
    struct Case {
        qint64 elapsed;
        const char *expected;
    };
    // Units are cut, not rounded: 5 minutes 59 seconds is still 5 minutes. A month counts as 30
    // days and a year as 365, so 45 days give 1 month and 800 days 2 years.
    for (const Case &c : {Case{59 * second, "Just now"}, Case{61 * second, "1 Minute Ago"},
                          Case{5 * minute + 59 * second, "5 Minutes Ago"}, Case{61 * minute, "1 Hour Ago"},
                          Case{3 * day, "3 Days Ago"}, Case{45 * day, "1 Month Ago"},
                          Case{400 * day, "1 Year Ago"}, Case{800 * day, "2 Years Ago"}}) {
        EXPECT_EQ(timeAgoText(now, now - c.elapsed), c.expected) << c.elapsed;
        EXPECT_EQ(lastUpdatedText(now, now - c.elapsed), c.expected) << c.elapsed;
    }
    // 29 days is still days, 364 still months.
    EXPECT_EQ(timeAgoText(now, now - 29 * day), "29 Days Ago");
    // 364 divided by 30 is a little over 12, so the text reaches 12 months before the year begins
    // at 365 days.
    EXPECT_EQ(lastUpdatedText(now, now - 364 * day), "12 Months Ago");
}

TEST_F(English, TrackerFilterTrimsTheQueryExceptForTheDestinationAddressAndNeedsEveryKeyword) {
    // The text "10.0" sits in a different field each time: the address of "a", the host of "b",
    // the process of "c", and nowhere in "d".
    const QList<TrackerInfo> list{
        tracker("a", "tcp", "", "10.0.0.1", "", {"node-1", "Proxy"}),
        tracker("b", "tcp", "h10.0.example", "1.1.1.1", "", {"node-2", "Proxy"}),
        tracker("c", "udp", "", "8.8.8.8", "app10.0", {"DIRECT"}),
        tracker("d", "tcp", "example.com", "2.2.2.2", "curl", {"node-1", "Auto"}),
    };
    // The query with blanks around it: host and process match the trimmed
    // text, the destination address only the untrimmed one.
    EXPECT_EQ(idsOf(filterTrackers(list, {{}, QStringLiteral(" 10.0 ")})), (QStringList{"b", "c"}));
    // Without blanks the address of "a" matches too, which is the whole difference from the case
    // above.
    EXPECT_EQ(idsOf(filterTrackers(list, {{}, QStringLiteral("10.0")})), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(idsOf(filterTrackers(list, {{}, QStringLiteral("UDP")})), (QStringList{"c"}));
    // Chains joined without separator.
    EXPECT_EQ(idsOf(filterTrackers(list, {{}, QStringLiteral("1auto")})), (QStringList{"d"}));
    // Keywords: exact chain or process names, all of them.
    EXPECT_EQ(idsOf(filterTrackers(list, {{"node-1"}, {}})), (QStringList{"a", "d"}));
    // "d" has node-1 but not Proxy and "b" has Proxy but not node-1, so "a" alone holds both.
    EXPECT_EQ(idsOf(filterTrackers(list, {{"node-1", "Proxy"}, {}})), (QStringList{"a"}));
    EXPECT_EQ(idsOf(filterTrackers(list, {{"curl"}, {}})), (QStringList{"d"}));
    // Part of a name is not enough for a keyword, whereas the query would find it.
    EXPECT_TRUE(filterTrackers(list, {{"node"}, {}}).isEmpty());
    EXPECT_EQ(idsOf(filterTrackers(list, {})), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(English, ConnectionRowTextsLeaveOutWhatIsMissing) {
    TrackerInfo t = tracker("a", "tcp", "", "1.2.3.4", "", {});
    t.upload = 1536;
    t.download = 3 * 1024 * 1024;
    EXPECT_EQ(trackerAddressLine(t), "tcp://1.2.3.4:443");
    // 1536 / 1024 gives 1.5, and exactly 3 MB is written without a decimal. With no process the
    // line starts at the traffic.
    EXPECT_EQ(trackerSourceLine(t), "1.5KB ↑ 3MB ↓");
    t.metadata.host = "example.com";
    t.metadata.process = " curl ";
    t.metadata.uid = 1000;
    EXPECT_EQ(trackerAddressLine(t), "tcp://example.com/1.2.3.4:443");
    // The blanks around the process name are dropped, and the uid follows in brackets.
    EXPECT_EQ(trackerSourceLine(t), "curl (1000) · 1.5KB ↑ 3MB ↓");
    t.metadata.destinationIP.clear();
    // Without an address the host takes its place before the port, with no slash left over.
    EXPECT_EQ(trackerAddressLine(t), "tcp://example.com:443");

    const TrafficTextHeights h{16, 20, 24, 16};
    EXPECT_EQ(connectionItemHeight(h), 20 + 8 + 8 + 24 + 36 + 32);
    // Two payload lines, the gap, the chip row, the padding: eight entries
    // to an 800-pixel window rather than five.
    EXPECT_EQ(logItemHeight(h), 2 * 24 + 4 + 32 + 8);
    // The last text height grows from 16 to 20, and the chip row with it from 32 to 36. The entry
    // is then 96 high instead of 92.
    EXPECT_EQ(logItemHeight(TrafficTextHeights{16, 20, 24, 20}), 2 * 24 + 4 + 36 + 8);
}

TEST_F(English, ConnectionDetailRowsFollowWhatTheConnectionKnows) {
    auto keys = [](const QList<DetailRow> &rows) {
        QStringList out;
        for (const auto &r : rows)
            out << r.key;
        return out;
    };
    // A UDP request without host and process.
    TrackerInfo udp = tracker("u", "udp", "", "8.8.8.8", "", {"DIRECT"});
    // Cleared so that the destination row has to do without a port and its colon.
    udp.metadata.destinationPort.clear();
    udp.metadata.sourceIP = "192.0.2.1";
    udp.metadata.sourcePort = "5353";
    udp.rule = "Match";
    // The parse result is an optional and is dereferenced directly, so the text must be valid. Its
    // milliseconds do not appear in the row.
    udp.start = *DateTime::parseIso("2025-10-13T09:05:00.123");
    const auto rows = connectionDetailRows(udp);
    // Compares the exact order too, because the checks below pick rows by index.
    EXPECT_EQ(keys(rows), (QStringList{"creationTime", "networkType", "rule", "source", "destination",
                                       "upload", "download", "proxyChains"}));
    EXPECT_EQ(rows[0].value, "2025-10-13 09:05:00");
    EXPECT_EQ(rows[2].value, "Match"); // no payload: the rule alone
    EXPECT_EQ(rows[3].value, "192.0.2.1:5353");
    EXPECT_EQ(rows[4].value, "8.8.8.8"); // no port: the bare address
    EXPECT_TRUE(rows.last().chains);

    TrackerInfo full = udp;
    full.metadata.uid = 1000;
    full.rulePayload = "example.com";
    full.metadata.dnsMode = DnsMode::fakeIp;
    full.metadata.specialRules = "r";
    const auto more = connectionDetailRows(full);
    EXPECT_EQ(more[1].key, "process");
    // With a uid but no process name the row holds the bracketed uid alone.
    EXPECT_EQ(more[1].value, "(1000)");
    // The process row now stands at index 1 and moves the rule from index 2 to 3.
    EXPECT_EQ(more[3].value, "Match(example.com)");
    // Found by key, because the position depends on which optional rows are present.
    const auto special =
        std::find_if(more.begin(), more.end(), [](const DetailRow &r) { return r.key == "specialRules"; });
    ASSERT_NE(special, more.end());
    EXPECT_EQ(special->label, "special rules");
    const auto dns =
        std::find_if(more.begin(), more.end(), [](const DetailRow &r) { return r.key == "dnsMode"; });
    ASSERT_NE(dns, more.end());
    EXPECT_EQ(dns->value, "fakeIp");
}

TEST_F(English, LogFilterTakesLevelKeywordsAndSearchesPayloadOrLevel) {
    const QList<Log> logs{{LogLevel::error, "dial failed", "t1"},
                          {LogLevel::warning, "slow answer", "t2"},
                          {LogLevel::info, "Connected WARN-free", "t3"},
                          {LogLevel::error, "Timeout", "t4"}};
    auto payloads = [](const QList<Log> &list) {
        QStringList out;
        for (const auto &l : list)
            out << l.payload;
        return out;
    };
    EXPECT_EQ(payloads(filterLogs(logs, {{"error"}, {}})), (QStringList{"dial failed", "Timeout"}));
    // Every keyword has to equal the level of the line, and a line has just one level.
    EXPECT_TRUE(filterLogs(logs, {{"error", "info"}, {}}).isEmpty());
    // "warn" finds the warning line by its level and the info line by its payload.
    EXPECT_EQ(payloads(filterLogs(logs, {{}, "warn"})), (QStringList{"slow answer", "Connected WARN-free"}));
    // Keyword and query must both hold: "dial failed" is an error too, but does not contain "time"
    // in any case.
    EXPECT_EQ(payloads(filterLogs(logs, {{"error"}, "TIME"})), (QStringList{"Timeout"}));
    EXPECT_EQ(filterLogs(logs, {}).size(), 4);
    EXPECT_EQ(logLevelColor(LogLevel::warning), QColor::fromRgba(0xFFFF950D));
    // An empty optional means that the level has no colour of its own.
    EXPECT_FALSE(logLevelColor(LogLevel::info).has_value());
}

TEST_F(English, LogExportHoldsEveryLineRedactedAndIsNamedByTheDay) {
    const QList<Log> logs{{LogLevel::info,
                           "GET https://panel.example/api/v1/client/subscribe?token=abc123secret",
                           "2025-10-13 09:05:00"},
                          {LogLevel::warning, "plain", "2025-10-13 09:05:01"}};
    const QString text = logsExportText(logs);
    EXPECT_FALSE(text.contains("abc123secret")) << text.toStdString();
    const QStringList lines = text.split('\n');
    // Exactly two pieces also show that no line break follows the last entry. The check stops the
    // test before an index could run past the end.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "Log(logLevel: LogLevel.warning, payload: plain, dateTime: 2025-10-13 09:05:01)");
    EXPECT_TRUE(lines[0].startsWith("Log(logLevel: LogLevel.info, payload: GET https://panel.example"));
    EXPECT_EQ(logsExportText({}), "");
    // One second before midnight the name still carries the same day.
    EXPECT_EQ(logsExportFileName(QDateTime(QDate(2025, 10, 13), QTime(23, 59, 59))),
              "Kerravo_2025-10-13.log");
}

TEST_F(English, DiagnosticTextSearchCountsAndSizes) {
    const QString full = "[report]\nFirst line\nsecond LINE\nthird";
    // Whole lines are kept, compared without regard to case and joined again by line breaks. The
    // heading and "third" do not contain the query and drop out.
    EXPECT_EQ(diagnosticSearch(full, "line"), "First line\nsecond LINE");
    EXPECT_EQ(diagnosticSearch(full, ""), full);
    const QString none = diagnosticSearch(full, "absent");
    EXPECT_EQ(none, "");
    EXPECT_EQ(diagnosticLineCount(none), 1);
    EXPECT_EQ(diagnosticSizeText(none.size()), "0 B");
    EXPECT_EQ(diagnosticSizeText(1023), "1023 B");
    EXPECT_EQ(diagnosticSizeText(1024), "1.0 KB");
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and rounds up to 1024.0.
    EXPECT_EQ(diagnosticSizeText(1048575), "1024.0 KB");
    EXPECT_EQ(diagnosticSizeText(1048576), "1.0 MB");
}

TEST_F(English, DiagnosticShareTextsAreRedactedAndTheShortOneStopsAtAHundred) {
    QList<DiagnosticLogEntry> entries;
    // 120 entries, one second apart, so that the short text has to leave out the last twenty.
    for (int i = 0; i < 120; ++i)
        entries.append({1767225600LL * second + i * second,
                        "Tag",
                        QString("entry %1").arg(i),
                        DiagnosticLogLevel::warning,
                        {}});
    // Put into the first entry, which falls within the first hundred, so the redaction is tested
    // in the short text as well as in the full one.
    entries[0].message = "Authorization: Bearer abcdefsecrettoken";
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1767225600LL * 1000);
    const QString shortText = diagnosticShareText(entries, now);
    // The heading counts all 120 entries although only the first hundred follow.
    EXPECT_TRUE(shortText.contains("120 log entries\n"));
    // Counting starts at 0, so entry 99 is the hundredth and last one. The short text gives the
    // level as a letter, the full one as a word.
    EXPECT_TRUE(shortText.contains("] W Tag: entry 99\n"));
    EXPECT_FALSE(shortText.contains("entry 100"));
    EXPECT_FALSE(shortText.contains("abcdefsecrettoken"));
    const QString fullText = diagnosticFullLogText(entries, now);
    EXPECT_TRUE(fullText.startsWith("=== Diagnostic Log ===\nExport time: "));
    EXPECT_TRUE(fullText.contains("Log entries: 120\n\n["));
    EXPECT_TRUE(fullText.contains("] [WARNING] Tag: entry 119\n"));
    EXPECT_FALSE(fullText.contains("abcdefsecrettoken"));
    // The headings read in the window's language.
    MessageLookup().load(QStringLiteral("zh_CN"));
    EXPECT_TRUE(diagnosticShareText(entries, now).contains("共 120 条日志\n"));
    EXPECT_TRUE(diagnosticFullLogText(entries, now).startsWith("=== 诊断日志 ===\n导出时间: "));
    // The loaded language outlasts the temporary lookup object, so it is set back for tests that
    // do not load one themselves.
    MessageLookup().load(QStringLiteral("en"));
}

TEST(GeoUrls, AddressesNeedALowerCaseSchemeAndAHostAndUnencryptedOnesAreFlagged) {
    struct Case {
        const char *url;
        bool accepted;
        bool warned;
    };
    // Acceptance and warning are separate answers: plain http and ftp are accepted but flagged,
    // while a refused address gets the error without a warning.
    for (const Case &c :
         {Case{"https://example.com/geoip.dat", true, false},
          Case{"http://example.com/geoip.dat", true, true},
          Case{"ftp://mirror.example/geo/GEOIP.dat", true, true},
          Case{"HTTPS://example.com/geoip.dat", false, false}, Case{"https://", false, false},
          Case{"https:///geoip.dat", false, false}, Case{"https://exa mple.com/x", false, false},
          Case{"file:///etc/passwd", false, false}, Case{"javascript:alert(1)//https://x", false, false},
          Case{" https://example.com", false, false}}) {
        EXPECT_EQ(geoUrlError(c.url).isEmpty(), c.accepted) << c.url;
        EXPECT_EQ(!geoUrlWarning(c.url).isEmpty(), c.warned) << c.url;
    }
    EXPECT_EQ(geoUrlError("HTTP://x.example/"), "Invalid url");
    // Matches the four rows of the resources page.
    EXPECT_EQ(geoItems().size(), 4);
    EXPECT_EQ(geoItems()[2].fileName, "GEOIP.metadb");
}

TEST(ListDiff, ABufferThatDroppedOldAndAddedNewRowsIsASlide) {
    auto same = [](int a, int b) { return a == b; };
    struct Case {
        QList<int> before, after;
        std::optional<std::pair<qsizetype, qsizetype>> expected;
    };
    // The result is the smallest number of rows dropped at the front that leaves the rest as the
    // start of the new list. For {1, 1, 2} to {1, 2, 9}, dropping none fails at the second entry;
    // dropping one leaves {1, 2}, so one row is appended. {1, 2, 3} to {1, 3} has no such overlap
    // and gives nullopt, although an empty list on either side does count as a slide.
    for (const Case &c : {Case{{}, {1, 2}, std::pair<qsizetype, qsizetype>{0, 2}},
                          Case{{1, 2, 3}, {1, 2, 3, 4}, std::pair<qsizetype, qsizetype>{0, 1}},
                          Case{{1, 2, 3}, {2, 3, 4, 5}, std::pair<qsizetype, qsizetype>{1, 2}},
                          Case{{1, 1, 2}, {1, 2, 9}, std::pair<qsizetype, qsizetype>{1, 1}},
                          Case{{1, 2, 3}, {}, std::pair<qsizetype, qsizetype>{3, 0}},
                          Case{{1, 2, 3}, {1, 3}, std::nullopt}, Case{{1, 2, 3}, {2, 9, 3}, std::nullopt},
                          Case{{1, 2, 3}, {3, 2, 1}, std::pair<qsizetype, qsizetype>{2, 2}}}) {
        const auto change = slidingChange(c.before, c.after, same);
        // Stops the test on a mismatch, so that the expected pair can be dereferenced below
        // whenever a change was found.
        ASSERT_EQ(change.has_value(), c.expected.has_value());
        if (change)
            EXPECT_EQ(std::make_pair(change->dropped, change->appended), *c.expected);
    }
}
