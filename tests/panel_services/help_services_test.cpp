// Notices, tickets, the knowledge base and node tags against KerravoPanel in
// every dialect.

#include "panel_fixture.h"

#include <QFileInfo>

#include "l10n/app_messages.h"
#include "services/panel/knowledge_service.h"
#include "services/panel/node_tags_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"

using namespace kerravo;
using namespace kerravo::test;
using namespace std::chrono_literals;

namespace {

// Runs the notice, ticket, knowledge and node tag services against a local panel and checks what
// they return, log and store. A test starts a PanelSession with the demo state or with overridden
// answers, then builds the service from the session's env(). The calls are coroutines, so runTask
// drives them to their end before anything is checked. Cache ages are tested by moving the
// session's clock, stored records through its prefs, and the path a call took through a LogCapture
// made before it. Tests on Help run once per dialect named at the instantiation near the end; the
// plain tests name a dialect themselves or need no panel.
class Help : public DialectTest {};

// Only the id and the update time vary, because the list tests tell tickets apart by id and check
// their order by updated_at.
json ticket(int id, int updatedAt) {
    return json{{"id", id}, {"subject", "s"}, {"level", 1}, {"status", 0}, {"updated_at", updatedAt}};
}

} // namespace

TEST_P(Help, NoticesAreCachedThrottledAndFallBack) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    NoticeService notices(s.env());
    LogCapture asked;
    const auto first = valueOf(runTask(notices.fetchNotices()));
    ASSERT_TRUE(first);
    EXPECT_TRUE(asked.contains(QStringLiteral("[NOTICE] 获取公告列表: ") + s.panel.baseUrl() +
                               QStringLiteral("/api/v1/user/notice/fetch")));
    EXPECT_EQ(first->total, 2);
    ASSERT_EQ(first->notices.size(), 2);
    EXPECT_EQ(first->notices[0].title, QStringLiteral("欢迎使用 Kerravo"));
    EXPECT_EQ(first->notices[0].tags, QStringList{QStringLiteral("弹窗")});
    EXPECT_TRUE(first->notices[0].show);

    // Within 30 minutes the cache answers; the panel is not asked.
    s.panel.stop();
    // 29 minutes is just inside the 30 minute life of the cache. The panel is already stopped, so
    // an attempt to reach it would fail.
    s.clock.advance(29min);
    {
        LogCapture logs;
        EXPECT_EQ(valueOf(runTask(notices.fetchNotices())), first);
        // The equal list alone does not prove the cache path, since a failed fetch falls back to
        // the same stored notices. The log line tells the two apart.
        EXPECT_TRUE(logs.contains(QStringLiteral("[NOTICE] 使用缓存的公告数据")));
    }
    // An old cache with a fetch less than 5 minutes ago is still answered.
    s.clock.advance(2min);
    // The cache is now 29 + 2 = 31 minutes old, so its age no longer lets it answer. Setting the
    // last fetch to 60,000 ms ago, one minute, puts the call inside the 5 minute throttle instead.
    s.prefs->setInt(NoticeService::fetchTimeKey, s.clock.nowMs() - 60'000);
    {
        LogCapture logs;
        EXPECT_EQ(valueOf(runTask(notices.fetchNotices())), first);
        EXPECT_TRUE(logs.contains(QStringLiteral("[NOTICE] 刷新过于频繁，使用缓存")));
    }
    // The panel out of reach: the cached notices of any age.
    s.clock.advance(10min);
    {
        LogCapture logs;
        // The cache is now 41 minutes old and the last fetch at least 10 minutes back, so neither
        // limit explains the answer. The call asks the stopped panel, fails, and still has to
        // return the first list.
        EXPECT_EQ(valueOf(runTask(notices.fetchNotices(true))), first);
        EXPECT_TRUE(logs.contains(QStringLiteral("[NOTICE] 获取公告失败: ")));
    }
}

TEST_P(Help, RefusedNoticeAnswerDoesNotFallBackAndNoTokenSendsNothing) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), stateWithOverrides(json::array({override(
                                       "GET", "/api/v1/user/notice/fetch", 401, {{"message", "x"}})}))));
    // A stored notice is planted so that a fallback would have something to return. Getting
    // nothing then shows that a 401 is treated differently from a panel out of reach, where the
    // cache does answer.
    s.prefs->setString(NoticeService::cacheKey,
                       QStringLiteral(R"({"data": [{"id": 9}], "total": 1, "cached_at": 0})"));
    NoticeService notices(s.env());
    EXPECT_EQ(valueOf(runTask(notices.fetchNotices(true))), std::nullopt);

    // The session's env is copied and only its token source replaced, so the service sees a
    // signed-out user while the panel keeps running. The lambda captures nothing, so its coroutine
    // does not depend on the lambda object staying alive.
    PanelServiceEnv env = s.env();
    env.token = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    NoticeService signedOut(env);
    LogCapture logs;
    EXPECT_EQ(valueOf(runTask(signedOut.fetchNotices(true))), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[NOTICE] 用户未登录，无法获取公告")));
}

