/*
 * Checks the support pages' helpers for text, HTML, links, dates and positions against exact
 * expected results. Most tests loop over a local table of cases and stream the input into the
 * check, so a failure names its row and the later rows still run. Tests that compare translated
 * wording derive from the English fixture, while the others use plain TEST. Two things outlive a
 * single test, the loaded language and the TZ environment variable, and the one test that changes
 * TZ puts it back itself.
 */
#include "l10n/message_lookup.h"
#include "ui/pages/support/support_rules.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace kerravo::support;

namespace {

// SetUp runs before every TEST_F, so the English wording expected there does not depend on which
// test ran earlier. There is no TearDown: the language stays loaded afterwards, and a plain TEST
// should not rely on any particular one.
struct English : ::testing::Test {
    void SetUp() override { MessageLookup().load(QStringLiteral("en")); }
};

// Leaves tags at nullopt unless a list is given, which is not the same as an empty list. Only
// title and tags are set, as these are what the badge checks vary.
Notice notice(const QString &title, std::optional<QStringList> tags = std::nullopt) {
    Notice n;
    n.title = title;
    n.tags = std::move(tags);
    return n;
}

} // namespace

// Runs both conversions on the same markup. The preview keeps the structure as line breaks,
// bullets and a "---" rule, while the summary folds all of it into single spaces and drops bullets
// and rule. Neither decodes references, and a script element loses only its tags here, so its text
// remains, whereas sanitizeHtml drops the text as well.
TEST(SupportRules, NoticeHtmlToPreviewAndSummaryText) {
    struct Case {
        const char *html;
        const char *preview;
        const char *summary;
    };
    // In the row with "spaced", the outer blanks and the tab are trimmed, three newlines shrink to
    // two, and the space before "out" survives in the preview. The summary then turns that whole
    // gap into one space. In the first row the end of the paragraph and the start of the list
    // together give one blank line before the first bullet.
    for (const Case &c : {
             Case{"<p>Hello <b>World</b></p><ul><li>A</li><li>B</li></ul>", "Hello World\n\n• A\n• B",
                  "Hello World A B"},
             Case{"<h2>Title</h2>text", "Title\ntext", "Title text"},
             Case{"", "", ""},
             Case{"<p></p>", "", ""},
             Case{"a<br>b<BR/>c", "a\nb\nc", "a b c"},
             Case{"x<hr>y", "x\n---\ny", "x y"},
             // The address of a link goes, its text stays; references stay.
             Case{"<a class=\"l\" href=\"https://x.test\">here</a> &amp; there", "here &amp; there",
                  "here &amp; there"},
             // A paragraph with attributes loses its tags without a break.
             Case{"<p class=\"c\">one</p>two", "one\ntwo", "one two"},
             // Paired tags across lines are only stripped.
             Case{"<strong>a\nb</strong>", "a\nb", "a b"},
             Case{"<script>alert(1)</script>ok", "alert(1)ok", "alert(1)ok"},
             Case{"  <p>\t spaced \n\n\n out</p>  ", "spaced \n\n out", "spaced out"},
             // A tag left open at the end goes with all that follows it.
             Case{"News<img src=\"file:///etc/passwd\"", "News", "News"},
             Case{"<p>ok</p><a href='x' <b>bold</b>", "ok", "ok"},
         }) {
        EXPECT_EQ(htmlToPreviewText(QString::fromUtf8(c.html)), QString::fromUtf8(c.preview)) << c.html;
        EXPECT_EQ(htmlToSummaryText(QString::fromUtf8(c.html)), QString::fromUtf8(c.summary)) << c.html;
    }
}

TEST_F(English, DialogSummaryFallsBackToTheViewAllHint) {
    // Once the tags are gone only a space and a break remain, which counts as no text, so the hint
    // takes the place of an empty summary.
    EXPECT_EQ(noticeDialogSummary(QStringLiteral("<p> </p><br>")),
              QStringLiteral("Click \"View All\" to see full content"));
    EXPECT_EQ(noticeDialogSummary(QStringLiteral("<p>Short</p>")), QStringLiteral("Short"));
}

