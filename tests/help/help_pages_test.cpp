/*
 * Drives the page states of the help section through their public calls and checks what they show,
 * which signals they emit and what they ask of the services. In most tests a SupportWorld takes
 * the services' place: its fields set the answers, and its calls, opened and logs lists record the
 * requests, the addresses handed to a browser and the log lines. A test sets the answers first,
 * then creates the page, calls setUp and lets queued work run before it checks. Time passes only
 * when a test advances the world's clock, so timers and time-outs run without real waiting.
 * Content cleaned on a worker thread is the exception and is waited for with waitUntil or runTask.
 */
#include "help_world.h"
#include "l10n/app_messages.h"
#include "l10n/message_lookup.h"

#include "state/preferences_store.h"
#include "support/run_task.h"
#include "support/snack_spy.h"
#include "ui/pages/support/announcements_page_state.h"
#include "ui/pages/support/customer_service_button_state.h"
#include "ui/pages/support/customer_support_page_state.h"
#include "ui/pages/support/knowledge_article_page_state.h"
#include "ui/pages/support/knowledge_page_state.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"
#include "ui/pages/support/ticket_detail_page_state.h"
#include "ui/pages/support/ticket_list_page_state.h"
#include "ui/pages/support/website_card_state.h"
#include "ui/pages/support/website_view_page_state.h"

#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::runTask;
using kerravo::test::sampleNotice;
using kerravo::test::sampleTicket;
using kerravo::test::SupportWorld;
using kerravo::test::waitUntil;

namespace {
// Runs the queued events several times over, because handling one event may post the next step of
// the same task. It does not wait for other threads and does not move the world's clock, so work
// that depends on either needs waitUntil or an explicit advance.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
} // namespace

TEST(SupportPages, AnnouncementsLoadShowEveryNoticeAndTellErrorsFromNothing) {
    SupportWorld w;
    Notice hidden = sampleNotice(2, QStringLiteral("Hidden"), QStringLiteral("<p>x</p>"));
    // This notice is marked as not to be shown, yet the page is expected to list it: the count of
    // 2 below proves that the page leaves such choices to whoever supplies the list.
    hidden.show = false;
    w.noticeList = NoticeList{
        {sampleNotice(1, QStringLiteral("【重要】维护通知"), QStringLiteral("<p>Hello</p>")), hidden}, 2};
    {
        AnnouncementsPageState page;
        // The page counts as loading from its construction, before setUp has asked for anything,
        // so a view drawn at once does not take the missing list for an empty one.
        EXPECT_TRUE(page.loading());
        page.setUp();
        settle();
        EXPECT_FALSE(page.loading());
        ASSERT_EQ(page.notices().size(), 2) << "the page neither filters nor sorts";
        const QVariantMap first = page.notices().first().toMap();
        EXPECT_TRUE(first.value("important").toBool());
        // The preview is the content without its markup: "<p>Hello</p>" gives "Hello".
        EXPECT_EQ(first.value("preview").toString(), QStringLiteral("Hello"));
        EXPECT_EQ(w.calls, QStringList{"notices"});
        // The pull asks past the throttle and keeps the list on screen.
        page.refreshNotices();
        settle();
        EXPECT_EQ(w.calls.last(), QStringLiteral("notices forced"));
        // The menu's refresh is an ordinary request and is recorded without "forced", unlike the
        // pull above. Checking the last call after each of them keeps the two routes apart.
        page.menuSelected(QStringLiteral("refresh"));
        settle();
        EXPECT_EQ(w.calls.last(), QStringLiteral("notices"));
    }
    {
        // A refusal is the error view, never the empty one: with the panel's
        // reason when it gave one.
        const NoticeList kept = *w.noticeList;
        // With no list to give, the world refuses the request. No reason is set yet, so the page's
        // own text stands alone; further down the reason is added to that text after a colon.
        w.noticeList.reset();
        AnnouncementsPageState page;
        page.setUp();
        settle();
        EXPECT_TRUE(page.hasError());
        EXPECT_EQ(page.errorText(), QStringLiteral("Failed to load announcements"));
        w.refusal = QStringLiteral("Loading the announcements timed out");
        page.loadNotices();
        settle();
        EXPECT_EQ(page.errorText(),
                  QStringLiteral("Failed to load announcements: Loading the announcements timed out"));
        // A later success on the same page has to clear the error as well as bring the list back.
        w.noticeList = kept;
        page.loadNotices();
        settle();
        EXPECT_FALSE(page.hasError());
        EXPECT_EQ(page.notices().size(), 2);
    }
}

TEST(SupportPages, ResetDismissedNoticesKeepsTheListAndSaysSo) {
    SupportWorld w;
    w.noticeList = NoticeList{{sampleNotice(1, QStringLiteral("A"), QStringLiteral("a"))}, 1};
    AnnouncementsPageState page;
    page.setUp();
    settle();
    // The spy is attached after the first load, so the single message counted below can only come
    // from the menu entry.
    SnackSpy snack(&page);
    page.menuSelected(QStringLiteral("clear_dismissed"));
    settle();
    // The exact list of calls shows that clearing the records does not load the notices again.
    EXPECT_EQ(w.calls, (QStringList{"notices", "clear dismissed"}));
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack.first()[0].value<Snack>().text, QStringLiteral("Notice records cleared"));
    EXPECT_EQ(snack.first()[0].value<Snack>().kind, QStringLiteral("success"));
}

TEST(SupportPages, NoticeDetailHtmlIsCleaned) {
    SupportWorld w;
    w.noticeList =
        NoticeList{{sampleNotice(1, QStringLiteral("A"),
                                 QStringLiteral("<p>Hi<script>x()</script><img src=\"file:///etc/passwd\"><a "
                                                "href=\"https://x.test\">l</a></p>"))},
                   1};
    AnnouncementsPageState page;
    page.setUp();
    settle();
    // runTask returns when the cleaning is done, so the result can be checked on the next line.
    // The first colour is the one that ends up in the link's style: 0xFF6366F1 becomes #6366f1,
    // without the alpha part.
    runTask(page.openDetailTask(0, QColor::fromRgba(0xFF6366F1), QColor::fromRgba(0xFFCCCCCC)));
    EXPECT_TRUE(page.detailReady());
    // The script goes together with its text, and so does the image with a file address, while the
    // text and the https link stay. The whole string is compared, so any other leftover would show
    // too.
    EXPECT_EQ(page.detailHtml(),
              QStringLiteral("<p>Hi<a href=\"https://x.test\" style=\"color: #6366f1; text-decoration: "
                             "underline\">l</a></p>"));
    // The list has one notice, so index 5 is outside it. Nothing is opened, and the detail of the
    // notice opened before is cleared rather than left on show.
    runTask(page.openDetailTask(5, QColor(), QColor()));
    EXPECT_FALSE(page.detailReady());
    EXPECT_TRUE(page.detailHtml().isEmpty());
}