// A panel answer far longer than any page (a bug, a hostile mirror): the
// services read a page's worth, and the notice cache on disk stays small
// however large the notices the panel sent.
TEST_P(Help, OversizedListsAreReadToTheirCapAndTheNoticeCacheStaysSmall) {
    json many = json::array();
    json tickets = json::array();
    for (int i = 0; i < 5000; ++i) {
        many.push_back({{"id", i},
                        {"title", "t"},
                        {"content", "c"},
                        {"show", false},
                        {"created_at", i},
                        {"updated_at", i}});
        tickets.push_back(ticket(i, i));
    }
    // Eight notices are far below the count cap, so all of them are read, but their content alone
    // is 8 × 204,800 = 1,638,400 characters. This exercises the size bound of the cache separately
    // from the cap on the number of notices.
    json large = json::array();
    for (int i = 0; i < 8; ++i)
        large.push_back({{"id", i},
                         {"title", "t"},
                         {"content", std::string(200 * 1024, 'x')},
                         {"created_at", i},
                         {"updated_at", i}});
    const QString prefsFile = QStringLiteral("prefs.json");
    // "read" is how many notices must survive the cap, and "cached" whether the list that was read
    // may be stored.
    struct Case {
        const char *name;
        json notices;
        qsizetype read;
        bool cached;
    };
    const Case cases[] = {
        {"5,000 notices", many, qsizetype(NoticeService::maxNotices), true},
        // Too large to keep: not cached, and the next look asks the panel again.
        {"8 notices of 200 KB", large, 8, false},
    };
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(dialect(),
                            stateWithOverrides(json::array(
                                {override("GET", "/api/v1/user/notice/fetch", 200,
                                          {{"data", c.notices}, {"total", c.notices.size()}}),
                                 override("GET", "/api/v1/user/ticket/fetch", 200, {{"data", tickets}})}))));
        NoticeService notices(s.env());
        LogCapture logs;
        const auto list = valueOf(runTask(notices.fetchNotices(true)));
        ASSERT_TRUE(list) << c.name;
        EXPECT_EQ(list->notices.size(), c.read) << c.name;
        // The total stays the count the panel reported, 5,000 in the first case, even though only
        // the capped part was read. It must not be taken for the length of the list.
        EXPECT_EQ(list->total, qint64(c.notices.size())) << c.name;
        const auto cached = notices.loadCachedNotices();
        EXPECT_EQ(cached.has_value(), c.cached) << c.name;
        if (cached) {
            EXPECT_EQ(cached->notices, list->notices) << c.name;
        }
        // Both cases give the same list again, by different routes. The small notices come from
        // the cache. The large ones were not stored, so although the last fetch was a moment ago,
        // the throttle has no cache to answer with and the panel is asked.
        EXPECT_EQ(valueOf(runTask(notices.fetchNotices())), list) << c.name;
        // The capture covers the forced fetch as well as the plain one, so in the large case
        // neither call may report using the cache.
        EXPECT_EQ(logs.contains(QStringLiteral("[NOTICE] 使用缓存的公告数据")), c.cached) << c.name;
        // The limit is 1,126,400 bytes for the whole prefs file. The large notices, at 1,638,400
        // characters of content, would break it if they were written.
        EXPECT_LT(QFileInfo(s.dir.filePath(prefsFile)).size(), 1100 * 1024) << c.name;
        // The truncation message is expected only where something was cut: 5,000 notices down to
        // 100, but not 8 out of 8.
        if (c.read < qsizetype(c.notices.size())) {
            EXPECT_TRUE(logs.contains(QStringLiteral("[NOTICE] 公告列表 有 5000 条，只读取前 100 条")))
                << c.name;
        }

        TicketService ticketService(s.env());
        EXPECT_EQ(valueOf(runTask(ticketService.fetchTickets())).value().size(), qsizetype(panelListCap))
            << c.name;
    }

    // The knowledge base's categories together: no more than the cap of articles.
    {
        // Category A gets 1,500 articles and B one more. If the cap were applied to each category
        // separately, B's article would come on top and the sum below would be one too high.
        json articles = json::array();
        for (int i = 0; i < 1500; ++i)
            articles.push_back({{"id", i + 1}, {"title", "a"}, {"category", "A"}});
        PanelSession s;
        ASSERT_TRUE(s.start(
            dialect(), stateWithOverrides(json::array(
                           {override("GET", "/api/v1/user/knowledge/fetch", 200,
                                     {{"data", {{"A", articles}, {"B", json::array({articles[0]})}}}})}))));
        KnowledgeService knowledge({s.env(), {}});
        const QList<KnowledgeCategory> categories =
            valueOf(runTask(knowledge.fetchCategories(QStringLiteral("en")))).value();
        qsizetype read = 0;
        for (const KnowledgeCategory &c : categories)
            read += c.articles.size();
        EXPECT_EQ(read, qsizetype(panelListCap));
    }

    // A cache stored before it had a bound is dropped unread.
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    // The content alone is maxCacheChars long, so the JSON around it pushes the stored text over
    // the limit.
    s.prefs->setString(NoticeService::cacheKey, QStringLiteral(R"({"data": [{"id": 9, "content": ")") +
                                                    QString(NoticeService::maxCacheChars, QLatin1Char('x')) +
                                                    QStringLiteral(R"("}], "total": 1, "cached_at": 0})"));
    NoticeService notices(s.env());
    EXPECT_EQ(notices.loadCachedNotices(), std::nullopt);
    // The key has to be gone too, not merely ignored, or the oversized text would stay in the
    // prefs and be met again on the next load.
    EXPECT_FALSE(s.prefs->getString(NoticeService::cacheKey));
}