// A title and a tag are matched against different words: the word bracketed in the first title
// does not count when it stands as a tag, while the pop-up tag marks a notice whose title is
// plain. Title matching respects case, and a missing tag list is simply no match.
TEST_F(English, ImportantBadge) {
    EXPECT_TRUE(isImportantNotice(notice(QStringLiteral("【重要】维护通知"))));
    EXPECT_TRUE(isImportantNotice(notice(QStringLiteral("Urgent: maintenance"))));
    EXPECT_TRUE(isImportantNotice(notice(QStringLiteral("Plain"), QStringList{"弹窗"})));
    EXPECT_FALSE(isImportantNotice(notice(QStringLiteral("Plain"), QStringList{"重要"})));
    EXPECT_FALSE(isImportantNotice(notice(QStringLiteral("important, lower case"))));
    EXPECT_FALSE(isImportantNotice(notice(QStringLiteral("Plain"))));
}

TEST_F(English, AgeOfANotice) {
    // The current time is passed in rather than read from the clock, so the ages are exact and the
    // limits between units can be tested to the second.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000);
    struct Case {
        qint64 secondsAgo;
        const char *text;
    };
    // Units are whole and rounded down: 61 minutes is 1 hour. The limits belong to the smaller
    // unit, so 30 days is still days and 31 days is 1 month; 365 days gives 365 / 30 = 12 months
    // and 366 days gives 1 year. A negative age means a time in the future, which reads as "Just
    // now" instead of a negative count.
    for (const Case &c :
         {Case{59, "Just now"}, Case{-3600, "Just now"}, Case{61 * 60, "1 Hour Ago"},
          Case{5 * 60, "5 Minutes Ago"}, Case{30 * 86400, "30 Days Ago"}, Case{31 * 86400, "1 Month Ago"},
          Case{365 * 86400, "12 Months Ago"}, Case{366 * 86400, "1 Year Ago"}, Case{86400, "1 Day Ago"}})
        EXPECT_EQ(formatRelativeTime(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text))
            << c.secondsAgo;
}

TEST(SupportRules, DatesAndColours) {
    const QDateTime at(QDate(2025, 10, 13), QTime(14, 5));
    // The locale is an argument, so month names and field order follow it and not the system
    // settings of the machine running the test.
    EXPECT_EQ(formatPublishedAt(at, QLocale(QLocale::English)), QStringLiteral("Oct 13, 2025 14:05"));
    EXPECT_EQ(formatPublishedAt(at, QLocale(QLocale::Chinese)), QStringLiteral("2025年10月13日 14:05"));
    EXPECT_EQ(formatDateYmd(QDateTime(QDate(2025, 3, 7), QTime(23, 59))), QStringLiteral("2025-03-07"));
    // Alpha is left out and each channel is padded to two lower-case digits: 0x80000A0B loses its
    // 80 and becomes 00, 0a, 0b.
    EXPECT_EQ(cssHexColor(QColor::fromRgba(0xFF6366F1)), QStringLiteral("#6366f1"));
    EXPECT_EQ(cssHexColor(QColor::fromRgba(0x80000A0B)), QStringLiteral("#000a0b"));
}

TEST(SupportRules, ElementStylesByTag) {
    // noticeStyles and articleStyles return a callable that maps a tag name to inline CSS, with
    // the given colours already worked in. An empty result means the tag gets no style.
    const ElementStyles notices = noticeStyles(QColor::fromRgba(0xFF6366F1), QColor::fromRgba(0xFFCCCCCC));
    EXPECT_EQ(notices(QStringLiteral("a")), QStringLiteral("color: #6366f1; text-decoration: underline"));
    EXPECT_EQ(notices(QStringLiteral("hr")), QStringLiteral("border-top: 1px solid #cccccc; margin: 20px 0"));
    EXPECT_TRUE(notices(QStringLiteral("h2")).startsWith(QStringLiteral("font-size: 20px")));
    // The lookup is case-sensitive, so a caller has to pass tag names in lower case or the style
    // is silently missing.
    EXPECT_TRUE(notices(QStringLiteral("H2")).isEmpty());
    EXPECT_TRUE(notices(QStringLiteral("p")).isEmpty());
    const ElementStyles dark = articleStyles(QColor::fromRgba(0xFF6366F1), true);
    EXPECT_TRUE(dark(QStringLiteral("code")).startsWith(QStringLiteral("background-color: #3C3C3E")));
    // The colour can be left invalid here because the checked beginning of the style depends only
    // on the dark flag. Checking with startsWith leaves the later declarations free to change.
    EXPECT_TRUE(articleStyles(QColor(), false)(QStringLiteral("pre"))
                    .startsWith(QStringLiteral("background-color: #F5F5F5")));
    EXPECT_EQ(
        dark(QStringLiteral("blockquote")),
        QStringLiteral("border-left: 4px solid #6366f1; padding-left: 12px; margin-left: 0; color: #666"));
}