// A notice or an article of megabytes of markup: what is shown is cut to
// the cap (never inside a tag) with a line saying so, and cleaned on a
// worker, the page getting it when it is ready, so the window never waits.
TEST(SupportPages, LongContentIsCutWithALineAndCleanedOffTheWindowsThread) {
    // The language is loaded here because the cut line is read before this test creates a
    // SupportWorld. The same text is compared with the pages' output at the end, so both have to
    // use one language.
    MessageLookup().load(QStringLiteral("en"));
    const QString cutLine = appMessages().noticeContentCut();
    QString longMarkup = QStringLiteral("<p>");
    // Each round adds 8 characters to the 3 of "<p>", so the loop ends at 4194307, just past the
    // 4194304 asked for. The size counts QString's 16-bit units, not bytes.
    while (longMarkup.size() < 4 * 1024 * 1024)
        longMarkup += QStringLiteral("<b>x</b>");
    longMarkup += QStringLiteral("</p>");

    // Cut in the middle of a tag: the tag goes, the line follows.
    QString openTag =
        QString(support::maxRichTextChars - 5, QLatin1Char('a')) + QStringLiteral("<img src=\"q");
    // In the second case the text before the tag is 5 characters short of the cap, so the cap
    // falls just after "<img " and the rest of the tag lies beyond it. The third case is exactly
    // as long as the cap and must not be cut, which makes the cap itself an allowed length.
    const struct {
        const char *name;
        QString markup;
        bool cut;
    } cases[] = {
        {"4 MiB", longMarkup, true},
        {"a tag across the cut", openTag + QString(100, QLatin1Char('q')), true},
        {"at the cap", QString(support::maxRichTextChars, QLatin1Char('z')), false},
        {"a normal notice", QStringLiteral("<p>Hello <b>there</b></p>"), false},
    };
    for (const auto &c : cases) {
        // Written by the job's callback and read by the test, possibly on different threads, hence
        // atomic. It stays null when the callback is not called for a piece of markup.
        std::atomic<QThread *> cleanedOn = nullptr;
        support::RichTextJob job{c.markup, false,
                                 [&cleanedOn](const QString &) {
                                     cleanedOn = QThread::currentThread();
                                     return QString();
                                 },
                                 cutLine};
        QFuture<QString> future = support::renderRichTextAsync(job);
        // Waiting with a limit turns a job that hangs into a failure with the case's name. Without
        // it, result() below would block until the future finished.
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 60000)) << c.name;
        const QString html = future.result();
        // The cut line is looked for at the very end, in its escaped form and with its own
        // paragraph, and the same check proves its absence in the cases that are not cut.
        EXPECT_EQ(
            html.endsWith(QStringLiteral("<p><i>") + cutLine.toHtmlEscaped() + QStringLiteral("</i></p>")),
            c.cut)
            << c.name;
        // The output may be longer than the cap, since tags and the line are added after the cut,
        // but it stays in proportion to the cap and not to the input.
        EXPECT_LE(html.size(), 2 * support::maxRichTextChars) << c.name;
        EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << c.name;
        // In the case with the split tag the letter q occurs only inside the tag and after it, so
        // a single q in the output would mean that part of the broken tag was shown as text.
        EXPECT_FALSE(html.contains(QLatin1Char('q'))) << c.name;
        // The thread is compared only if the callback ran, because markup that does not lead to a
        // call leaves nothing to compare.
        if (cleanedOn.load()) {
            EXPECT_NE(cleanedOn.load(), QCoreApplication::instance()->thread()) << c.name;
        }
    }

    // Through the page: opening the detail returns before the content is
    // clean; it arrives afterwards, cut and with its line.
    SupportWorld w;
    w.noticeList = NoticeList{{sampleNotice(1, QStringLiteral("Long"), longMarkup)}, 1};
    AnnouncementsPageState page;
    page.setUp();
    settle();
    page.openDetail(0, QColor(Qt::blue), QColor(Qt::gray));
    EXPECT_FALSE(page.detailReady());
    EXPECT_TRUE(page.detailHtml().isEmpty());
    // settle would not do here: it handles events that are already queued and returns, while the
    // worker may still be busy with the megabytes of markup.
    ASSERT_TRUE(waitUntil([&] { return page.detailReady(); }, 60000));
    EXPECT_TRUE(page.detailHtml().endsWith(cutLine.toHtmlEscaped() + QStringLiteral("</i></p>")));
    // Each element gets its styles: the cleaned text is longer than the cut.
    EXPECT_LE(page.detailHtml().size(), 8 * support::maxRichTextChars);

    // An article's body the same way.
    KnowledgeArticlePageState article;
    // The article is handed over with its body, in the map form that the pages exchange, so no
    // request is needed before the body can be shown.
    article.setArticle(
        support::articleMap(KnowledgeArticle{3, QStringLiteral("T"), longMarkup, QStringLiteral("C"), {}}));
    article.setUp();
    settle();
    article.styleBody(QColor(Qt::blue), false);
    // Non-empty html is taken as the sign that the worker has delivered, since the body stays
    // empty until then.
    ASSERT_TRUE(waitUntil([&] { return !article.bodyHtml().isEmpty(); }, 60000));
    EXPECT_TRUE(article.bodyHtml().endsWith(cutLine.toHtmlEscaped() + QStringLiteral("</i></p>")));
}

TEST(SupportPages, KnowledgeBaseGroupsSearchesAndClears) {
    SupportWorld w;
    // The title has "vpn" in small letters and the body is empty, so the search for "VPN" below
    // can only succeed by matching the title without regard to case.
    KnowledgeArticle vpn{1, QStringLiteral("How to use vpn"), QString(), QStringLiteral("Start"), {}};
    KnowledgeArticle loose{2, QStringLiteral("Loose"), QStringLiteral("a body"), {}, {}};
    // The second category has no name. Such a category is listed all the same, but without being
    // grouped or expanded, whereas the named first one is both.
    w.categories = {{QStringLiteral("Start"), {vpn}}, {QString(), {loose}}};
    KnowledgePageState page;
    page.setUp();
    settle();
    ASSERT_EQ(page.categories().size(), 2);
    const QVariantMap first = page.categories().at(0).toMap();
    EXPECT_TRUE(first.value("grouped").toBool());
    EXPECT_TRUE(first.value("expanded").toBool());
    EXPECT_EQ(first.value("countText").toString(), QStringLiteral("1 article"));
    EXPECT_FALSE(page.categories().at(1).toMap().value("grouped").toBool());
    EXPECT_FALSE(page.categories().at(1).toMap().value("expanded").toBool());
    // One reference is kept across the searches, so the page has to update the same model and may
    // not replace it with a new one.
    RowListModel &results = *page.searchResultsModel();
    page.searchChanged(QStringLiteral("VPN"));
    EXPECT_TRUE(page.isSearching());
    ASSERT_EQ(page.searchResults().size(), 1);
    // The result cards are the model's rows, each with the article it opens.
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results.rows()[0].value("article").toMap().value("title"),
              page.searchResults()[0].toMap().value("article").toMap().value("title"));
    // Attached after the first search has put its row in, so that only the removal made by the
    // next search is counted.
    QSignalSpy removed(&results, &QAbstractItemModel::rowsRemoved);
    page.searchChanged(QStringLiteral("nothing like it"));
    // A search without a hit is still a search. This lets the view tell "nothing found" from
    // "nothing typed", where the categories would be shown.
    EXPECT_TRUE(page.isSearching());
    EXPECT_TRUE(page.searchResults().isEmpty());
    EXPECT_EQ(results.count(), 0);
    // The old row leaves through one rowsRemoved signal. A model reset would empty the list as
    // well but would not emit it.
    EXPECT_EQ(removed.size(), 1);
    page.clearSearch();
    EXPECT_FALSE(page.isSearching());
    EXPECT_EQ(page.categories().size(), 2);
}