TEST_P(Help, PopupNoticeHonoursTagsAndDismissal) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    NoticeService notices(s.env());
    // There are two layers here: value() takes the answer of a call that succeeded, and the
    // optional inside it says whether there is a notice to pop up. A failed call is thus not
    // mistaken for "no popup".
    const auto popup = valueOf(runTask(notices.findPopupNotice())).value();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->id, 1);
    notices.markNoticeDismissed(*popup);
    // Notice 2 has no tags: it pops up next.
    const auto next = valueOf(runTask(notices.findPopupNotice())).value();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 2);
    // A dismissal is bound to the notice's id together with its update time. The copy keeps the id
    // but is one second newer, so it counts as not dismissed, while the unchanged notice stays
    // dismissed.
    Notice changed = *popup;
    changed.updatedAt += 1; // the panel changed it after the dismissal
    EXPECT_FALSE(notices.isNoticeDismissed(changed));
    EXPECT_TRUE(notices.isNoticeDismissed(*popup));

    // Every dismissal is remembered: with both dismissed none pops up, and
    // the old key still names the last one (as older builds read it).
    notices.markNoticeDismissed(*next);
    EXPECT_TRUE(notices.isNoticeDismissed(*popup));
    EXPECT_TRUE(notices.isNoticeDismissed(*next));
    EXPECT_EQ(valueOf(runTask(notices.findPopupNotice())).value(), std::nullopt);
    const json last = json::parse(s.prefs->getString(NoticeService::dismissedKey).value().toStdString());
    EXPECT_EQ(last.value("id", 0), next->id);
    // Dismissing one again keeps one record of it.
    notices.markNoticeDismissed(*next);
    // The dismissals so far were notice 1, notice 2 and notice 2 again, which must leave two
    // records, not three.
    const json list = json::parse(s.prefs->getString(NoticeService::dismissedListKey).value().toStdString());
    ASSERT_EQ(list.size(), 2u) << list.dump();

    // Both keys have to go. As the last part of this test shows, the old key on its own is enough
    // to make a notice count as dismissed, so leaving it behind would undo part of the clearing.
    notices.clearDismissedNotices();
    EXPECT_FALSE(notices.isNoticeDismissed(*next));
    EXPECT_FALSE(notices.isNoticeDismissed(*popup));
    EXPECT_FALSE(s.prefs->getString(NoticeService::dismissedKey));
    EXPECT_FALSE(s.prefs->getString(NoticeService::dismissedListKey));

    // A record an older build left (the one key) is kept when the next
    // notice is dismissed.
    s.prefs->setString(
        NoticeService::dismissedKey,
        QString::fromStdString(json{{"id", popup->id}, {"updated_at", popup->updatedAt}}.dump()));
    EXPECT_TRUE(notices.isNoticeDismissed(*popup));
    // Dismissing notice 2 makes the old key name notice 2. The record of notice 1, which so far
    // existed only under that key, must be carried over to the list or it would be lost.
    notices.markNoticeDismissed(*next);
    EXPECT_TRUE(notices.isNoticeDismissed(*popup));
    EXPECT_TRUE(notices.isNoticeDismissed(*next));
}