// Shows three treatments of markup: known tags are rewritten in lower case with only accepted
// attributes, unknown tags vanish but leave their text, and script and style elements vanish
// together with their content. A refused link address costs the link its href but not its text,
// while an image with a refused address disappears entirely.
TEST(SupportRules, SanitizedHtmlKeepsTextAndDropsWhatRunsOrLoads) {
    struct Case {
        const char *html;
        const char *safe;
    };
    // References in an address are decoded before it is judged, which is why the scheme spelled
    // with &#115; is still recognised as javascript. The same decoding applies to pictures: the
    // loader address ends in the picture's address as hex bytes, and "&amp;" appears there as the
    // single byte 26. Of the size attributes, width "100" stays and height "x" goes.
    for (const Case &c : {
             Case{"<p>Hi <b>there</b></p>", "<p>Hi <b>there</b></p>"},
             Case{"<P CLASS=x onclick=\"go()\">a</P>", "<p>a</p>"},
             Case{"<script>steal()</script><p>ok</p>", "<p>ok</p>"},
             Case{"<STYLE>p{}</STYLE>x", "x"},
             Case{"<iframe src=\"https://x.test\"></iframe>y", "y"},
             Case{"<!-- <script>x</script> -->z", "z"},
             Case{"<a href=\"javascript:alert(1)\">j</a>", "<a>j</a>"},
             Case{"<a href=\"java&#115;cript:alert(1)\">e</a>", "<a>e</a>"},
             Case{"<a href='https://x.test/?a=1&b=2'>s</a>", "<a href=\"https://x.test/?a=1&b=2\">s</a>"},
             Case{"<a href=\"mailto:help@x.test\">m</a>", "<a href=\"mailto:help@x.test\">m</a>"},
             Case{"<img src=\"file:///etc/passwd\">", ""},
             Case{"<img src=\"qrc:/logo.svg\">", ""},
             // Pictures come through the remote-image loader, by the address the markup means.
             Case{"<img src=\"https://x.test/a.png\" width=\"100\" height=\"x\" onerror=\"y\">",
                  "<img "
                  "src=\"image://kerravo-remote/budget/4194304/68747470733a2f2f782e746573742f612e706e67\" "
                  "width=\"100\">"},
             Case{"<img src='https://x.test/a.png?b=1&amp;c=2'>",
                  "<img src=\"image://kerravo-remote/budget/4194304/"
                  "68747470733a2f2f782e746573742f612e706e673f623d3126633d32\">"},
             Case{"<img src='https://x.test/a\".png'>", ""},
             Case{"<link rel=stylesheet href=\"file:///x.css\">t", "t"},
             Case{"<unknown>kept</unknown>", "kept"},
             Case{"<div style=\"background-image:url(file:///x)\">d</div>", "<div>d</div>"},
             // A "<" that opens no complete tag is text, never the start of one.
             Case{"<p>b</p><img src=\"file:///x.png\" width=120",
                  "<p>b</p>&lt;img src=\"file:///x.png\" width=120"},
             Case{"1 < 2 <b>3</b>", "1 &lt; 2 <b>3</b>"},
         })
        EXPECT_EQ(sanitizeHtml(QString::fromUtf8(c.html)), QString::fromUtf8(c.safe)) << c.html;
    // Stands in for the style callables above: only "a" gets a style, and the empty string for
    // every other tag must leave "p" without a style attribute.
    const ElementStyles styles = [](const QString &tag) {
        return tag == u"a" ? QStringLiteral("color: #123456") : QString();
    };
    EXPECT_EQ(sanitizeHtml(QStringLiteral("<a href=\"https://x.test\">l</a><p>p</p>"), styles),
              QStringLiteral("<a href=\"https://x.test\" style=\"color: #123456\">l</a><p>p</p>"));
}