TEST(SupportPages, ArticleLoadsOnlyWithoutABodyAndKeepsWhatItHadOnNothing) {
    SupportWorld w;
    // This article has an empty body, which is what makes the page ask for the full one.
    KnowledgeArticle given{7, QStringLiteral("T"), QString(), QStringLiteral("C"), {}};
    {
        KnowledgeArticlePageState page;
        // The same article id with a body: the page has all it needs, so the list of calls stays
        // empty.
        page.setArticle(support::articleMap({7, QStringLiteral("T"), QStringLiteral("body"), {}, {}}));
        page.setUp();
        settle();
        EXPECT_TRUE(w.calls.isEmpty()) << "a body needs no request";
    }
    {
        w.article = KnowledgeArticle{7, QStringLiteral("T"), QStringLiteral("# Full"), QStringLiteral("C"),
                                     QDateTime(QDate(2025, 3, 7), QTime(1, 0))};
        KnowledgeArticlePageState page;
        page.setArticle(support::articleMap(given));
        page.setUp();
        settle();
        EXPECT_EQ(w.calls, QStringList{"article 7"});
        EXPECT_FALSE(page.loading());
        EXPECT_EQ(page.articleRecord().body, QStringLiteral("# Full"));
        // Only the day of the stored date and time is shown; the hour is dropped.
        EXPECT_EQ(page.updatedText(), QStringLiteral("Updated: 2025-03-07"));
        // An invalid colour is accepted here. The task is then run to its end, so the html can be
        // compared without polling.
        page.styleBody(QColor(), false);
        runTask(page.renderBodyTask());
        EXPECT_EQ(page.bodyHtml(), QStringLiteral("<p><h1>Full</h1></p>"));
    }
    {
        // A refused article: the page keeps what it was given and says the
        // load failed.
        w.article.reset();
        KnowledgeArticlePageState page;
        // The spy has to be there before setUp, because the failure is reported during the load
        // that setUp starts.
        SnackSpy snack(&page);
        page.setArticle(support::articleMap(given));
        page.setUp();
        settle();
        ASSERT_EQ(snack.size(), 1);
        EXPECT_EQ(snack.last()[0].value<Snack>().kind, QStringLiteral("error"));
        // The world was given no reason for the refusal, so this is the page's own text.
        EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Failed to load"));
        EXPECT_FALSE(page.loading());
        EXPECT_EQ(page.articleRecord().title, QStringLiteral("T"));
        // The body is still missing, but the title from the list is kept, so the page has
        // something to show beside the message.
        EXPECT_FALSE(page.hasBody());
    }
}

// A failed list load is the error view with the panel's reason when it gave
// one, else the page's own text; never the empty view.
TEST(SupportPages, FailedListsSayThePanelsReasonOrTheirOwnText) {
    // The empty reason stands for a panel that gave none, the other for one that did. Here a given
    // reason replaces the page's text altogether, whereas the announcements page puts its own text
    // in front of it.
    for (const QString &reason : {QString(), QStringLiteral("维护中")}) {
        SupportWorld w;
        w.refusal = reason;
        w.ticketsFail = true;
        w.categoriesFail = true;
        TicketListPageState tickets;
        tickets.setUp();
        KnowledgePageState knowledge;
        knowledge.setUp();
        settle();
        EXPECT_TRUE(tickets.hasError());
        EXPECT_EQ(tickets.errorText(), reason.isEmpty() ? QStringLiteral("Failed to load tickets") : reason);
        EXPECT_TRUE(knowledge.hasError());
        EXPECT_EQ(knowledge.errorText(), reason.isEmpty() ? QStringLiteral("Failed to load") : reason);

        // The reason stays set while the requests succeed again, so the cleared error shows that
        // the pages go by the outcome and not by a leftover reason.
        w.ticketsFail = false;
        w.categoriesFail = false;
        // The lists are loaded again on the same pages, without a second setUp, which is the way
        // back from the error view.
        tickets.loadTickets();
        knowledge.loadCategories();
        settle();
        EXPECT_FALSE(tickets.hasError());
        EXPECT_EQ(tickets.errorText(), QString());
        EXPECT_FALSE(knowledge.hasError());
    }
}