TEST(Notices, RecordsAndOrder) {
    // fromJson is lenient: a show of 1 reads as true, the numeric tag 2 becomes the text "2", and
    // a null img_url becomes no value. The round trip through toJson must lose nothing, since a
    // changed field would make a reloaded notice differ from the fetched one.
    const Notice n = Notice::fromJson({{"id", 3},
                                       {"title", "t"},
                                       {"show", 1},
                                       {"tags", json::array({"a", 2})},
                                       {"updated_at", 5},
                                       {"img_url", nullptr}});
    EXPECT_TRUE(n.show);
    EXPECT_EQ(n.tags, (QStringList{QStringLiteral("a"), QStringLiteral("2")}));
    EXPECT_EQ(n.imgUrl, std::nullopt);
    EXPECT_EQ(Notice::fromJson(n.toJson()), n);
    // Not every non-zero number means shown: 1 does, 2 does not.
    EXPECT_FALSE(Notice::fromJson({{"show", 2}}).show);

    QList<Notice> list{Notice::fromJson({{"id", 1}, {"sort", 2}}), Notice::fromJson({{"id", 2}}),
                       Notice::fromJson({{"id", 3}, {"sort", 1}})};
    // Lower sort values come first and a notice without one goes last: id 3 has 1, id 1 has 2, id
    // 2 has none, giving 3, 1, 2. The stable sort keeps notices that compare equal in the order
    // they arrived.
    std::stable_sort(list.begin(), list.end(), compareNoticesBySort);
    EXPECT_EQ((QList<qint64>{list[0].id, list[1].id, list[2].id}), (QList<qint64>{3, 1, 2}));
    // Without a "total" in the answer, the number of entries in "data" is used.
    EXPECT_EQ(NoticeList::fromJson({{"data", json::array({{{"id", 1}}})}}).total, 1);

    // Read whole, as the fetch does: one notice of the wrong shape fails the
    // list (the fetch then answers with the cache).
    const json good = {{"id", 1},         {"title", "t"},       {"content", "c"}, {"created_at", 1},
                       {"updated_at", 2}, {"img_url", nullptr}, {"sort", nullptr}};
    QString why;
    ASSERT_TRUE(NoticeList::read({{"data", json::array({good})}, {"total", 1}}, &why)) << why.toStdString();
    // An object with neither "data" nor "total" is still accepted: a missing list is allowed,
    // while one of the wrong type is refused below.
    EXPECT_TRUE(NoticeList::read(json::object(), &why));
    // Builds an answer whose single notice differs from the good one in one field, so a refusal
    // can be traced to that field. A discarded value is the marker for removing the key, because
    // null is a legal value for fields such as img_url and sort.
    const auto with = [&](const char *key, json value) {
        json n = good;
        if (value.is_discarded())
            n.erase(key);
        else
            n[key] = std::move(value);
        return json{{"data", json::array({n})}};
    };
    for (const json &bad : {with("id", "1"), with("created_at", 1.5), with("img_url", 3), with("sort", "2"),
                            with("title", json(json::value_t::discarded)), json{{"data", json::array({1})}},
                            json{{"data", "x"}}, json{{"total", "2"}}}) {
        // The reason is cleared before each read, or text left by the previous bad answer would
        // satisfy the check that this one was explained.
        why.clear();
        EXPECT_FALSE(NoticeList::read(bad, &why)) << bad.dump();
        EXPECT_FALSE(why.isEmpty()) << bad.dump();
    }
}

// The refusal's text of a panel call, nothing when it was done.
template <typename T> QCoro::Task<std::optional<QString>> refusalText(QCoro::Task<PanelResult<T>> call) {
    // The task is taken by value and moved into the await, so this coroutine owns it until the
    // answer is there. A refusal without a reason comes out as an empty text, which is still
    // different from nothing, the result of a call that was done.
    const PanelResult<T> answer = co_await std::move(call);
    co_return answer ? std::nullopt : std::optional<QString>(answer.error());
}

TEST_P(Help, TicketsOpenReplyAndClose) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    TicketService tickets(s.env());
    EXPECT_EQ(valueOf(runTask(tickets.fetchTickets())).value().size(), 1);
    EXPECT_TRUE(runTask(tickets.create(QStringLiteral("主题"), 2, QStringLiteral("你好"))).value());
    // The panel refuses a second open ticket, and says why.
    const PanelResult<> second =
        runTask(tickets.create(QStringLiteral("again"), 0, QStringLiteral("x"))).value();
    EXPECT_FALSE(second);
    EXPECT_FALSE(second.error().isEmpty());
    const QList<Ticket> list = valueOf(runTask(tickets.fetchTickets())).value();
    ASSERT_EQ(list.size(), 2);
    EXPECT_GE(list[0].updatedAt, list[1].updatedAt);
    // The order check above allows equal update times, so the position in the list does not say
    // which ticket is the new one. The subject does.
    const qint64 id = list[0].subject == QStringLiteral("主题") ? list[0].id : list[1].id;
    // V2Board takes a user's second message in a row only after support
    // answered: its 500 with a message is a refused reply.
    const bool repliesInARow = dialect() == QLatin1String("xboard");
    // The characters &, = and ? have a meaning of their own in URLs and form bodies. Where the
    // reply is accepted, the message must come back below exactly as typed.
    const PanelResult<> replied = runTask(tickets.reply(id, QStringLiteral("more & more = ?"))).value();
    EXPECT_EQ(replied.ok(), repliesInARow);
    // The refusal carries the panel's own message, which the page shows.
    EXPECT_EQ(replied.error().isEmpty(), repliesInARow) << replied.error().toStdString();
    const auto detail = valueOf(runTask(tickets.fetchTicket(id)));
    ASSERT_TRUE(detail);
    // The opening message counts as the first one. An accepted reply makes two, and a refused
    // reply must leave no trace, so one remains.
    ASSERT_EQ(detail->messages.size(), repliesInARow ? 2 : 1);
    if (repliesInARow) {
        EXPECT_EQ(detail->messages[1].message, QStringLiteral("more & more = ?"));
        EXPECT_TRUE(detail->messages[1].isMe);
    }
    EXPECT_TRUE(runTask(tickets.close(id)).value());
    EXPECT_FALSE(runTask(tickets.reply(id, QStringLiteral("late"))).value());
}