TEST(SupportRules, SanitizingDeepOrHugeInputStaysLinear) {
    // Nests 40,000 elements and closes none. Recursion per level would risk the stack and a rescan
    // per tag would make the run visibly slow, so those show up as a crash or a long run and not
    // as a failed comparison.
    QString deep;
    for (int i = 0; i < 20000; ++i)
        deep += QStringLiteral("<div><b>");
    deep += QStringLiteral("x");
    const QString safe = sanitizeHtml(deep);
    // The text is still last in the output, so no closing tags are added for the open elements,
    // and the count shows that no nesting limit drops any of them.
    EXPECT_TRUE(safe.endsWith(QStringLiteral("x")));
    EXPECT_EQ(safe.count(QStringLiteral("<div>")), 20000);
    // A script element with no end tag, followed by 100,000 characters. Only the absence of its
    // opening tag is required; what becomes of the text is left open.
    const QString unclosed = QStringLiteral("<script>") + QString(100000, QLatin1Char('a'));
    EXPECT_FALSE(sanitizeHtml(unclosed).contains(QStringLiteral("<script")));
}

// Text is escaped, then inline rules apply, then blank lines split paragraphs and the remaining
// newlines become breaks. Headings therefore end up inside a paragraph, and emphasis is still
// applied within code. Lists have no rule, so the dashes stay as text.
TEST(SupportRules, MarkdownToHtml) {
    struct Case {
        const char *markdown;
        const char *html;
    };
    // With three newlines, the first two end the paragraph and the third becomes the break before
    // "three". A link address ends at the first closing bracket, so the javascript rows leave a
    // stray ")" after the link text, while the data row, which has no bracket inside, leaves just
    // "x". A quote in an address is already &quot; by then and cannot end the href.
    for (const Case &c : {
             Case{"# Title\nSome **bold** and *soft* text",
                  "<p><h1>Title</h1><br>Some <strong>bold</strong> and <em>soft</em> text</p>"},
             Case{"first\n\nsecond", "<p>first</p><p>second</p>"},
             Case{"[Help](guide.html)", "<p><a href=\"guide.html\">Help</a></p>"},
             Case{"a*b*c", "<p>a<em>b</em>c</p>"},
             Case{"**x**", "<p><strong>x</strong></p>"},
             Case{"## Two\n### Three", "<p><h2>Two</h2><br><h3>Three</h3></p>"},
             Case{"`a*b*c`", "<p><code>a<em>b</em>c</code></p>"},
             Case{"one\n\n\nthree", "<p>one</p><p><br>three</p>"},
             Case{"- item\n- item", "<p>- item<br>- item</p>"},
             // Already HTML: as it is (the renderer cleans it).
             Case{"<br>**kept**", "<br>**kept**"},
             Case{"<p>x</p>", "<p>x</p>"},
             // Hostile text is escaped before the rules run.
             Case{"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
             Case{"<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"},
             Case{"[x](javascript:alert(1))", "<p>x)</p>"},
             Case{"[x](JavaScript:alert(1))", "<p>x)</p>"},
             Case{"[x](data:text/html,hi)", "<p>x</p>"},
             Case{"[x](https://a.test/\" onmouseover=\"y)",
                  "<p><a href=\"https://a.test/&quot; onmouseover=&quot;y\">x</a></p>"},
             Case{"[mail](mailto:a@b.test)", "<p><a href=\"mailto:a@b.test\">mail</a></p>"},
             Case{"Tom & Jerry", "<p>Tom &amp; Jerry</p>"},
         })
        EXPECT_EQ(markdownToHtml(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html)) << c.markdown;
}

TEST(SupportRules, ArticleLinksOpenOnlyWebAndMail) {
    for (const char *ok : {"https://x.test/a", "http://x.test", "mailto:help@x.test"})
        EXPECT_TRUE(isOpenableLink(QUrl(QString::fromLatin1(ok)))) << ok;
    for (const char *no : {"javascript:alert(1)", "file:///etc/passwd", "guide.html", "data:text/html,x",
                           "mailto:", "https://", "qrc:/x", "ftp://x.test"})
        EXPECT_FALSE(isOpenableLink(QUrl(QString::fromLatin1(no)))) << no;
}

TEST(SupportRules, KnowledgeSearchAndFontSize) {
    KnowledgeArticle vpn{1, QStringLiteral("How to use vpn"), QStringLiteral("Steps"), {}, {}};
    KnowledgeArticle spaced{2, QStringLiteral("Title"), QStringLiteral("has a space"), {}, {}};
    KnowledgeArticle plain{3, QStringLiteral("Nospace"), QStringLiteral("none"), {}, {}};
    // The vpn article sits in both categories on purpose, to show that hits follow category order
    // and are not merged: it is found twice.
    const QList<KnowledgeCategory> categories{{QStringLiteral("A"), {vpn, plain}},
                                              {QStringLiteral("B"), {spaced, vpn}}};
    auto ids = [&](const QString &text) {
        QList<qint64> out;
        for (const KnowledgeArticle &a : searchArticles(categories, text))
            out << a.id;
        return out;
    };
    EXPECT_EQ(ids(QStringLiteral("VPN")), (QList<qint64>{1, 1}));
    // The query is not trimmed, so a single space is a real search. It matches the title of
    // article 1 and the body of article 2, but nothing in article 3, which gives 1, 2, 1.
    EXPECT_EQ(ids(QStringLiteral(" ")), (QList<qint64>{1, 2, 1}));
    // An empty query finds nothing, although every text contains the empty string.
    EXPECT_EQ(ids(QString()), QList<qint64>{});
    // Case is ignored but the trailing space counts, and the body "Steps" has none.
    EXPECT_EQ(ids(QStringLiteral("steps ")), QList<qint64>{});

    // Each result is fed into the next call, so the twenty steps up begin at the 12 reached by the
    // steps down and must end on 24.
    double size = articleFontStart;
    for (int i = 0; i < 5; ++i)
        size = changedFontSize(size, -1);
    EXPECT_EQ(size, 12);
    for (int i = 0; i < 20; ++i)
        size = changedFontSize(size, +1);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(articleShareText({0, QStringLiteral("T"), QStringLiteral("B"), {}, {}}),
              QStringLiteral("T\n\nB"));
}

// Each value is read once as a status and once as a level. Among these values only 0 is open.
// Levels run from 0 to 2; outside that range the text falls back to "Low" but the role is "muted",
// so 0 and 3 share a text and differ in colour role.
TEST_F(English, TicketVocabulary) {
    struct Case {
        qint64 value;
        const char *status;
        const char *statusRole;
        const char *level;
        const char *levelRole;
    };
    for (const Case &c :
         {Case{0, "Open", "success", "Low", "success"}, Case{1, "Closed", "muted", "Medium", "warning"},
          Case{2, "Closed", "muted", "High", "danger"}, Case{3, "Closed", "muted", "Low", "muted"},
          Case{-1, "Closed", "muted", "Low", "muted"}}) {
        EXPECT_EQ(ticketStatusText(c.value), QString::fromLatin1(c.status)) << c.value;
        EXPECT_EQ(ticketStatusRole(c.value), QString::fromLatin1(c.statusRole)) << c.value;
        EXPECT_EQ(ticketLevelText(c.value), QString::fromLatin1(c.level)) << c.value;
        EXPECT_EQ(ticketLevelRole(c.value), QString::fromLatin1(c.levelRole)) << c.value;
    }
    // Blank means whitespace only, newlines included. The subject is checked first, so a draft
    // with both fields blank reports just the subject, and an empty result means the draft can be
    // sent.
    EXPECT_EQ(ticketDraftError({QStringLiteral("   "), QStringLiteral("m")}),
              QStringLiteral("Please enter a subject"));
    EXPECT_EQ(ticketDraftError({QStringLiteral("s"), QStringLiteral("\n\n")}),
              QStringLiteral("Please enter a description"));
    EXPECT_EQ(ticketDraftError({QStringLiteral(" "), QStringLiteral(" ")}),
              QStringLiteral("Please enter a subject"));
    EXPECT_TRUE(ticketDraftError({QStringLiteral("s"), QStringLiteral("m")}).isEmpty());
}

TEST(SupportRules, TicketTimesInLocalTime) {
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so the
    // restore below treats both as unset.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library read TZ again; without it local times could still be converted with the
    // previous zone. Epoch 0 then reads 08:00, as Shanghai is eight hours ahead of UTC.
    tzset();
    EXPECT_EQ(ticketCreatedText(0), QStringLiteral("1970-01-01 08:00"));
    // The instant is built with an explicit zone, so the expected value does not itself depend on
    // the TZ change being tested.
    const qint64 at =
        QDateTime(QDate(2025, 3, 7), QTime(9, 5), QTimeZone("Asia/Shanghai")).toSecsSinceEpoch();
    EXPECT_EQ(ticketCreatedText(at), QStringLiteral("2025-03-07 09:05"));
    EXPECT_EQ(ticketMessageTimeText(at), QStringLiteral("3/7 09:05"));
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    // Later tests in the same process would otherwise keep Shanghai time. The checks above are
    // EXPECT and not ASSERT, so a failure does not skip this restore.
    tzset();
}

TEST(SupportRules, ChatAddress) {
    // Only the language part before the underscore counts, and a language the chat does not offer,
    // or an empty one, becomes "en".
    EXPECT_EQ(mapChatLocale(QStringLiteral("zh_CN")), QStringLiteral("zh"));
    EXPECT_EQ(mapChatLocale(QStringLiteral("ru")), QStringLiteral("ru"));
    EXPECT_EQ(mapChatLocale(QStringLiteral("it")), QStringLiteral("en"));
    EXPECT_EQ(mapChatLocale(QStringLiteral("pt_BR")), QStringLiteral("pt"));
    struct Case {
        const char *email;
        const char *query;
    };
    // The nickname is the part before "@". It is omitted when there is no "@" or nothing in front
    // of it, and an empty email omits both parameters. Values are form-encoded: a space becomes
    // "+", so a real plus must become %2B, and "é" is written as its two UTF-8 bytes.
    for (const Case &c : {
             Case{"user@x.test", "website_id=W-1&locale=en&user_email=user%40x.test&user_nickname=user"},
             Case{"nobody", "website_id=W-1&locale=en&user_email=nobody"},
             Case{"@x.test", "website_id=W-1&locale=en&user_email=%40x.test"},
             Case{"", "website_id=W-1&locale=en"},
             Case{"a b+c~d@x.test",
                  "website_id=W-1&locale=en&user_email=a+b%2Bc~d%40x.test&user_nickname=a+b%2Bc~d"},
             Case{"é@x.test", "website_id=W-1&locale=en&user_email=%C3%A9%40x.test&user_nickname=%C3%A9"},
         }) {
        const QUrl url = chatUrl(QStringLiteral("chat.test"), QStringLiteral("W-1"),
                                 QString::fromUtf8(c.email), QStringLiteral("en"));
        // Compared fully encoded, since a more readable form of the URL could hide a wrong escape.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded),
                  QStringLiteral("https://chat.test/chat/embed/?") + QString::fromUtf8(c.query))
            << c.email;
    }
    // What is logged names no user.
    const QUrl url =
        chatUrl(QStringLiteral("chat.test"), QStringLiteral("W"), QStringLiteral("me@x.test"), {});
    // The email and nickname travel in the query, so the whole query is cut off.
    EXPECT_EQ(loggableUrl(url), QStringLiteral("https://chat.test/chat/embed/"));
    EXPECT_EQ(mapChatLocale(QString()), QStringLiteral("en"));
}