TEST(SupportPages, ArticleTextSizeCopyShareAndLinks) {
    SupportWorld w;
    KnowledgeArticlePageState page;
    page.setArticle(support::articleMap({1, QStringLiteral("T"), QStringLiteral("**B**"), {}, {}}));
    page.setUp();
    // Four steps down bring the text to 12, and the next one leaves it there, so 12 is the
    // smallest size. The title follows the text and is 4 larger at that point.
    for (int i = 0; i < 4; ++i)
        page.changeFontSize(-1);
    EXPECT_EQ(page.fontSize(), 12);
    EXPECT_EQ(page.titleSize(), 16);
    page.changeFontSize(-1);
    EXPECT_EQ(page.fontSize(), 12);
    // Twenty steps up test the other end: the title, 16 at the smallest size, stops at 28.
    for (int i = 0; i < 20; ++i)
        page.changeFontSize(1);
    EXPECT_EQ(page.titleSize(), 28);
    // Copying takes the body as it was written, markup included. Sharing passes the title, then a
    // text made of the title, an empty line and the same raw body.
    page.menuSelected(QStringLiteral("copy"));
    page.menuSelected(QStringLiteral("share"));
    EXPECT_EQ(w.calls, (QStringList{"copy **B**", "share T|T\n\n**B**"}));
    // The return value tells whether the link was handed on. Script and file addresses are turned
    // down and do not appear in the opened list; the https one does.
    EXPECT_FALSE(page.openLink(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(page.openLink(QStringLiteral("file:///etc/passwd")));
    EXPECT_TRUE(page.openLink(QStringLiteral("https://x.test/a")));
    EXPECT_EQ(w.opened, QStringList{"https://x.test/a"});
}

TEST(SupportPages, TicketListValidatesAndFilesOneTicketPerPress) {
    SupportWorld w;
    TicketListPageState page;
    page.setUp();
    settle();
    EXPECT_FALSE(page.loading());
    SnackSpy snack(&page);
    QSignalSpy created(&page, &TicketListPageState::ticketCreated);
    // Both fields are judged after trimming, so three spaces count as no subject and two line
    // breaks as no description. Each attempt names the field that is missing.
    page.submitTicket(QStringLiteral("   "), QStringLiteral("text"), 1);
    page.submitTicket(QStringLiteral("Subject"), QStringLiteral("\n\n"), 1);
    ASSERT_EQ(snack.size(), 2);
    EXPECT_EQ(snack.at(0)[0].value<Snack>().text, QStringLiteral("Please enter a subject"));
    EXPECT_EQ(snack.at(1)[0].value<Snack>().text, QStringLiteral("Please enter a description"));
    // The only request so far is the first load of the list, so neither of the two attempts
    // reached the panel.
    EXPECT_EQ(w.calls, QStringList{"tickets"});

    // A double click while the first request runs files one ticket.
    w.holdCreate = true;
    // The request carries the trimmed texts with the level between them: " Slow ", 2 and " nodes "
    // are recorded as "create Slow/2/nodes".
    page.submitTicket(QStringLiteral(" Slow "), QStringLiteral(" nodes "), 2);
    EXPECT_TRUE(page.submitting());
    // Pressed again before the clock moves, so the first request is still held. The page ignores
    // this press because it is submitting.
    page.submitTicket(QStringLiteral(" Slow "), QStringLiteral(" nodes "), 2);
    // Moving the clock lets the held request finish. Only then is the page ready for another
    // ticket.
    w.clock.advance(Clock::Duration(1000));
    settle();
    EXPECT_EQ(w.calls.count(QStringLiteral("create Slow/2/nodes")), 1);
    EXPECT_FALSE(page.submitting());
    EXPECT_EQ(created.size(), 1);
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Ticket created successfully"));
    EXPECT_EQ(w.calls.last(), QStringLiteral("tickets")) << "the list reloads";

    w.holdCreate = false;
    // From here on creating fails, first without a reason. The signal count must stay at 1, since
    // the signal is what tells the view that the ticket was filed.
    w.createOk = false;
    page.submitTicket(QStringLiteral("Again"), QStringLiteral("text"), 0);
    settle();
    EXPECT_EQ(created.size(), 1) << "a failed create keeps the sheet";
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Failed to create ticket"));
    // A refusal with the panel's own reason reads the same.
    w.createRefusal = QStringLiteral("There are other unresolved tickets");
    page.submitTicket(QStringLiteral("Again"), QStringLiteral("text"), 0);
    settle();
    EXPECT_EQ(created.size(), 1);
    // The panel's reason does not reach the user here, which differs from a refused reply or a
    // refused close further down.
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Failed to create ticket"));
}

TEST(SupportPages, AFailedRefreshKeepsTheConversationAndTheRefreshGoesOn) {
    SupportWorld w;
    const Ticket loaded = sampleTicket(
        5, QStringLiteral("Loaded"), 0,
        {{QStringLiteral("hi"), 1767139200, true}, {QStringLiteral("hello"), 1767139300, false}});
    // The first request gets the ticket and the second gets nothing, which makes the second one
    // the failed refresh.
    w.ticketAnswers = {loaded, std::nullopt};
    w.ticket = loaded;
    TicketDetailPageState page;
    // The page starts with the list's version, under another subject and without messages, so that
    // the checks can tell the loaded ticket from the one it was given.
    page.setTicket(support::ticketMap(sampleTicket(5, QStringLiteral("From the list"), 0)));
    page.setUp();
    settle();
    EXPECT_EQ(page.subject(), QStringLiteral("Loaded"));
    ASSERT_EQ(page.messages().size(), 2);
    EXPECT_TRUE(page.messages().first().toMap().value("isMe").toBool());
    // Ten steps of 20 ms make 200 ms in all. That is less than the refresh interval, so the first
    // load remains the only request.
    for (int i = 0; i < 10; ++i)
        w.clock.advance(Clock::Duration(20));
    settle();
    EXPECT_EQ(w.calls.count(QStringLiteral("ticket 5")), 1) << "nothing before the interval";
    w.clock.advance(TicketDetailPageState::refreshInterval);
    settle();
    EXPECT_EQ(w.calls.count(QStringLiteral("ticket 5")), 2);
    EXPECT_EQ(page.subject(), QStringLiteral("Loaded")) << "the failed refresh keeps the conversation";
    EXPECT_EQ(page.messages().size(), 2);
    // A second full interval after the failure brings a third request, so a failed refresh must
    // not end the repetition.
    w.clock.advance(TicketDetailPageState::refreshInterval);
    settle();
    EXPECT_EQ(w.calls.count(QStringLiteral("ticket 5")), 3) << "and the refresh goes on";
    page.dispose();
    // Three more intervals pass after dispose and the count stays at 3: the page has to stop its
    // refresh there, or it would go on asking for a ticket that nobody is looking at.
    w.clock.advance(TicketDetailPageState::refreshInterval * 3);
    settle();
    EXPECT_EQ(w.calls.count(QStringLiteral("ticket 5")), 3);
}

TEST(SupportPages, AClosedTicketHasNoReplyBarAndIsNotRefreshed) {
    SupportWorld w;
    // The answer's state differs from the state the page is given below, and after the load the
    // ticket counts as closed.
    w.ticket = sampleTicket(3, QStringLiteral("Done"), 1);
    TicketDetailPageState page;
    page.setTicket(support::ticketMap(sampleTicket(3, QStringLiteral("Done"), 2)));
    page.setUp();
    settle();
    EXPECT_FALSE(page.isOpen());
    EXPECT_EQ(page.statusText(), QStringLiteral("Closed"));
    w.clock.advance(TicketDetailPageState::refreshInterval * 2);
    settle();
    // Two intervals have passed, yet the complete list of calls holds only the first load. A
    // closed ticket is fetched once and not watched.
    EXPECT_EQ(w.calls, QStringList{"ticket 3"});
}

TEST(SupportPages, RepliesSendTrimmedTextAndShowThePanelsRefusal) {
    SupportWorld w;
    w.ticket = sampleTicket(9, QStringLiteral("Open"), 0);
    TicketDetailPageState page;
    page.setTicket(support::ticketMap(*w.ticket));
    page.setUp();
    settle();
    // Attached after the ticket has loaded, so the messages and signals counted below belong to
    // the replies alone.
    SnackSpy snack(&page);
    QSignalSpy sent(&page, &TicketDetailPageState::replySent);
    page.sendReply(QStringLiteral(" \n "));
    settle();
    // The load of the ticket is recorded in calls too, so the replies are picked out by name. Text
    // that is empty after trimming is dropped without a request.
    EXPECT_EQ(w.calls.filter(QStringLiteral("reply")).size(), 0);
    page.sendReply(QStringLiteral("  thanks \n"));
    settle();
    EXPECT_EQ(w.calls.filter(QStringLiteral("reply")), QStringList{"reply 9/thanks"});
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Reply sent successfully"));
    EXPECT_FALSE(page.sending());
    // A refusal that carries a text is shown word for word, in the panel's own language, and is
    // marked as an error.
    w.replyOutcome = PanelRefusal{QStringLiteral("请等待技术支持回复")};
    page.sendReply(QStringLiteral("again"));
    settle();
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("请等待技术支持回复"));
    EXPECT_EQ(snack.last()[0].value<Snack>().kind, QStringLiteral("error"));
    // The view is told of success only through replySent, so a count that stays at 1 means the
    // second text was not treated as sent.
    EXPECT_EQ(sent.size(), 1) << "the typed text stays";
    // A refusal without a text is still a failure, and then the page has to supply the words
    // itself.
    w.replyOutcome = PanelRefusal{};
    page.sendReply(QStringLiteral("again"));
    settle();
    EXPECT_EQ(snack.last()[0].value<Snack>().text, QStringLiteral("Failed to send reply"));
}

TEST(SupportPages, ClosingAsksFirstAndOnlyConfirmCloses) {
    // The three answers are no answer at all, a refusal and a confirmation. The first differs from
    // the second in the type, but the page must treat both as "do not close".
    for (const std::optional<bool> answer :
         {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        SupportWorld w;
        w.ticket = sampleTicket(4, QStringLiteral("Open"), 0);
        w.closeAnswer = answer;
        TicketDetailPageState page;
        page.setTicket(support::ticketMap(*w.ticket));
        page.setUp();
        settle();
        QSignalSpy finished(&page, &TicketDetailPageState::finished);
        page.menuSelected(QStringLiteral("close"));
        settle();
        // An empty optional is not equal to true, so this comparison expects the request in the
        // third round only.
        EXPECT_EQ(w.calls.contains(QStringLiteral("close 4")), answer == true);
        EXPECT_EQ(finished.size(), answer == true ? 1 : 0);
    }
}

TEST(SupportPages, ARefusedCloseSaysThePanelsReasonOrItsOwnText) {
    for (const QString &reason : {QString(), QStringLiteral("工单已关闭")}) {
        SupportWorld w;
        w.ticket = sampleTicket(4, QStringLiteral("Open"), 0);
        // The refusal is combined with a reason that is empty in the first round, which selects
        // the page's own text, and given in the second, which is then shown instead.
        w.closeOk = false;
        w.refusal = reason;
        TicketDetailPageState page;
        page.setTicket(support::ticketMap(*w.ticket));
        page.setUp();
        settle();
        SnackSpy snack(&page);
        QSignalSpy finished(&page, &TicketDetailPageState::finished);
        page.closeTicket();
        settle();
        ASSERT_EQ(snack.size(), 1);
        EXPECT_EQ(snack.last()[0].value<Snack>().kind, QStringLiteral("error"));
        EXPECT_EQ(snack.last()[0].value<Snack>().text,
                  reason.isEmpty() ? QStringLiteral("Failed to close ticket") : reason);
        // The page must stay open after a refused close, and finished is the signal that would end
        // it.
        EXPECT_EQ(finished.size(), 0);
    }
}

TEST(SupportPages, ChatAddressForTheUserAndItsFailures) {
    {
        SupportWorld w;
        CustomerSupportPageState page;
        page.setUp();
        settle();
        EXPECT_FALSE(page.hasError());
        // The address carries the site's id, the language and the user's details as query values,
        // encoded: the @ of the mail address becomes %40.
        EXPECT_EQ(page.chatUrl(),
                  QStringLiteral(
                      "https://chat.example.test/chat/embed/?website_id=00000000-0000-0000-0000-000000000001"
                      "&locale=en&user_email=user%40example.test&user_nickname=user"));
        // The user's details must not reach the log. The line checked next holds the address up to
        // the path, and nothing of the query is logged.
        EXPECT_FALSE(w.logged(QStringLiteral("user"))) << w.logs.join('\n').toStdString();
        EXPECT_TRUE(
            w.logged(QStringLiteral("[CustomerSupport] 加载客服: https://chat.example.test/chat/embed/")));
        // The view may load the chat's own address, while another host is refused inside it. New
        // windows go to the browser instead, and only if the address is a web address.
        EXPECT_TRUE(page.navigationAllowed(page.chatUrl(), true));
        EXPECT_FALSE(page.navigationAllowed(QStringLiteral("https://elsewhere.test/"), true));
        EXPECT_FALSE(page.openWindow(QStringLiteral("file:///etc/passwd")));
        EXPECT_TRUE(page.openWindow(QStringLiteral("https://help.test/a")));
        EXPECT_EQ(w.opened, QStringList{"https://help.test/a"});
        // A failed load of the chat itself brings up the error view. Retrying clears the error and
        // leaves the page with an address to load again.
        page.loadFailed(page.chatUrl(), QStringLiteral("net::ERR"));
        EXPECT_TRUE(page.hasError());
        EXPECT_EQ(page.failureTitle(), QStringLiteral("Support temporarily unavailable"));
        page.retry();
        settle();
        EXPECT_FALSE(page.hasError());
        EXPECT_FALSE(page.chatUrl().isEmpty());
    }
    {
        SupportWorld w;
        // The world now has no working web view, which is a different failure from a chat that
        // does not load and has its own title.
        w.webView = false;
        CustomerSupportPageState page;
        page.setUp();
        settle();
        EXPECT_TRUE(page.hasError());
        EXPECT_EQ(page.failureTitle(), QStringLiteral("WebView Init Failed"));
        // No reason was set for the missing view, so the message says "Unknown error" where the
        // reason would be, followed by the advice.
        EXPECT_EQ(page.failureMessage(),
                  QStringLiteral("Unknown error\n\nPlease restart the app or contact support"));
        // Without the view (as root) the chat opens in the browser, and a
        // reload asks for the view again rather than show the chat inside.
        ASSERT_FALSE(page.chatUrl().isEmpty());
        page.openInBrowser();
        EXPECT_EQ(w.opened, QStringList{page.chatUrl()});
        // The view is still missing, so the retry must end in the error again, although the
        // address itself is known.
        page.retry();
        settle();
        EXPECT_TRUE(page.hasError());
        w.webViewError = QStringLiteral("WebView2 运行时未安装");
    }
    {
        SupportWorld w;
        // Without the site's id no address can be built, so the page fails before it has anything
        // to load and chatUrl stays empty.
        w.websiteId.clear();
        CustomerSupportPageState page;
        page.setUp();
        settle();
        EXPECT_TRUE(page.hasError());
        EXPECT_TRUE(page.chatUrl().isEmpty());
        EXPECT_TRUE(w.logged(QStringLiteral("未配置客服URL")));
        // The page names what is missing, not the network.
        EXPECT_EQ(page.failureTitle(), QStringLiteral("Support temporarily unavailable"));
        EXPECT_TRUE(page.failureMessage().contains(QStringLiteral("crisp_website_id")))
            << page.failureMessage().toStdString();
        EXPECT_FALSE(page.failureMessage().contains(QStringLiteral("proxy")));
    }
}

// As root no page is shown inside: the support chat and the website say why
// and open the address in the browser of the desktop user who started the
// client, or, with no such user (or when the browser does not open), show
// the address to copy; Reload and "restart the app" are not offered.
TEST(SupportPages, AsRootThePagesOpenTheDesktopUsersBrowserOrShowTheAddress) {
    // openWorks is the outcome of handing an address to the browser, and addressAfterOpen tells
    // whether the page shows the address once that has been tried. In the second case it appears
    // only after the failed attempt, in the third from the start. message is the text expected at
    // that later point.
    const struct {
        const char *name;
        BrowserRoute route;
        bool openWorks;
        bool asRoot, noBrowser, addressAfterOpen;
        const char *message;
    } cases[] = {
        {"sudo from alice's session",
         {BrowserRoute::Kind::desktopUser, QStringLiteral("alice")},
         true,
         true,
         false,
         false,
         "The app runs as root, so pages are not shown inside it. “Open in browser” opens this page in the "
         "browser of alice."},
        {"alice's browser did not start",
         {BrowserRoute::Kind::desktopUser, QStringLiteral("alice")},
         false,
         true,
         false,
         true,
         "The browser could not be opened. Copy the address below into your browser."},
        {"root's own session: no browser",
         {BrowserRoute::Kind::none, {}},
         false,
         true,
         true,
         true,
         "The app runs as root and was not started from a desktop user's session (through sudo or pkexec), "
         "so no "
         "browser can be opened for it. Copy the address below into your browser."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SupportWorld w;
        w.webView = false;
        w.webViewError = QStringLiteral("Pages are not shown inside the app while it runs as root");
        w.route = c.route;
        w.openWorks = c.openWorks;
        CustomerSupportPageState chat;
        chat.setUp();
        settle();
        ASSERT_TRUE(chat.hasError());
        ASSERT_FALSE(chat.chatUrl().isEmpty());
        EXPECT_TRUE(chat.asRoot());
        EXPECT_EQ(chat.noBrowser(), c.noBrowser);
        EXPECT_EQ(chat.failureTitle(), QStringLiteral("This page opens in your browser"));
        EXPECT_FALSE(chat.failureMessage().contains(QStringLiteral("restart")));
        // Before any attempt the address is on show only if there is no browser to try, so this is
        // compared with noBrowser and the check after the attempt with addressAfterOpen.
        EXPECT_EQ(chat.showAddress(), c.noBrowser);
        if (!c.noBrowser) {
            chat.openInBrowser();
            EXPECT_EQ(w.opened, QStringList{chat.chatUrl()});
        }
        EXPECT_EQ(chat.showAddress(), c.addressAfterOpen);
        // Read after the attempt because a failed start changes the text, from naming the user's
        // browser to asking the user to copy the address.
        EXPECT_EQ(chat.failureMessage(), QString::fromUtf8(c.message));
        // Copying works in each of the cases, also in the first, where the address is not on show.
        chat.copyAddress();
        EXPECT_TRUE(w.calls.contains(QStringLiteral("copy ") + chat.chatUrl()));

        w.opened.clear();
        // The website view follows the same rules with the same messages. Its state is checked
        // right after setUp, so it has to be known without waiting for queued work.
        WebsiteViewPageState site;
        site.setUrl(QStringLiteral("https://www.example.test/"));
        site.setUp();
        EXPECT_FALSE(site.available());
        EXPECT_EQ(site.noBrowser(), c.noBrowser);
        EXPECT_EQ(site.unavailableTitle(), QStringLiteral("This page opens in your browser"));
        // Advice to install the web engine would be of no use here, since the view is withheld on
        // account of root and not for lack of a library.
        EXPECT_FALSE(site.unavailableBody().contains(QStringLiteral("libqt6webengine")));
        if (!c.noBrowser)
            site.openInBrowser();
        EXPECT_EQ(site.showAddress(), c.addressAfterOpen);
        EXPECT_EQ(site.unavailableBody(), QString::fromUtf8(c.message));
        EXPECT_EQ(site.address(), QStringLiteral("https://www.example.test/"));
    }
    // Not root: the pages keep their own texts, and Reload.
    SupportWorld w;
    // The view is missing as before, but no root reason and no route are set. The titles have to
    // change with the cause and not merely with the missing view.
    w.webView = false;
    CustomerSupportPageState chat;
    chat.setUp();
    settle();
    EXPECT_FALSE(chat.asRoot());
    EXPECT_EQ(chat.failureTitle(), QStringLiteral("WebView Init Failed"));
    WebsiteViewPageState site;
    site.setUrl(QStringLiteral("https://www.example.test/"));
    site.setUp();
    EXPECT_EQ(site.unavailableTitle(), QStringLiteral("Built-in browser unavailable"));
}

// The desktop user's browser is started as that user: by absolute path, the
// address one argument after "--", with that user's session environment
// and nothing of root's beyond the display and the language.
TEST(SupportPages, TheDesktopUsersBrowserStartsAsThatUser) {
    // A small table of accounts in place of the system's: only 1000 and 0 exist, so the outcome
    // does not depend on the machine that runs the test.
    const auto account = [](uid_t uid) -> std::optional<DesktopUser> {
        if (uid == 1000)
            return DesktopUser{1000, 1000, QStringLiteral("alice"), QStringLiteral("/home/alice")};
        if (uid == 0)
            return DesktopUser{0, 0, QStringLiteral("root"), QStringLiteral("/root")};
        return std::nullopt;
    };
    const auto env = [](std::initializer_list<std::pair<const char *, const char *>> pairs) {
        QProcessEnvironment e;
        for (const auto &[k, v] : pairs)
            e.insert(QString::fromLatin1(k), QString::fromLatin1(v));
        return e;
    };
    EXPECT_EQ(invokingDesktopUser(env({{"SUDO_UID", "1000"}}), account)->name, QStringLiteral("alice"));
    EXPECT_EQ(invokingDesktopUser(env({{"PKEXEC_UID", "1000"}}), account)->name, QStringLiteral("alice"));
    // Root in the first variable does not end the search: 0 is no desktop user, so the second
    // variable is looked at and gives 1000.
    EXPECT_EQ(invokingDesktopUser(env({{"SUDO_UID", "0"}, {"PKEXEC_UID", "1000"}}), account)->uid, 1000u);
    // Each value fails in its own way: 0 is root, the empty one and "x1000" are not numbers, 1001
    // has no account and -5 is not a valid id.
    for (const char *uid : {"0", "", "x1000", "1001", "-5"})
        EXPECT_FALSE(invokingDesktopUser(env({{"SUDO_UID", uid}}), account)) << uid;

    const DesktopUser alice{1000, 1000, QStringLiteral("alice"), QStringLiteral("/home/alice")};
    // Root's environment mixes values that the browser needs, the display and the language, with
    // ones that must not be passed on. HOME is there to show that it is replaced and not copied.
    const QProcessEnvironment root = env({{"DISPLAY", ":99"},
                                          {"XAUTHORITY", "/tmp/xvfb-run.x/Xauthority"},
                                          {"LANG", "ru_RU.UTF-8"},
                                          {"HOME", "/root"},
                                          {"LD_PRELOAD", "/tmp/evil.so"},
                                          {"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox"}});
    QSet<QString> present{"/usr/bin/xdg-open", "/usr/sbin/runuser", "/usr/bin/setpriv", "/run/user/1000",
                          "/run/user/1000/bus"};
    // The set is captured by reference, so taking a path out of it later changes what the next
    // launch finds on the system.
    const auto exists = [&](const QString &path) { return present.contains(path); };
    const QUrl url(
        QStringLiteral("https://chat.example.test/chat/embed/?website_id=1&user_email=a%40b.test"));
    std::optional<BrowserLaunch> launch = browserLaunchAs(alice, url, root, exists);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program, QStringLiteral("/usr/sbin/runuser"));
    // Everything after "--" is the command and not an option for runuser. The address is passed
    // fully encoded as one argument and without a shell, so the & in its query has no special
    // meaning.
    EXPECT_EQ(launch->arguments,
              (QStringList{"-u", "alice", "--", "/usr/bin/xdg-open", url.toString(QUrl::FullyEncoded)}));
    // This refers into launch, so it has to be read before launch is assigned again below.
    const QProcessEnvironment &e = launch->environment;
    EXPECT_EQ(e.value("HOME"), QStringLiteral("/home/alice"));
    EXPECT_EQ(e.value("USER"), QStringLiteral("alice"));
    EXPECT_EQ(e.value("DISPLAY"), QStringLiteral(":99"));
    EXPECT_EQ(e.value("LANG"), QStringLiteral("ru_RU.UTF-8"));
    // Root's environment has neither of these two values. They are formed from the user's id,
    // 1000, and both paths are among those listed as present.
    EXPECT_EQ(e.value("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000"));
    EXPECT_EQ(e.value("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/run/user/1000/bus"));
    EXPECT_FALSE(e.contains("LD_PRELOAD"));
    EXPECT_FALSE(e.contains("QTWEBENGINE_CHROMIUM_FLAGS"));
    // Without runuser, setpriv with the user's ids and groups.
    present.remove("/usr/sbin/runuser");
    launch = browserLaunchAs(alice, url, root, exists);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program, QStringLiteral("/usr/bin/setpriv"));
    // Only the switches are compared: the ids are given as numbers, and the groups are set up from
    // the account. The "--" again separates them from the command.
    EXPECT_EQ(launch->arguments.mid(0, 4),
              (QStringList{"--reuid=1000", "--regid=1000", "--init-groups", "--"}));
    // Nothing to start it with, an address that is not a web page, or root.
    present.remove("/usr/bin/setpriv");
    EXPECT_FALSE(browserLaunchAs(alice, url, root, exists));
    // runuser is put back so that the refusals below are due to the address or the user and not to
    // a missing program.
    present.insert("/usr/sbin/runuser");
    for (const char *bad : {"file:///etc/shadow", "javascript:alert(1)", "-e", "https://"})
        EXPECT_FALSE(browserLaunchAs(alice, QUrl(QString::fromLatin1(bad)), root, exists)) << bad;
    // The address and the program are the ones that worked above, so only the user, root, is the
    // reason for the refusal.
    EXPECT_FALSE(browserLaunchAs(DesktopUser{0, 0, "root", "/root"}, url, root, exists));
}

TEST(SupportPages, TheWorkingHoursBannerGoesAfterThirtySeconds) {
    SupportWorld w;
    CustomerSupportPageState page;
    page.setUp();
    settle();
    EXPECT_TRUE(page.showWorkingHours());
    // 29'000 ms are not enough, and 1'000 more make exactly 30'000, at which the banner is gone.
    // No settle is needed in between, because the timer fires while the clock is advanced.
    w.clock.advance(Clock::Duration(29'000));
    EXPECT_TRUE(page.showWorkingHours());
    w.clock.advance(Clock::Duration(1'000));
    EXPECT_FALSE(page.showWorkingHours());
}

TEST(SupportPages, WebsiteCardOpensWebSitesInside) {
    {
        SupportWorld w;
        WebsiteCardState card;
        card.setUp();
        QSignalSpy open(&card, &WebsiteCardState::openSite);
        card.visitWebsite();
        settle();
        ASSERT_EQ(open.size(), 1);
        EXPECT_EQ(open.first().at(0).toString(), QStringLiteral("https://www.example.test/"));
        EXPECT_TRUE(card.isLoading()) << "the card waits while the site is open";
        // A second press while the card is loading is ignored, so the address is looked up once.
        // The card becomes usable again only through siteClosed, which the view has to call when
        // the site is left.
        card.visitWebsite();
        EXPECT_EQ(w.calls.count(QStringLiteral("website")), 1);
        card.siteClosed();
        settle();
        EXPECT_FALSE(card.isLoading());
    }
    {
        SupportWorld w;
        w.website = QStringLiteral("http://plain.example.test/");
        WebsiteCardState card;
        card.setUp();
        QSignalSpy open(&card, &WebsiteCardState::openSite);
        card.visitWebsite();
        settle();
        // An http site opens inside too.
        ASSERT_EQ(open.size(), 1);
        EXPECT_EQ(open.first().at(0).toString(), QStringLiteral("http://plain.example.test/"));
        // Nothing was handed to the browser, so the site went through openSite alone.
        EXPECT_TRUE(w.opened.isEmpty());
        card.siteClosed();
        settle();
        EXPECT_FALSE(card.isLoading());
    }
    // One row for each failure: the mode of the card, the error that the look-up reports and the
    // text that the user sees.
    struct Failure {
        bool standalone;
        QString error;
        QString shown;
    };
    // The not-configured error appears in both modes and reads differently: the standalone card
    // has fixed wording, the other takes its text from the loaded language.
    for (const Failure &f :
         {Failure{true, UrlService::notConfiguredText, QStringLiteral("官网地址未配置，请联系管理员")},
          Failure{true, UrlService::unreachableText, QStringLiteral("官网暂时无法访问，请稍后再试")},
          Failure{false, UrlService::failedText,
                  QStringLiteral("Network connection failed, please check network settings")},
          Failure{false, UrlService::notConfiguredText,
                  QStringLiteral("Website URL not configured, please contact admin")}}) {
        SupportWorld w;
        // The answer is either an address or a refusal. Here the refusal carries one of the
        // service's own texts, by which the card recognises the kind of failure.
        w.website = PanelRefusal{f.error};
        WebsiteCardState card;
        card.setStandalone(f.standalone);
        card.setUp();
        card.visitWebsite();
        settle();
        EXPECT_EQ(card.errorText(), f.shown) << f.error.toStdString();
        EXPECT_FALSE(card.isLoading());
    }
}

TEST(SupportPages, AWebsiteLookUpEndsAfterTenSeconds) {
    struct Case {
        bool standalone;
        Clock::Duration delay;
        QString shown; // empty: the site opens
    };
    // The look-up that takes 9 seconds stays within the limit, while the two of 60 seconds exceed
    // it. "*" asks for some text without fixing its wording. The name in the last row is only a
    // label, since the check reads the real text from the messages.
    for (const Case &c : {Case{true, Clock::Duration(9'000), {}},
                          // The standalone card words a time-out as the network classifier does.
                          Case{true, Clock::Duration(60'000), QStringLiteral("*")},
                          Case{false, Clock::Duration(60'000), QStringLiteral("networkConnectionTimeout")}}) {
        SupportWorld w;
        w.websiteDelay = c.delay;
        WebsiteCardState card;
        card.setStandalone(c.standalone);
        card.setUp();
        QSignalSpy open(&card, &WebsiteCardState::openSite);
        card.visitWebsite();
        settle();
        // One millisecond before the limit the 9'000 ms look-up has been answered and its site
        // opened, while the slower ones are still waiting.
        w.clock.advance(Clock::Duration(9'999));
        settle();
        EXPECT_EQ(open.size(), c.shown.isEmpty() ? 1 : 0);
        if (c.shown.isEmpty())
            continue;
        EXPECT_TRUE(card.isLoading());
        // 9'999 and 1 make exactly 10'000, so the look-up is given up at the limit itself and the
        // card can be used again.
        w.clock.advance(Clock::Duration(1));
        settle();
        EXPECT_FALSE(card.isLoading());
        if (c.shown == u"*")
            EXPECT_FALSE(card.errorText().isEmpty());
        else
            EXPECT_EQ(card.errorText(), appMessages().networkConnectionTimeout());
        EXPECT_TRUE(w.logged(QStringLiteral("获取URL超时"))) << w.logs.join('\n').toStdString();
        // The late answer changes nothing.
        w.clock.advance(c.delay);
        // The clock now stands at 70'000, past the 60'000 at which the held look-up would answer.
        // The card has to ignore that answer, or a site would open long after the failure was
        // shown.
        settle();
        EXPECT_EQ(open.size(), 0);
    }
}

TEST(SupportPages, WebsiteViewKeepsToItsSite) {
    SupportWorld w;
    WebsiteViewPageState page;
    page.setUrl(QStringLiteral("https://www.example.test/"));
    page.setUp();
    EXPECT_TRUE(page.available());
    // Another host of the same domain counts as the same site, so www may lead to shop. A
    // different domain does not, and neither does the same host over http when the site was opened
    // over https.
    EXPECT_TRUE(page.navigationAllowed(QStringLiteral("https://shop.example.test/"), true));
    EXPECT_FALSE(page.navigationAllowed(QStringLiteral("https://other.test/"), true));
    EXPECT_FALSE(page.navigationAllowed(QStringLiteral("http://www.example.test/"), true));
    // The browser gets the page that was loaded last and not the address the view was opened with,
    // so the user goes on where they were.
    page.loadFinished(QStringLiteral("https://www.example.test/news"));
    page.openInBrowser();
    EXPECT_EQ(w.opened, QStringList{"https://www.example.test/news"});

    WebsiteViewPageState plain;
    plain.setUrl(QStringLiteral("http://www.example.test/"));
    plain.setUp();
    EXPECT_TRUE(plain.available()) << "an http site is shown inside too";
    // For a site opened over http, http is the allowed scheme, but the rule about the domain stays
    // the same.
    EXPECT_TRUE(plain.navigationAllowed(QStringLiteral("http://shop.example.test/"), true));
    EXPECT_FALSE(plain.navigationAllowed(QStringLiteral("http://other.test/"), true));
}

// The stored position is read as the preferences hold it (reals or whole
// numbers), -1 for a key not stored, and kept inside the area on a resize.
TEST(SupportPages, TheServiceButtonReadsItsStoredPlaceAndKeepsItInside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared_preferences.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds the keys with the prefix "k.", while the calls below use them without it. One
    // number has a fraction and the other is whole, so both forms are read.
    file.write(
        R"({"k.customer_service_x": 812.5, "k.customer_service_y": 4, "k.customer_service_visible": true})");
    // Closing writes out what is still buffered, which has to happen before the store opens the
    // same path.
    file.close();
    auto opened = PreferencesStore::open(path, QStringLiteral("k."));
    ASSERT_NE(opened.store, nullptr);
    PanelParts parts;
    // The services get a plain pointer, so the opened store has to live longer than the services
    // and the button.
    parts.env.preferences = opened.store.get();
    SupportServices services = SupportServices::onPanel(parts);
    EXPECT_EQ(services.serviceButtonPosition(), QPointF(812.5, 4));
    opened.store->remove(QStringLiteral("customer_service_y"));
    // The removed key shows at once, so the position is read from the store on each request and
    // not remembered from the first one.
    EXPECT_EQ(services.serviceButtonPosition(), QPointF(812.5, -1));
    // A whole number is stored again so that both coordinates are known when the button reads
    // them.
    opened.store->setInt(QStringLiteral("customer_service_y"), 300);

    // Puts these services in place for the page states created after it. It has to come before the
    // button, which takes its stored place from them.
    PageServices<SupportServices>::Override installed(&services);
    CustomerServiceButtonState button;
    button.setUp();
    ASSERT_TRUE(button.placed());
    button.areaResized(1000, 700);
    EXPECT_EQ(QPointF(button.storedX(), button.storedY()), QPointF(812.5, 300)) << "inside: unchanged";
    button.areaResized(600, 320);
    // Both coordinates lay beyond the smaller area and are moved to 66 before its far edges: 600 -
    // 66 = 534 in place of 812.5, and 320 - 66 = 254 in place of 300.
    EXPECT_EQ(QPointF(button.storedX(), button.storedY()), QPointF(534, 254));
}