TEST_P(Help, TicketAnswerShapes) {
    // The text between the two tickets must be skipped without failing the list. The remaining
    // tickets are then ordered newest first, so id 2 with time 9 precedes id 1 with time 5.
    const json textBetween = json::array({ticket(1, 5), "x", ticket(2, 9)});
    struct Case {
        const char *label;
        json overrides;
        std::function<QCoro::Task<std::optional<QString>>(TicketService &)> call;
        // Nothing: done; else the refusal's text.
        std::optional<QString> refusal;
    };
    const auto reply = [](TicketService &t) { return refusalText(t.reply(1, QStringLiteral("m"))); };
    const auto create = [](TicketService &t) {
        return refusalText(t.create(QStringLiteral("s"), 1, QStringLiteral("m")));
    };
    const auto close = [](TicketService &t) { return refusalText(t.close(1)); };
    // Despite its name this is a refusal without any text, not the absence of a refusal. In the
    // table std::nullopt means the call was done, and an empty text that it was refused with no
    // reason given.
    const QString none;
    const QString why = QStringLiteral("工单已关闭");
    // The cases pin down what counts as done. With status 200, "data" of false or null is a
    // refusal, while an object, or "status" of "success" with no data, is done. The HTTP status
    // also counts: a 401 is refused even though its data is true. A message is passed on from a
    // refusal with 200 as well as from one with 400.
    const std::vector<Case> cases = {
        {"reply false", json::array({override("POST", "/api/v1/user/ticket/reply", 200, {{"data", false}})}),
         reply, none},
        {"reply null", json::array({override("POST", "/api/v1/user/ticket/reply", 200, {{"data", nullptr}})}),
         reply, none},
        {"reply object",
         json::array({override("POST", "/api/v1/user/ticket/reply", 200, {{"data", {{"id", 1}}}})}), reply,
         std::nullopt},
        {"create false", json::array({override("POST", "/api/v1/user/ticket/save", 200, {{"data", false}})}),
         create, none},
        {"create success",
         json::array({override("POST", "/api/v1/user/ticket/save", 200, {{"status", "success"}})}), create,
         std::nullopt},
        {"close false", json::array({override("POST", "/api/v1/user/ticket/close", 200, {{"data", false}})}),
         close, none},
        {"close false with a reason",
         json::array({override("POST", "/api/v1/user/ticket/close", 200,
                               {{"data", false}, {"message", toStd(why)}})}),
         close, why},
        {"close refused with a reason",
         json::array({override("POST", "/api/v1/user/ticket/close", 400, {{"message", toStd(why)}})}), close,
         why},
        {"close success",
         json::array({override("POST", "/api/v1/user/ticket/close", 200, {{"status", "success"}})}), close,
         std::nullopt},
        {"close 401", json::array({override("POST", "/api/v1/user/ticket/close", 401, {{"data", true}})}),
         close, none},
    };
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(dialect(), stateWithOverrides(c.overrides)));
        TicketService tickets(s.env());
        EXPECT_EQ(runTask(c.call(tickets)).value(), c.refusal) << c.label;
        EXPECT_FALSE(s.auth->reloginInProgress()); // no 401 handling on these clients
    }

    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), stateWithOverrides(json::array({override(
                                       "GET", "/api/v1/user/ticket/fetch", 200, {{"data", textBetween}})}))));
    TicketService tickets(s.env());
    const QList<Ticket> list = valueOf(runTask(tickets.fetchTickets())).value();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(list[1].id, 1);
    EXPECT_EQ(valueOf(runTask(tickets.fetchTicket(1))), std::nullopt); // "data" is a list here
}