TEST_F(English, ChatFailureTexts) {
    // No error text at all gives a general title. A known text about the missing runtime is
    // replaced by install advice, and any other text is shown as it came, ahead of the advice to
    // restart.
    EXPECT_EQ(chatFailureTexts(std::nullopt).title, QStringLiteral("Support temporarily unavailable"));
    const ChatFailureTexts missing = chatFailureTexts(QStringLiteral("WebView2 运行时未安装"));
    EXPECT_EQ(missing.title,
              QStringLiteral("Qt WebEngine is not installed (package libqt6webenginecore6-bin)"));
    // The Linux way to the runtime: its package, not another platform's download.
    EXPECT_EQ(missing.message,
              QStringLiteral("Install the package libqt6webenginecore6-bin (sudo apt install "
                             "libqt6webenginecore6-bin), then restart the app"));
    const ChatFailureTexts other = chatFailureTexts(QStringLiteral("Unknown error"));
    EXPECT_EQ(other.title, QStringLiteral("WebView Init Failed"));
    EXPECT_EQ(other.message, QStringLiteral("Unknown error\n\nPlease restart the app or contact support"));
}

TEST(SupportRules, WebViewsStayOnTheirHosts) {
    struct Case {
        const char *url;
        bool mainFrame;
        bool allowed;
    };
    // The main frame needs https and the exact chat host and port: a host that merely begins with
    // the chat host is refused, and so is port 444. Upper case passes because QUrl lower-cases
    // hosts. Embedded frames may come from any host over https, or be about:blank.
    for (const Case &c :
         {Case{"https://chat.test/chat/embed/?x=1", true, true}, Case{"https://CHAT.test/other", true, true},
          Case{"http://chat.test/", true, false}, Case{"https://evil.test/", true, false},
          Case{"https://chat.test.evil.test/", true, false}, Case{"https://chat.test:444/", true, false},
          Case{"javascript:alert(1)", true, false}, Case{"file:///etc/passwd", true, false},
          Case{"https://cdn.test/frame", false, true}, Case{"http://cdn.test/frame", false, false},
          Case{"about:blank", false, true}})
        EXPECT_EQ(
            chatNavigationAllowed(QUrl(QString::fromLatin1(c.url)), QStringLiteral("chat.test"), c.mainFrame),
            c.allowed)
            << c.url;
    // The configured host may carry a port, and then the address must carry the same one.
    EXPECT_TRUE(chatNavigationAllowed(QUrl(QStringLiteral("https://127.0.0.1:8443/a")),
                                      QStringLiteral("127.0.0.1:8443"), true));
    EXPECT_FALSE(chatNavigationAllowed(QUrl(QStringLiteral("https://127.0.0.1/a")),
                                       QStringLiteral("127.0.0.1:8443"), true));

    for (const char *ok : {"https://x.test/", "http://x.test/a"})
        EXPECT_TRUE(externalOpenAllowed(QUrl(QString::fromLatin1(ok)))) << ok;
    // Narrower than isOpenableLink, which accepts mail addresses.
    for (const char *no : {"file:///x", "javascript:x", "mailto:a@b.test", "https://", "smb://x.test/"})
        EXPECT_FALSE(externalOpenAllowed(QUrl(QString::fromLatin1(no)))) << no;

    // The site rule is wider than the chat rule: sibling subdomains and the bare domain count as
    // the same site. An https site stays on https, while an http site may also move up to https.
    const QUrl site(QStringLiteral("https://www.example.test/"));
    EXPECT_TRUE(websiteNavigationAllowed(QUrl(QStringLiteral("https://shop.example.test/a")), site));
    EXPECT_TRUE(websiteNavigationAllowed(QUrl(QStringLiteral("https://example.test/")), site));
    EXPECT_FALSE(
        websiteNavigationAllowed(QUrl(QStringLiteral("http://www.example.test/")), site)); // no downgrade
    const QUrl plainSite(QStringLiteral("http://www.example.test/"));
    EXPECT_TRUE(websiteNavigationAllowed(QUrl(QStringLiteral("http://shop.example.test/a")), plainSite));
    EXPECT_TRUE(websiteNavigationAllowed(QUrl(QStringLiteral("https://example.test/")), plainSite));
    EXPECT_FALSE(websiteNavigationAllowed(QUrl(QStringLiteral("http://other.test/")), plainSite));
    EXPECT_FALSE(websiteNavigationAllowed(QUrl(QStringLiteral("https://example.test.evil.test/")), site));
    // A different IP address is a different site. Unlike in the chat rule, another port on the
    // same address is accepted.
    EXPECT_FALSE(websiteNavigationAllowed(QUrl(QStringLiteral("https://127.0.0.2/")),
                                          QUrl(QStringLiteral("https://127.0.0.1/"))));
    EXPECT_TRUE(websiteNavigationAllowed(QUrl(QStringLiteral("https://127.0.0.1:9/x")),
                                         QUrl(QStringLiteral("https://127.0.0.1/"))));
    EXPECT_TRUE(isWebSite(plainSite)); // an http site is shown inside too
    EXPECT_TRUE(isWebSite(site));
    EXPECT_FALSE(isWebSite(QUrl(QStringLiteral("ftp://www.example.test/"))));
}

TEST_F(English, WebsiteErrorTexts) {
    struct Standalone {
        const char *failure;
        const char *network;
        bool hint;
        const char *shown;
    };
    // A network text, when present, replaces the failure text, and the hint adds a second line to
    // whatever is shown. The first row has no network text and shows the failure without its part
    // about the app_url setting.
    for (const Standalone &c : {
             // Fixed Chinese texts, whatever the language.
             Standalone{"官网地址未配置，请联系管理员配置app_url参数", "", false,
                        "官网地址未配置，请联系管理员"},
             Standalone{"官网暂时无法访问，请稍后再试", "", false, "官网暂时无法访问，请稍后再试"},
             Standalone{"获取官网地址超时，请检查网络连接", "网络异常，请稍后再试", false,
                        "网络异常，请稍后再试"},
             Standalone{"x", "被拦截", true, "被拦截\n建议切换网络（移动数据/其他WiFi）后重试"},
         })
        EXPECT_EQ(standaloneWebsiteError(QString::fromUtf8(c.failure), QString::fromUtf8(c.network), c.hint),
                  QString::fromUtf8(c.shown))
            << c.failure;
    struct Access {
        const char *failure;
        const char *shown;
    };
    // Here the result is translated, and failures are recognised by their wording in Chinese or
    // English. An unknown failure gives a general message and its own text is not shown.
    for (const Access &c : {
             Access{"官网地址未配置，请联系管理员配置app_url参数",
                    "Website URL not configured, please contact admin"},
             Access{"服务不可用", "Website temporarily unavailable, please try again later"},
             Access{"Get website URL timeout, please check network connection",
                    "Network connection timeout, please check network and retry"},
             Access{"获取官网地址失败，请检查网络连接或稍后重试",
                    "Network connection failed, please check network settings"},
             Access{"something else", "Failed to get website URL"},
         })
        EXPECT_EQ(websiteAccessError(QString::fromUtf8(c.failure)), QString::fromUtf8(c.shown)) << c.failure;
}

// A result of nullopt means the stored position needs no replacement. Otherwise each coordinate is
// limited on its own to 10 up to the far edge, both included: x 900 becomes 734 while y 100 stays.
// Rows with a coordinate of -1 give nullopt, whereas -20 is pulled in to 10.
TEST(SupportRules, TheServiceButtonStaysInsideTheArea) {
    struct Case {
        QPointF stored;
        std::optional<QPointF> kept;
    };
    const QSizeF area(800, 600); // far edges: 734 and 534
    for (const Case &c : {Case{{100, 100}, std::nullopt}, Case{{-1, 50}, std::nullopt},
                          Case{{50, -1}, std::nullopt}, Case{{3, 4}, QPointF(10, 10)},
                          Case{{900, 100}, QPointF(734, 100)}, Case{{100, 534.5}, QPointF(100, 534)},
                          Case{{-20, 2000}, QPointF(10, 534)}, Case{{734, 534}, std::nullopt}})
        EXPECT_EQ(keepServiceButtonInside(c.stored, area), c.kept) << c.stored.x() << "," << c.stored.y();
}