// A read the pages show fails as a refusal, never as an empty list: with the
// panel's reason when it refused with one, without one (the page says its
// own text) when the exchange failed or the body was no answer.
TEST_P(Help, FailedReadsAreRefusalsWithThePanelsReason) {
    using Read = std::function<QCoro::Task<std::optional<QString>>(PanelSession &)>;
    struct Call {
        const char *name;
        const char *path;
        Read read;
        // What the page is told of a malformed body.
        QString malformed;
    };
    // Only the notices have their own text for a malformed body. The other reads report an empty
    // reason.
    const std::vector<Call> calls = {
        {"notices", "/api/v1/user/notice/fetch",
         [](PanelSession &s) -> QCoro::Task<std::optional<QString>> {
             // The service is a local of this coroutine, so the read is awaited here. Handing its
             // task straight back would destroy the service while the task may still be using it.
             NoticeService notices(s.env());
             co_return co_await refusalText(notices.fetchNotices(true));
         },
         appMessages().noticeDataMalformed()},
        {"tickets", "/api/v1/user/ticket/fetch",
         [](PanelSession &s) -> QCoro::Task<std::optional<QString>> {
             TicketService tickets(s.env());
             co_return co_await refusalText(tickets.fetchTickets());
         },
         QString()},
        {"ticket", "/api/v1/user/ticket/fetch",
         [](PanelSession &s) -> QCoro::Task<std::optional<QString>> {
             TicketService tickets(s.env());
             co_return co_await refusalText(tickets.fetchTicket(1));
         },
         QString()},
        {"knowledge", "/api/v1/user/knowledge/fetch",
         [](PanelSession &s) -> QCoro::Task<std::optional<QString>> {
             KnowledgeService knowledge({s.env(), {}});
             co_return co_await refusalText(knowledge.fetchCategoriesWithFallback());
         },
         QString()},
        {"article", "/api/v1/user/knowledge/fetch",
         [](PanelSession &s) -> QCoro::Task<std::optional<QString>> {
             KnowledgeService knowledge({s.env(), {}});
             co_return co_await refusalText(knowledge.fetchArticle(1));
         },
         QString()},
    };
    const QString why = QStringLiteral("服务暂不可用");
    for (const Call &c : calls) {
        const json refused = override("GET", c.path, 403, {{"message", toStd(why)}});
        // The status is 200, so a check of the status alone would let this through. The read has
        // to fail on the body, which is HTML and not JSON.
        const json malformed = {{"method", "GET"},
                                {"path", c.path},
                                {"status", 200},
                                {"content_type", "text/html"},
                                {"text", "<html></html>"}};
        struct Answer {
            const char *name;
            std::optional<json> override; // none: the panel is gone
            QString refusal;
        };
        for (const Answer &a : {Answer{"refused", refused, why}, Answer{"malformed", malformed, c.malformed},
                                Answer{"unreachable", std::nullopt, QString()}}) {
            PanelSession s;
            ASSERT_TRUE(s.start(dialect(),
                                stateWithOverrides(a.override ? json::array({*a.override}) : json::array())));
            // The panel is stopped only after the session has started, so it is the read under
            // test that fails and not the setup.
            if (!a.override)
                s.panel.stop();
            // The notices follow the same rule here although they can fall back to a cache: no
            // fetch has succeeded in this session, so there is nothing stored to return.
            EXPECT_EQ(runTask(c.read(s)).value(), a.refusal) << c.name << ", " << a.name;
        }
    }
}

TEST(Tickets, ListInsideAnObjectAndEmptyDetail) {
    PanelSession s;
    // Here "data" is an object with the tickets under "list". They are sent oldest first, with
    // times 5, 7 and 9, so the expected 9, 7, 5 also shows that the service sorts them itself.
    ASSERT_TRUE(s.start(
        QStringLiteral("v2board"),
        stateWithOverrides(json::array(
            {override("GET", "/api/v1/user/ticket/fetch", 200,
                      {{"data", {{"list", json::array({ticket(1, 5), ticket(2, 7), ticket(3, 9)})}}}})}))));
    TicketService tickets(s.env());
    const QList<Ticket> list = valueOf(runTask(tickets.fetchTickets())).value();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ((QList<qint64>{list[0].updatedAt, list[1].updatedAt, list[2].updatedAt}),
              (QList<qint64>{9, 7, 5}));
}

TEST_P(Help, KnowledgeInTheFirstLanguageWithContent) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    struct Case {
        const char *locale;
        const char *category;
    };
    // For "ja" the order of languages goes on to English, as it does for "ru" in the language
    // order test, and the demo panel's English category is the one that answers.
    for (const Case &c :
         {Case{"zh_CN", "入门"}, Case{"ja", "Getting started"}, Case{"en", "Getting started"}}) {
        KnowledgeService knowledge({s.env(), [&] { return QString::fromLatin1(c.locale); }});
        const QList<KnowledgeCategory> categories =
            valueOf(runTask(knowledge.fetchCategoriesWithFallback())).value();
        ASSERT_EQ(categories.size(), 1) << c.locale;
        EXPECT_EQ(categories[0].name, QString::fromUtf8(c.category));
        ASSERT_EQ(categories[0].articles.size(), 1);
        // XBoard's list carries the bodies, V2Board's does not.
        EXPECT_EQ(categories[0].articles[0].body.isEmpty(), dialect() != QLatin1String("xboard"));
        // The article is fetched by its id because the list may come without bodies. The single
        // read must have one in every dialect.
        const auto article = valueOf(runTask(knowledge.fetchArticle(categories[0].articles[0].id)));
        ASSERT_TRUE(article);
        EXPECT_TRUE(article->body.startsWith(QLatin1Char('#')));
        EXPECT_TRUE(article->updatedAt.has_value());
    }
}

TEST(Knowledge, LanguageOrderAndAnswerShapes) {
    // The user's language comes first, then English and Chinese, leaving out whichever is already
    // named. The underscore of "zh_CN" becomes the hyphen of "zh-CN", and an empty locale gives
    // Chinese, then English.
    EXPECT_EQ(KnowledgeService::languageOrder(QStringLiteral("zh_CN")), (QStringList{"zh-CN", "en"}));
    EXPECT_EQ(KnowledgeService::languageOrder(QStringLiteral("en")), (QStringList{"en", "zh-CN"}));
    EXPECT_EQ(KnowledgeService::languageOrder(QStringLiteral("ru")), (QStringList{"ru", "en", "zh-CN"}));
    EXPECT_EQ(KnowledgeService::languageOrder(QString()), (QStringList{"zh-CN", "en"}));

    QList<KnowledgeCategory> categories;
    // True means the entry was acceptable, not that a category was added: an empty list and a
    // plain text both pass and leave the categories as they were. False is kept for a list holding
    // something that is not an article.
    EXPECT_TRUE(KnowledgeService::addCategoryEntry(categories, QStringLiteral("empty"), json::array()));
    EXPECT_TRUE(KnowledgeService::addCategoryEntry(categories, QStringLiteral("text"), "x"));
    EXPECT_TRUE(categories.isEmpty());
    EXPECT_FALSE(KnowledgeService::addCategoryEntry(categories, QStringLiteral("bad"), json::array({1})));
    // An article of the wrong shape fails the language, as a non-object does.
    for (const json &bad :
         {json{{"id", "2"}}, json{{"title", 3}}, json{{"updated_at", "x"}}, json{{"body", 1}},
          json{{"category_id", "4"}}, json{{"created_at", qint64(200'000'000) * 86'400}}})
        EXPECT_FALSE(
            KnowledgeService::addCategoryEntry(categories, QStringLiteral("bad"), json::array({bad})))
            << bad.dump();
    EXPECT_TRUE(categories.isEmpty());
    // Without a "body" the text is taken from "content". A numeric category_id does not fill in
    // the category, which stays unset.
    const KnowledgeArticle a = KnowledgeArticle::fromJson({{"id", 2}, {"content", "c"}, {"category_id", 4}});
    EXPECT_EQ(a.body, QStringLiteral("c"));
    EXPECT_EQ(a.category, std::nullopt);

    const json article = {{"id", 12}, {"title", "T"}, {"body", "B"}};
    struct Case {
        json body;
        std::optional<QString> title;
    };
    // Article 12 is looked for in each shape: bare, under "data", inside a named category after
    // another article, and in a plain list. An id sent as the text "12" does not match, and null
    // data holds no article.
    const std::vector<Case> cases = {
        {article, QStringLiteral("T")},
        {{{"data", article}}, QStringLiteral("T")},
        {{{"data", {{"Cat", json::array({{{"id", 11}, {"title", "other"}}, article})}}}},
         QStringLiteral("T")},
        {{{"data", {{"Cat", json::array({{{"id", "12"}, {"title", "text id"}}})}}}}, std::nullopt},
        {{{"data", json::array({article})}}, QStringLiteral("T")},
        {{{"data", nullptr}}, std::nullopt},
    };
    for (const Case &c : cases) {
        PanelSession s;
        ASSERT_TRUE(s.start(
            QStringLiteral("xiao"),
            stateWithOverrides(json::array({override("GET", "/api/v1/user/knowledge/fetch", 200, c.body)}))));
        KnowledgeService knowledge({s.env(), {}});
        const auto found = valueOf(runTask(knowledge.fetchArticle(12)));
        EXPECT_EQ(found ? std::optional<QString>(found->title) : std::nullopt, c.title) << c.body.dump();
        // A plain list has no category names, so the same body that yields the article gives an
        // empty but successful list of categories. The contains() check comes first because
        // indexing a const object by a missing key is not allowed.
        if (c.body.contains("data") && c.body["data"].is_array())
            EXPECT_TRUE(valueOf(runTask(knowledge.fetchCategories(QStringLiteral("en")))).value().isEmpty());
    }
}

TEST_P(Help, NodeTagsAndRatesKeptForFiveMinutes) {
    PanelSession s;
    ASSERT_TRUE(s.start(dialect(), demoState()));
    NodeTagsService tags(s.env());
    EXPECT_FALSE(tags.hasTags());
    runTask(tags.fetchTags());
    EXPECT_TRUE(tags.hasTags());
    EXPECT_EQ(tags.getTags(QStringLiteral("本地直连 HTTP")), (QStringList{"本地", "演示"}));
    EXPECT_EQ(tags.getRate(QStringLiteral("本地直连 SOCKS5")), 0.5);
    EXPECT_EQ(tags.getTags(QStringLiteral("unknown")), QStringList());
    EXPECT_EQ(tags.getRate(QStringLiteral("unknown")), std::nullopt);

    s.panel.stop();
    // 299 seconds is one short of the five minutes, so the tags are still served without asking
    // the stopped panel. The two seconds added further down make 301, and the next call has to ask
    // and fails.
    s.clock.advance(299s);
    {
        LogCapture logs;
        runTask(tags.fetchTags());
        EXPECT_TRUE(logs.contains(QStringLiteral("[NODE_TAGS] 使用缓存的tags数据")));
    }
    s.clock.advance(2s);
    {
        LogCapture logs;
        runTask(tags.fetchTags());
        EXPECT_TRUE(logs.contains(QStringLiteral("[NODE_TAGS] ❌ 获取tags失败: ")));
    }
    EXPECT_EQ(tags.getRate(QStringLiteral("本地直连 SOCKS5")), 0.5); // the earlier tags stay
}

TEST(NodeTags, EntriesReadOneByOne) {
    // An odd value costs only itself, not the whole answer. In "b" the empty tag and the number
    // are dropped, leaving no tags, and rates of 0, -1 and "fast" are treated as no rate. The
    // entry without a name has nothing to be looked up by.
    const json servers = json::array({
        {{"name", "a"}, {"tags", json::array({"x", "", 3, "y"})}, {"rate", "1.5"}},
        {{"name", "b"}, {"tags", json::array({"", 1})}, {"rate", 0}},
        {{"name", "c"}, {"rate", -1}},
        {{"name", "d"}, {"rate", "fast"}},
        {{"tags", json::array({"nameless"})}},
        {{"name", "a"}, {"tags", json::array({"z"})}, {"rate", 2}},
    });
    PanelSession s;
    ASSERT_TRUE(
        s.start(QStringLiteral("xboard"),
                stateWithOverrides(json::array({override("GET", "/api/v1/user/server/fetch", 200,
                                                         {{"status", "success"}, {"data", servers}})}))));
    NodeTagsService tags(s.env());
    runTask(tags.fetchTags());
    EXPECT_EQ(tags.getTags(QStringLiteral("a")), QStringList{"z"}); // the later entry wins
    // The later entry replaces the earlier one whole: the rate is 2 and the tags are just "z",
    // with nothing merged in from "x", "y" and "1.5".
    EXPECT_EQ(tags.getRate(QStringLiteral("a")), 2.0);
    EXPECT_EQ(tags.getTags(QStringLiteral("b")), QStringList());
    for (const char *name : {"b", "c", "d"})
        EXPECT_EQ(tags.getRate(QString::fromLatin1(name)), std::nullopt) << name;
}

// A TEST_P does not run until it is instantiated, so a dialect missing from this list is not
// covered by the Help tests.
INSTANTIATE_TEST_SUITE_P(Dialects, Help, ::testing::Values("xboard", "v2board", "xiao"));

// The body is given as raw text so that its keys are sent in the order written. The default object
// type of nlohmann json sorts its keys, which would turn them into Alpha, Mid, Zeta before the
// service saw them.
TEST(Knowledge, CategoriesKeepThePanelsOrder) {
    // The panel lists "Zeta" before "Alpha"; the page shows them so.
    const json text = {{"method", "GET"},
                       {"path", "/api/v1/user/knowledge/fetch"},
                       {"status", 200},
                       {"content_type", "application/json"},
                       {"text", R"({"data":{"Zeta":[{"id":1,"title":"z"}],"Mid":[{"id":3,"title":"m"}],)"
                                R"("Alpha":[{"id":2,"title":"a"}]}})"}};
    PanelSession s;
    ASSERT_TRUE(s.start(QStringLiteral("v2board"), stateWithOverrides(json::array({text}))));
    KnowledgeService knowledge({s.env(), {}});
    const QList<KnowledgeCategory> categories =
        valueOf(runTask(knowledge.fetchCategories(QStringLiteral("en")))).value();
    QStringList names;
    for (const KnowledgeCategory &c : categories)
        names << c.name;
    EXPECT_EQ(names, (QStringList{"Zeta", "Mid", "Alpha"}));
}
