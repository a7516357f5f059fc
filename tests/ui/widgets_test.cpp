// The common widgets' decisions, without a screen.

#include "models/traffic.h"
#include "runtime/background/image_cache.h"
#include "runtime/background/memory_manager.h"
#include "support/manual_clock.h"
#include "support/panel_address.h"
#include "support/snack_spy.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/blurred_backdrop.h"
#include "ui/widgets/emoji_text.h"
#include "ui/widgets/icon_source.h"
#include "ui/widgets/image_file_cache.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/pop_in.h"
#include "ui/widgets/remote_images.h"
#include "ui/widgets/row_list_model.h"
#include "ui/widgets/snack_bar_state.h"
#include "ui/widgets/traffic_chart.h"

#include <QCoro/QCoroTask>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {
// The literals hold emoji in UTF-8, so they have to be decoded as such; a Latin-1 conversion would
// turn each byte into a character of its own.
QString u(const char *utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

// A run is a piece of text and whether it is emoji. The runs of a case, put together in order,
// give back the input, so splitting neither drops nor changes a character, selectors and joiners
// included.
TEST(EmojiText, SplitsEmojiSequencesIntoTheirOwnRuns) {
    struct Case {
        const char *text;
        QList<TextRun> runs;
    };
    // Flags show why pairs must be counted: the four regional indicators between HK and SG stand
    // next to each other, yet they make two runs of two, not one run of four.
    const Case cases[] = {
        {"", {}},
        {"Tokyo 01", {{u("Tokyo 01"), false}}},                // digits alone are not emoji
        {"🇯🇵 Tokyo", {{u("🇯🇵"), true}, {u(" Tokyo"), false}}}, // a flag pair is one run
        {"HK🇭🇰🇸🇬SG", {{u("HK"), false}, {u("🇭🇰"), true}, {u("🇸🇬"), true}, {u("SG"), false}}},
        {"1️⃣ first", {{u("1️⃣"), true}, {u(" first"), false}}},           // keycap with selector
        {"#⃣", {{u("#⃣"), true}}},                                                   // keycap without selector
        {"a👍🏽b", {{u("a"), false}, {u("👍🏽"), true}, {u("b"), false}}}, // skin tone kept
        {"👨‍👩‍👧 family",
         {{u("👨‍👩‍👧"), true}, {u(" family"), false}}}, // joined sequence
        {"🏴󠁧󠁢󠁳󠁣󠁴󠁿x",
         {{u("🏴󠁧󠁢󠁳󠁣󠁴󠁿"), true}, {u("x"), false}}}, // tag sequence
        {"❤️", {{u("❤️"), true}}},                              // with variation selector
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitEmojiRuns(u(c.text)), c.runs) << c.text;
}

TEST(EmojiText, StyledTextEscapesTheOutsideText) {
    // The tags in the input come out as visible text while the font tag stays markup. Escaping
    // therefore has to act on the text of the runs; applied to the finished string it would escape
    // the font tag too.
    EXPECT_EQ(EmojiTextModel::styledText(u("<b>HK</b> 🇭🇰 &")),
              u("&lt;b&gt;HK&lt;/b&gt; <font face=\"Noto Color Emoji\">🇭🇰</font> &amp;"));
}

TEST(IconSource, DataUrisDecodeOnlyWithBytesAfterBase64) {
    // What follows the "base64," marker is decoded without a look at whether the bytes are a
    // picture: aGVsbG8= is simply "hello".
    EXPECT_EQ(decodeDataUriImage("data:image/png;base64,aGVsbG8="), QByteArray("hello"));
    EXPECT_EQ(decodeDataUriImage("data:image/png;base64,"), std::nullopt);    // nothing after the marker
    EXPECT_EQ(decodeDataUriImage("data:image/png,aGVsbG8="), std::nullopt);   // no marker
    EXPECT_EQ(decodeDataUriImage("data:image/png;base64,@@@"), std::nullopt); // broken base64
    EXPECT_EQ(decodeDataUriImage("x base64,aGk=\nbase64,aGVsbG8="),
              QByteArray("hi")); // the first, to the line end
    // The prefix alone already takes this string past maxEncodedBytes, so it is refused although
    // every character after the marker belongs to the base64 alphabet.
    const QString huge = "data:image/png;base64," + QString(IconLimits::maxEncodedBytes, 'A');
    EXPECT_EQ(decodeDataUriImage(huge), std::nullopt);
}

// Sorts a source by its text alone; nothing is opened or fetched here. A data URI without bytes is
// refused rather than called a data URI, which agrees with the decoder above returning nothing for
// it. A web address needs a host, and a file needs an absolute path or a file: URL.
TEST(IconSource, DataUrisWebAddressesAndPathsAreShownTheRestRefused) {
    struct Case {
        const char *text;
        IconSourceKind kind;
    };
    const Case cases[] = {
        {"", IconSourceKind::empty},
        {"data:image/png;base64,aGVsbG8=", IconSourceKind::dataUri},
        {"data:image/png;base64,", IconSourceKind::refused},
        {"https://cdn.example.com/flags/hk.svg", IconSourceKind::web},
        {"http://cdn.example.com/hk.png", IconSourceKind::web},
        {"file:///home/user/icon.png", IconSourceKind::file},
        {"/home/user/icon.png", IconSourceKind::file},
        {"icons/relative.png", IconSourceKind::refused},
        {"https:///no-host.png", IconSourceKind::refused},
        {"ftp://cdn.example.com/hk.png", IconSourceKind::refused},
        {"javascript:alert(1)", IconSourceKind::refused},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyIconSource(c.text), c.kind) << c.text;
}

// Follows a local icon from its source text through iconFilePath and readIconFile to the decoder,
// then tries what the reader must turn down.
TEST(IconSource, OnlyRegularFilesWithinTheCapAreRead) {
    QTemporaryDir dir;
    const QString icon = dir.filePath("icon.png");
    QImage(4, 4, QImage::Format_ARGB32).save(icon);
    const QString big = dir.filePath("big.png");
    {
        // The inner block closes the file, so all its bytes are written out before its size
        // matters below.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the cap, the smallest file that has to be refused.
        f.write(QByteArray(IconLimits::maxImageBytes + 1, 'x'));
    }
    // Both spellings, the file: URL and the plain path, lead to the same file. This check comes
    // first because the next line dereferences the optional.
    ASSERT_TRUE(readIconFile(iconFilePath("file://" + icon)).has_value());
    // An empty requested size means the picture keeps its own, here 4 x 4.
    EXPECT_EQ(decodeIconImage(*readIconFile(iconFilePath(icon)), false, {}).size(), QSize(4, 4));
    EXPECT_EQ(readIconFile(big), std::nullopt);
    EXPECT_EQ(readIconFile(dir.path()), std::nullopt);  // a folder
    // The device reports no size of its own, so comparing the size with the cap would not stop it;
    // it has to be refused for not being a regular file.
    EXPECT_EQ(readIconFile("/dev/zero"), std::nullopt); // a device never ends
    EXPECT_EQ(readIconFile(dir.filePath("none")), std::nullopt);
}

// An SVG may refer to parts of itself, as the use element does with #p, but not to anything
// elsewhere. The refused cases go through the ways out one by one: links to the web and to files,
// url() in a style attribute, an imported style sheet, scripts, event attributes and entity
// declarations. A document with another root element and one that breaks off are refused as well.
TEST(IconSource, SvgMustNotReachOutsideItself) {
    struct Case {
        const char *svg;
        bool accepted;
    };
    const Case cases[] = {
        {R"x(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="2" height="2" fill="red"/></svg>)x",
         true},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><path id="p" d="M0 0h1"/></defs><use xlink:href="#p"/></svg>)x",
         true},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="https://tracker.example/x.png"/></svg>)x",
         false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg"><image href="file:///etc/passwd"/></svg>)x", false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg"><rect style="fill:url(https://e.example/a)"/></svg>)x",
         false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg"><style>@import url(https://e.example/a.css);</style></svg>)x",
         false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)x", false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>)x", false},
        {R"x(<!DOCTYPE svg [<!ENTITY a "aaaa">]><svg xmlns="http://www.w3.org/2000/svg">&a;</svg>)x", false},
        {R"x(<html/>)x", false},
        {R"x(<svg xmlns="http://www.w3.org/2000/svg"><rect)x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(svgIsSelfContained(QByteArray(c.svg)), c.accepted) << c.svg;
    // Deep nesting is refused before it costs anything.
    QByteArray deep = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    // Three bytes a level: 10,000 levels fit in about 30 kB, so the trouble lies in the depth and
    // not in the length.
    for (int i = 0; i < 10000; ++i)
        deep += "<g>";
    EXPECT_FALSE(svgIsSelfContained(deep));
}

TEST(IconSource, RasterImagesAreDecodedWithinTheirLimits) {
    // Makes the PNG in memory. The buffer writes straight into the byte array, which is declared
    // before it and so outlives it.
    auto png = [](QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // Without a requested size the picture keeps its own; with one, 40 x 40 comes out as 20 x 20.
    EXPECT_EQ(decodeIconImage(png({40, 30}), false, {}).size(), QSize(40, 30));
    EXPECT_EQ(decodeIconImage(png({40, 40}), false, {20, 20}).size(), QSize(20, 20));
    // The limit holds for each side by itself: this picture is only 4 pixels high but one pixel
    // too wide, and is refused.
    EXPECT_TRUE(decodeIconImage(png({IconLimits::maxSide + 1, 4}), false, {}).isNull());
    // Bytes that cannot be decoded give a null image, which callers have to check for.
    EXPECT_TRUE(decodeIconImage("not an image", false, {}).isNull());
    const QByteArray svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="2" height="2"/></svg>)";
    // The flag marks the bytes as SVG. A vector picture is drawn at the size asked for, so a 2 x 2
    // view box fills 24 x 24.
    EXPECT_EQ(decodeIconImage(svg, true, {24, 24}).size(), QSize(24, 24));
}

// The x values divide the width evenly from edge to edge; the y values map the smallest value to
// 90% of the height and the largest to 10%, as y grows downwards. In a box of 200 x 100, the
// values 0, 50 and 100 land at x = 0, 100, 200 and y = 90, 50, 10.
TEST(TrafficChart, PointsSpreadAcrossTheBoxWithTenPercentMargins) {
    struct Case {
        QList<qreal> values;
        QList<QPointF> points;
    };
    // One point has no gap to divide the width by, and equal values have no range to divide by.
    // Both cases therefore need an answer of their own: mid-height, and the left edge for the
    // single point.
    const Case cases[] = {
        {{0, 50, 100}, {{0, 90}, {100, 50}, {200, 10}}},
        {{7}, {{0, 50}}},                             // one point: at the left edge, mid-height
        {{3, 3, 3}, {{0, 50}, {100, 50}, {200, 50}}}, // flat: through the middle
        {{0, 0, 0}, {{0, 50}, {100, 50}, {200, 50}}}, // no traffic is flat too
        {{100, 0}, {{0, 10}, {200, 90}}},
    };
    for (const Case &c : cases) {
        const auto points = trafficChartPoints(c.values, 200, 100);
        // Stops the test on a wrong count, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(points.size(), c.points.size());
        for (qsizetype i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x(), c.points[i].x(), 1e-9);
            EXPECT_NEAR(points[i].y(), c.points[i].y(), 1e-9);
        }
    }
    // No values give no points, not a line through the middle.
    EXPECT_TRUE(trafficChartPoints({}, 200, 100).isEmpty());
}

namespace {
// Counts per object, unlike a static counter, so several states can be compared side by side. It
// has no release in its destructor; the tests call dispose() themselves and read the counts while
// the object still exists.
struct CountingState : PageState {
    int setUps = 0, releases = 0;
    void onSetUp() override { ++setUps; }
    void onDispose() override { ++releases; }
};

// A page that shows snacks and records what the bar hands back.
struct SnackingState : PageState {
    // Both callbacks write to one list, so the order of actions and taps can be checked as well as
    // their number.
    QStringList heard;
    void say(const Snack &snack) { postSnack(snack); }
    void onSnackAction(const QString &action) override { heard << action; }
    void onSnackTapped() override { heard << QStringLiteral("tap"); }
};
} // namespace

TEST(PageState, SetUpOnceReleaseOnceAndOnlyAfterSetUp) {
    // A release before any set-up closes the state for good: the hook does not run, and a later
    // setUp() is ignored too.
    CountingState never;
    never.dispose(); // a state whose set-up did not run releases nothing
    EXPECT_EQ(never.releases, 0);
    never.setUp(); // nor is it set up after its release
    EXPECT_EQ(never.setUps, 0);

    CountingState state;
    // The token is taken before the set-up and is already valid. It tells later steps whether the
    // state is still in use.
    const AliveToken token = state.aliveToken();
    state.setUp();
    state.setUp();
    EXPECT_EQ(state.setUps, 1);
    EXPECT_TRUE(stillAlive(token));
    // The first call ends the token although the object itself lives on to the end of the test;
    // the second call changes nothing.
    state.dispose();
    state.dispose();
    EXPECT_EQ(state.releases, 1);
    EXPECT_FALSE(stillAlive(token)); // a late asynchronous step does nothing
    // Declared outside the block so that it outlives its state. Destroying the state without
    // dispose() must end the token as well.
    AliveToken gone;
    {
        CountingState shortLived;
        gone = shortLived.aliveToken();
    }
    EXPECT_FALSE(stillAlive(gone));
}

TEST(PopIn, OpaqueAfterThirtyPercentAndScaledFromSevenTenths) {
    EXPECT_DOUBLE_EQ(PopIn::opacityAt(0), 0);
    // Opacity is the progress divided by 0.3 and stops at 1, so half of that stretch, 0.15, gives
    // 0.5.
    EXPECT_DOUBLE_EQ(PopIn::opacityAt(0.15), 0.5);
    EXPECT_DOUBLE_EQ(PopIn::opacityAt(0.3), 1);
    EXPECT_DOUBLE_EQ(PopIn::scaleAt(0), 0.7);
    EXPECT_NEAR(PopIn::scaleAt(1), 1.0, 1e-9);
    // The decelerate curve is ahead of linear time.
    EXPECT_GT(PopIn::scaleAt(0.3), 0.7 + 0.3 * 0.3);
    // Linear growth would be at 0.7 + 0.3 * 0.3 = 0.79 here. The scale is past that but not yet at
    // 1, so the item goes on growing after it has become fully opaque.
    EXPECT_LT(PopIn::scaleAt(0.3), 1.0);
}

// The bar takes its time from the manual clock, so the durations are stepped through exactly and
// nothing here waits in real time.
TEST(SnackBar, OneSnackAtATimeHiddenAfterItsDurationOnTheRuntimeClock) {
    ManualClock clock;
    SnackBarState bar(clock);
    QSignalSpy actions(&bar, &SnackBarState::actionTriggered);
    bar.show(Snack::fromMap({{"text", "Saved"}, {"kind", "success"}, {"durationMs", 1000}}));
    EXPECT_TRUE(bar.showing());
    EXPECT_EQ(bar.kind(), "success");
    // At 600 ms the first snack has 400 ms left. If its time were still running, it would take the
    // second snack down long before the 999 ms checked below.
    clock.advance(Clock::Duration(600));
    // A newer snack replaces the one on screen and starts its own time.
    bar.show(Snack::fromMap(
        {{"text", "Retry?"}, {"actionLabel", "Retry"}, {"action", "retry"}, {"durationMs", 1000}}));
    EXPECT_EQ(bar.text(), "Retry?");
    clock.advance(Clock::Duration(999));
    EXPECT_TRUE(bar.showing());
    clock.advance(Clock::Duration(1));
    EXPECT_FALSE(bar.showing());
    // The action hides the snack and names its action; a hidden one reports nothing.
    bar.show(Snack::fromMap({{"text", "Retry?"}, {"action", "retry"}}));
    // The first call hides the snack and emits its action; the second finds nothing on screen, so
    // the spy stays at one signal.
    bar.triggerAction();
    EXPECT_FALSE(bar.showing());
    bar.triggerAction();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0][0].toString(), "retry");
    // Without a duration the bar's default holds; an invisible colour is none.
    bar.setDefaultDurationMs(4000);
    bar.show(Snack::fromMap({{"text", "Copied"}, {"color", QColor(Qt::transparent)}}));
    EXPECT_EQ(bar.color().alpha(), 0);
    clock.advance(Clock::Duration(3999));
    EXPECT_TRUE(bar.showing());
    clock.advance(Clock::Duration(1));
    EXPECT_FALSE(bar.showing());
}

// Posted snacks reach a bar only if it follows the pages, and what the user does on that bar goes
// back to the page that posted the snack. Two pages and two bars are used so that each delivery
// can also be shown not to happen elsewhere.
TEST(SnackBar, TheWindowsBarShowsWhatPagesPostAndHandsActionsAndTapsBack) {
    ManualClock clock;
    SnackBarState bar(clock);
    bar.setFollowsPages(true);
    SnackBarState pageOwn(clock); // a bar that does not follow the pages
    SnackingState page;
    SnackingState other;
    // Bound to this one page, so the count at the end leaves out what the other page posts.
    SnackSpy posted(&page);

    Snack retry = Snack::of(QStringLiteral("error"), QStringLiteral("Load failed"), 3000);
    retry.actionLabel = QStringLiteral("Retry");
    retry.action = QStringLiteral("retry");
    page.say(retry);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0][0].value<Snack>(), retry);
    EXPECT_TRUE(bar.showing());
    EXPECT_FALSE(pageOwn.showing());
    EXPECT_EQ(bar.kind(), "error");
    EXPECT_EQ(bar.actionLabel(), "Retry");
    bar.triggerAction();
    // Only the page that posted the snack hears its action; the other page's list stays empty.
    EXPECT_EQ(page.heard, QStringList{"retry"});
    EXPECT_TRUE(other.heard.isEmpty());

    // A tap reaches the page of a tappable snack only.
    Snack copyable = Snack::of(QStringLiteral("error"), QStringLiteral("Sign-in failed"), 4000);
    page.say(copyable);
    // This snack is not tappable, so the tap is swallowed. Only the tap after the second post adds
    // an entry to the list.
    bar.tap();
    copyable.tappable = true;
    page.say(copyable);
    bar.tap();
    EXPECT_EQ(page.heard, (QStringList{"retry", "tap"}));

    // A snack without text takes only its own page's snack off, and the
    // duration runs on the clock.
    page.say(Snack::of(QStringLiteral("info"), QStringLiteral("Updating"), 30000));
    // An empty snack from a page that does not own the one on screen must not remove it, or one
    // page could take away another's message.
    other.say(Snack());
    EXPECT_TRUE(bar.showing());
    page.say(Snack());
    EXPECT_FALSE(bar.showing());
    other.say(Snack::of({}, QStringLiteral("Copied"), 2000));
    clock.advance(Clock::Duration(1999));
    EXPECT_TRUE(bar.showing());
    clock.advance(Clock::Duration(1));
    EXPECT_FALSE(bar.showing());

    // A closed page posts nothing and hears nothing back.
    page.say(retry);
    // The snack posted just before belongs to a page that is now closed. Its action is no longer
    // delivered, and the page's next post does not reach the bar.
    page.dispose();
    bar.triggerAction();
    page.say(retry);
    EXPECT_EQ(page.heard, (QStringList{"retry", "tap"}));
    EXPECT_FALSE(bar.showing());
    // The page called say() seven times; the last call came after its release and is not posted,
    // which leaves six.
    EXPECT_EQ(posted.size(), 6);
}

// refresh() fetches the list anew, matches rows by the key role and tells the view only what
// differs. Kept rows keep their place in the view, whereas a model reset would make it build its
// delegates again.
TEST(RowListModel, ANewListReachesTheViewAsInsertsRemovalsAndChangesInPlace) {
    QVariantList source;
    // The roles come first, then the role that identifies a row, then the callback the rows are
    // fetched from. The callback reads the variable above by reference, so the test sets that
    // before each refresh.
    RowListModel model({"name", "price"}, QStringLiteral("name"), [&] { return source; });
    const auto row = [](const char *name, int price) {
        return QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)},
                           {QStringLiteral("price"), price}};
    };
    QStringList heard;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex &, int first, int last) {
                         heard << QStringLiteral("insert %1-%2").arg(first).arg(last);
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) {
        heard << QStringLiteral("remove %1-%2").arg(first).arg(last);
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &) {
                         heard << QStringLiteral("change %1").arg(from.row());
                     });
    // A reset is recorded too, so a model that took this short way would fail every step with an
    // expected list of its own.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { heard << QStringLiteral("reset"); });
    // The steps build on each other: each list is compared with the one the step before left in
    // the model, so they cannot be reordered. In the fifth, x and b leave from rows 1 and 2 as one
    // range; c then stands at row 1, and its new price is reported there.
    const struct {
        QVariantList rows;
        QStringList heard;
    } steps[] = {
        {{row("a", 1), row("b", 2), row("c", 3)}, {"insert 0-2"}},
        {{row("a", 1), row("b", 2), row("c", 3)}, {}},                          // the same list: nothing
        {{row("a", 1), row("b", 5), row("c", 3)}, {"change 1"}},                // a row changed in place
        {{row("a", 1), row("x", 9), row("b", 5), row("c", 3)}, {"insert 1-1"}}, // one row between
        {{row("a", 1), row("c", 4)}, {"remove 1-2", "change 1"}},               // two gone, one changed
        {{}, {"remove 0-1"}},
    };
    for (const auto &step : steps) {
        heard.clear();
        source = step.rows;
        model.refresh();
        EXPECT_EQ(heard, step.heard) << step.heard.join(',').toStdString();
        // The signals alone do not prove the content, so the rows are compared as well; the count
        // comes first because the loop indexes the expected list.
        ASSERT_EQ(model.rowCount(), step.rows.size());
        for (int i = 0; i < model.rowCount(); ++i) {
            // Role numbers start at Qt::UserRole + 1 and follow the order of the names given to
            // the constructor: name, then price.
            EXPECT_EQ(model.data(model.index(i), Qt::UserRole + 1), step.rows[i].toMap().value("name"));
            EXPECT_EQ(model.data(model.index(i), Qt::UserRole + 2), step.rows[i].toMap().value("price"));
        }
    }
    EXPECT_EQ(model.roleNames().value(Qt::UserRole + 2), QByteArray("price"));
}

// Sizes are whole numbers derived from the base size and the text scale: at 1.5, 14 becomes 21,
// and 11 becomes 16.5, which is rounded to 17.
TEST(ThemeRoles, TheTypeScaleFollowsTheTextScaleAndTheBrandFollowsTheSeed) {
    Theme theme(nullptr);
    EXPECT_EQ(theme.type()->bodyMedium(), 14);
    EXPECT_EQ(theme.type()->labelSmall(), 11);
    theme.setTextScale(1.5);
    EXPECT_EQ(theme.type()->bodyMedium(), 21);
    EXPECT_EQ(theme.type()->labelSmall(), 17);
    // A scale of zero would leave the text without a size, so the setter keeps the previous value.
    theme.setTextScale(0); // refused
    EXPECT_EQ(theme.textScale(), 1.5);
    // The default seed gives the brand's designed shades; another seed moves them.
    const auto near = [](QColor a, QRgb b) {
        const QColor c = QColor::fromRgb(b);
        // Each channel may differ by 2, which leaves room for rounding when shades are derived
        // through another colour model.
        return std::abs(a.red() - c.red()) <= 2 && std::abs(a.green() - c.green()) <= 2 &&
               std::abs(a.blue() - c.blue()) <= 2;
    };
    EXPECT_EQ(theme.brand(), QColor::fromRgba(0xFF6366F1));
    EXPECT_TRUE(near(theme.brandDeep(), 0x1215F8)) << theme.brandDeep().name().toStdString();
    EXPECT_TRUE(near(theme.brandLight(), 0x8A8BF5)) << theme.brandLight().name().toStdString();
    theme.setSeedColor(QColor::fromRgba(0xFF2E7D32));
    EXPECT_EQ(theme.brand(), QColor::fromRgba(0xFF2E7D32));
    // The deep shade of a new seed keeps the hue of that seed; the other components are free to
    // differ.
    EXPECT_EQ(theme.brandDeep().hslHue(), QColor::fromRgba(0xFF2E7D32).hslHue());
    // Dark scrims and states: the scrim dims (black), the tones stay readable.
    theme.setDark(true);
    EXPECT_EQ(theme.scrim().lightness(), 0);
    EXPECT_EQ(theme.tone("danger", Qt::blue), theme.danger());
    // A name the theme has no tone for gives back the colour passed in, while "danger" above
    // ignores it.
    EXPECT_EQ(theme.tone("accent", Qt::blue), QColor(Qt::blue));
}

namespace {

// Makes an encoded picture of one flat colour. Such a picture compresses to very little, so a case
// can be large in pixels and still small in bytes.
QByteArray encoded(QSize size, const char *format = "PNG") {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A web server on loopback that answers each path with a fixed body and type.
class PictureServer : public QObject {
public:
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> bodies; // path -> type, body
    QHash<QByteArray, int> served;                               // path -> requests
    QHash<QByteArray, int> busyFor;                              // path -> 503s before the body
    QByteArrayList agents;                                       // each request's User-Agent
    QTcpServer server;
    // `panelHere`: the panel is on loopback too, as the demo panel is.
    explicit PictureServer(bool panelHere = true) {
        // Pictures on loopback are fetched only while the panel is there too, so without this the
        // server would not be asked at all.
        if (panelHere)
            test::usePanelOnLoopback();
        // Port 0 lets the system choose a free port; url() reads the chosen one back.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The path is the second word of the request line: "GET /ok.png HTTP/1.1"
                    // gives "/ok.png".
                    const QByteArray path = request.split(' ').value(1);
                    ++served[path];
                    for (const QByteArray &line : request.split('\n'))
                        if (line.toLower().startsWith("user-agent:"))
                            agents << line.mid(11).trimmed();
                    // Counts down, so a value of 1 answers the first request with 503 and the
                    // second with the picture. Both are counted in served.
                    if (busyFor.value(path) > 0) {
                        --busyFor[path];
                        socket->write("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                        return;
                    }
                    // A path without an entry gets a 200 answer with an empty type and an empty
                    // body.
                    const auto [type, body] = bodies.value(path);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                // The sockets belong to the server and would otherwise pile up until it is
                // destroyed. Deletion is deferred because the signal comes from the socket itself.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const char *path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QLatin1String(path));
    }
};

// The size `provider` gives the picture at `address` asked for at `requested` (none: no picture).
QSize shownSize(RemoteImageProvider &provider, const QString &address, QSize requested) {
    const QUrl source = RemoteImages::imageSource(address);
    // The provider expects the id without the leading slash, which the path of an image: URL still
    // has. The engine strips it in the same way.
    QQuickImageResponse *response = provider.requestImageResponse(source.path().mid(1), requested);
    QSignalSpy finished(response, &QQuickImageResponse::finished);
    // Runs the event loop until the response has finished, for at most 10 seconds.
    finished.wait(10000);
    QQuickTextureFactory *factory = response->textureFactory();
    // The image is taken out before its factory is deleted. The factory is null when there is no
    // picture, and the caller has to delete it otherwise.
    const QImage image = factory ? factory->image() : QImage();
    delete factory;
    delete response;
    // A null image reports 0 x 0, but the tests compare with a default QSize, which is -1 x -1, so
    // the refused case is translated here.
    return image.isNull() ? QSize() : image.size();
}

} // namespace

TEST(RemoteImages, OnlyWebPicturesWithinTheLimitsAtTheAskedSize) {
    // Only the form of the address is judged at this point, so loopback passes. Whether a local
    // address may be contacted is decided when the picture is loaded.
    EXPECT_TRUE(isRemoteImageAddress(QStringLiteral("https://cdn.example.com/a.png")));
    EXPECT_TRUE(isRemoteImageAddress(QStringLiteral("http://127.0.0.1:8/qr/image/1")));
    for (const char *refused : {"file:///etc/passwd", "qrc:/x.png", "data:image/png;base64,AA", "https://",
                                "/a.png", "weixin://wxpay/bizpayurl?pr=1", ""})
        EXPECT_TRUE(RemoteImages::imageSource(QString::fromLatin1(refused)).isEmpty()) << refused;

    // 400 x 300 asked for at 200 x 200 is scaled to 267 x 200 to cover the box, then cut to it.
    // With a height of 0 only the width binds, and 100 gives 75. Without a request the longer side
    // is held to 2048, so 3000 x 100 becomes 2048 x 68. An empty content type is accepted and the
    // bytes decide.
    const struct {
        QByteArray bytes, type;
        QSize requested, size; // empty: refused
    } cases[] = {
        {encoded({400, 300}), "image/png", {}, {400, 300}},
        // Scaled to cover what the view asks for, never up, and cut to it.
        {encoded({400, 300}), "image/png", {200, 200}, {200, 200}},
        // A picture of extreme shape decodes to no more than the box either way.
        {encoded({20000, 160}), "image/png", {300, 160}, {300, 160}},
        {encoded({160, 20000}), "image/png", {300, 0}, {160, RemoteImageLimits::maxSide}},
        {encoded({400, 300}), "image/png", {100, 0}, {100, 75}},
        {encoded({40, 30}), "image/png", {200, 200}, {40, 30}},
        {encoded({3000, 100}, "JPG"), "image/jpeg", {}, {2048, 68}},
        {encoded({40, 30}), "", {}, {40, 30}},
        // Not a picture by its type or its bytes; a vector picture; a bomb.
        {encoded({40, 30}), "text/html", {}, {}},
        {"<html>hello</html>", "image/png", {}, {}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", "image/svg+xml", {}, {}},
        {encoded({5000, 5000}), "image/png", {}, {}},
    };
    for (const auto &c : cases) {
        const QImage image = decodeRemoteImage(c.bytes, c.type, c.requested);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size)
            << c.type.constData() << " " << c.requested.width();
    }
    // A view that fits the picture (a payment code) gets it whole within the box.
    EXPECT_EQ(decodeRemoteImage(encoded({400, 300}), "image/png", {200, 200}, 0, RemoteImageFill::fit).size(),
              QSize(200, 150));
    // The factor is 400 / 20000 = 0.02, which makes the height 3.2 and so 3 pixels. Nothing is cut
    // off, unlike in the cover cases above.
    EXPECT_EQ(
        decodeRemoteImage(encoded({20000, 160}), "image/png", {400, 400}, 0, RemoteImageFill::fit).size(),
        QSize(400, 3));
    EXPECT_TRUE(RemoteImages()
                    .fitSourceFor(QStringLiteral("https://cdn.example.com/qr.png"))
                    .toString()
                    .startsWith(QStringLiteral("image://kerravo-remote/fit/")));
    // The bytes begin with a complete, valid picture and go on with padding. The refusal therefore
    // comes from the total size and not from a decoding error.
    QByteArray big = encoded({40, 30});
    big.append(QByteArray(RemoteImageLimits::maxPictureBytes, '\0'));
    EXPECT_TRUE(decodeRemoteImage(big, "image/png", {}).isNull());
}

TEST(RemoteImages, TheLoaderCapsWhatItReadsAndTheProviderDecodes) {
    PictureServer web;
    web.bodies["/ok.png"] = {"image/png", encoded({300, 200})};
    web.bodies["/huge.png"] = {"image/png", QByteArray(RemoteImageLimits::maxPictureBytes + 1024, 'x')};
    web.bodies["/page"] = {"text/html", "<html></html>"};
    // Fetches the raw bytes instead of a picture: the decode callback keeps the body and returns a
    // null image on purpose. If the loader gives up before decoding, the last callback stores an
    // empty body, so a refusal differs from a timeout, which returns a text of its own.
    const auto fetched = [&](const char *path, qint64 cap) {
        std::optional<QByteArray> body;
        QObject receiver;
        // A cap of its own, under a kind of its own: nothing cached answers it.
        RemoteImageLoader::instance().fetchImage(
            web.url(path), cap, QStringLiteral("bytes %1").arg(cap), {}, &receiver,
            [&](const QByteArray &b, const QByteArray &) {
                body = b;
                return QImage();
            },
            [&](QImage) {
                if (!body)
                    body = QByteArray();
            });
        // Up to 500 rounds of 20 ms, 10 seconds in all. The event loop has to run in between,
        // because both the loader and the local server work through it.
        for (int i = 0; i < 500 && !body; ++i) {
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        return body.value_or(QByteArray("timed out"));
    };
    EXPECT_EQ(fetched("/ok.png", RemoteImageLimits::maxPictureBytes).size(), encoded({300, 200}).size());
    EXPECT_TRUE(fetched("/huge.png", RemoteImageLimits::maxPictureBytes).isEmpty());
    // A smaller cap of its own (the icons').
    EXPECT_TRUE(fetched("/ok.png", 100).isEmpty());
    // A busy host is asked once more, as a browser.
    web.bodies["/busy.png"] = web.bodies["/ok.png"];
    // One 503 and then the picture, so a single repeat is enough: the server must see exactly two
    // requests.
    web.busyFor["/busy.png"] = 1;
    EXPECT_EQ(fetched("/busy.png", RemoteImageLimits::maxPictureBytes).size(), encoded({300, 200}).size());
    EXPECT_EQ(web.served["/busy.png"], 2);
    ASSERT_FALSE(web.agents.isEmpty());
    EXPECT_TRUE(web.agents.last().startsWith("Mozilla/5.0")) << web.agents.last().constData();

    RemoteImageProvider provider;
    const auto shown = [&](const char *path, QSize requested) {
        return shownSize(provider, web.url(path), requested);
    };
    EXPECT_EQ(shown("/ok.png", {150, 100}), QSize(150, 100));
    // A band of 20,000 × 160 in a card's box: the box's pixels, not the band's.
    web.bodies["/band.png"] = {"image/png", encoded({20000, 160})};
    EXPECT_EQ(shown("/band.png", {300, 160}), QSize(300, 160));
    EXPECT_EQ(shown("/page", {}), QSize());
    EXPECT_EQ(shown("/huge.png", {}), QSize());

    // Shown once, a picture comes from disk when memory no longer holds it.
    const int served = web.served["/ok.png"];
    // Empties only the cache in memory. The request count taken just before must not grow, which
    // shows that the second picture came from the file.
    ImageCache::instance().clear();
    EXPECT_EQ(shown("/ok.png", {150, 100}), QSize(150, 100));
    EXPECT_EQ(web.served["/ok.png"], served);
}

TEST(RemoteImages, LocalNetworkAddresses) {
    // Covers loopback, private, link-local, shared, unspecified, broadcast and multicast
    // addresses. An IPv4 address written inside an IPv6 one is judged by the IPv4 part, so the
    // mapped spelling does not make it global.
    for (const char *local :
         {"127.0.0.1", "127.8.9.10", "::1", "10.1.2.3", "172.16.0.1", "172.31.255.254", "192.168.1.1",
          "169.254.169.254", "100.64.0.1", "0.0.0.0", "::", "fe80::1", "fd00::1", "::ffff:192.168.1.1",
          "::ffff:127.0.0.1", "255.255.255.255", "224.0.0.1"})
        EXPECT_TRUE(isLocalNetworkAddress(QHostAddress(QString::fromLatin1(local)))) << local;
    // Some of these lie just outside a local range: 172.16 to 172.31 is private and 172.32 is not,
    // and the shared range that starts at 100.64 ends before 100.128.
    for (const char *global :
         {"8.8.8.8", "172.32.0.1", "100.128.0.1", "198.18.0.1", "2001:db8::1", "::ffff:8.8.8.8", "1.1.1.1"})
        EXPECT_FALSE(isLocalNetworkAddress(QHostAddress(QString::fromLatin1(global)))) << global;
}

// A hostile panel's picture addresses that name this machine (by its
// address or by a name that resolves to it) are never asked for while the
// panel is elsewhere; with the panel on loopback, as the demo panel, they are.
TEST(RemoteImages, PicturesOnTheLocalNetworksOnlyWithAPanelThere) {
    // Passing false leaves the panel's address alone; the test sets it by hand in both halves.
    PictureServer web(false);
    web.bodies["/lan-device/reboot.png"] = {"image/png", encoded({30, 20})};
    RemoteImageProvider provider;
    const auto shown = [&](const QString &address) { return shownSize(provider, address, {30, 20}); };
    const QString byAddress = web.url("/lan-device/reboot.png");
    // The name says nothing about where it leads, so the address it resolves to has to be checked,
    // not just the text of the URL.
    const QString byName =
        QStringLiteral("http://localhost:%1/lan-device/reboot.png").arg(web.server.serverPort());

    // A picture left in the shared cache would be shown without a request and hide the result.
    ImageCache::instance().clear();
    // A panel on a public address (a documentation one: no look-up is made).
    test::usePanelAddress(QStringLiteral("https://203.0.113.7"));
    EXPECT_EQ(shown(byAddress), QSize());
    EXPECT_EQ(shown(byName), QSize());
    // An empty picture alone would not prove much, since a request could have been made and its
    // answer dropped. The server's own count shows that none arrived.
    EXPECT_EQ(web.served.value("/lan-device/reboot.png"), 0) << "a request reached the local listener";

    test::usePanelOnLoopback();
    EXPECT_EQ(shown(byAddress), QSize(30, 20));
    // The same address that was refused before is now fetched, so the refusal was not remembered
    // for it.
    EXPECT_EQ(web.served.value("/lan-device/reboot.png"), 1);
}

TEST(RemoteImages, TheFilesAreKeptAWeekOrAsLongAsTheAnswerSays) {
    constexpr qint64 day = 24LL * 3600 * 1000;
    // The header can only lengthen the week. A max-age of 60 seconds still gives 7 days, and
    // 1209600 seconds give 14. With no-cache beside it, or with a negative or unreadable number,
    // it is back to 7. The directive's case does not matter.
    for (const auto &[header, keptDays] :
         std::vector<std::pair<QByteArray, qint64>>{{"", 7},
                                                    {"no-cache", 7},
                                                    {"max-age=60", 7},
                                                    {"public, MAX-AGE=1209600", 14},
                                                    {"max-age=1209600, no-cache", 7},
                                                    {"max-age=-5", 7},
                                                    {"max-age=abc", 7}})
        EXPECT_EQ(ImageFileCache::keepMs(header), keptDays * day) << header.constData();

    QTemporaryDir dir;
    ManualClock clock;
    ImageFileCache files(dir.filePath(QStringLiteral("ImageCaches")), clock);
    const QString address = QStringLiteral("https://cdn.example/a.png");
    EXPECT_FALSE(files.read(address));
    files.write(address, {encoded({4, 3}), "image/png"}, "max-age=60");
    // One millisecond short of the week the file is still served. The step below reaches exactly
    // seven days, and that already counts as expired.
    clock.advance(std::chrono::milliseconds(7 * day - 1));
    const auto kept = files.read(address);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, encoded({4, 3}));
    EXPECT_EQ(kept->contentType, QByteArray("image/png"));
    // Another address on the same host finds nothing, so entries are kept by the full address.
    EXPECT_FALSE(files.read(QStringLiteral("https://cdn.example/b.png")));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(files.read(address)) << "a week old";
    // An expired entry leaves nothing behind in the folder, neither the picture nor its content
    // type.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("ImageCaches"))).isEmpty()) << "and removed";
}

// The pictures the views show are the image cache the memory manager keeps
// within its limits and empties: shown once, a picture is drawn again from
// the cache; after an emergency clean-up it is downloaded again.
TEST(RemoteImages, ShownPicturesFillTheImageCacheTheMemoryManagerEmpties) {
    PictureServer web;
    web.bodies["/a.png"] = {"image/png", encoded({300, 200})};
    web.bodies["/b.png"] = {"image/png", encoded({120, 80})};
    RemoteImageProvider provider;
    const auto shown = [&](const char *path, QSize requested) {
        return shownSize(provider, web.url(path), requested);
    };
    ImageCache &cache = ImageCache::instance();
    // The cache is shared by the whole process, so pictures from earlier tests would spoil the
    // counts that follow.
    cache.clear();
    MemoryManager &memory = MemoryManager::instance();
    // Sets the limits of the shared cache, which the next two checks read back.
    memory.initialize();
    EXPECT_EQ(cache.maximumSize(), MemoryManager::kImageCountLimit);
    EXPECT_EQ(cache.maximumSizeBytes(), MemoryManager::kImageBytesLimit);

    EXPECT_EQ(shown("/a.png", {150, 100}), QSize(150, 100));
    EXPECT_EQ(shown("/b.png", {}), QSize(120, 80));
    EXPECT_EQ(cache.currentSize(), 2);
    // The cache counts decoded pixels at 4 bytes each, at the size shown and not at the size sent:
    // 150 x 100 and 120 x 80 make 60,000 + 38,400 = 98,400 bytes.
    EXPECT_EQ(cache.currentSizeBytes(), 150 * 100 * 4 + 120 * 80 * 4);
    EXPECT_EQ(shown("/a.png", {150, 100}), QSize(150, 100));
    EXPECT_EQ(web.served.value("/a.png"), 1);
    // Another size is another decoded picture, of the bytes kept on disk.
    EXPECT_EQ(shown("/a.png", {60, 40}), QSize(60, 40));
    EXPECT_EQ(web.served.value("/a.png"), 1);
    // The size asked for is part of what identifies an entry, so /a.png now has two of them and
    // /b.png one.
    EXPECT_EQ(cache.currentSize(), 3);

    // Under 50 MiB the routine clean-up leaves them alone.
    memory.routineCleanup();
    EXPECT_EQ(cache.currentSize(), 3);
    // The clean-up is a coroutine. waitFor runs the event loop until it has finished, so the
    // counts are read only afterwards.
    QCoro::waitFor(memory.emergencyCleanup());
    EXPECT_EQ(cache.currentSize(), 0);
    EXPECT_EQ(cache.currentSizeBytes(), 0);
    EXPECT_EQ(shown("/a.png", {150, 100}), QSize(150, 100));
    // The count stays at 1: the clean-up empties the memory, while the bytes on disk remain and
    // are decoded again without a new request.
    EXPECT_EQ(web.served.value("/a.png"), 1);
    // The manager is a singleton that outlives this test, so what initialize() started is ended
    // here.
    memory.dispose();
}

TEST(BlurredBackdrop, BlursAtAQuarterAndKeepsTheEdgesAsTheyAre) {
    // A flat picture stays flat up to its edges (they mirror, nothing fades in).
    QImage flat(200, 120, QImage::Format_ARGB32_Premultiplied);
    flat.fill(QColor(0x33, 0x66, 0x99));
    // The result has a quarter of the width and of the height, 200 x 120 becoming 50 x 30, so the
    // positions below are in those smaller units.
    const QImage blurredFlat = blurredBackdrop(flat, 5);
    ASSERT_EQ(blurredFlat.size(), QSize(50, 30));
    for (const QPoint at : {QPoint(0, 0), QPoint(49, 29), QPoint(25, 15), QPoint(0, 29)}) {
        const QColor c = blurredFlat.pixelColor(at);
        EXPECT_NEAR(c.red(), 0x33, 1);
        EXPECT_NEAR(c.green(), 0x66, 1);
        EXPECT_NEAR(c.blue(), 0x99, 1);
        // Blending with transparent surroundings would lower the alpha at the corners, so full
        // opacity shows that the border was not faded.
        EXPECT_EQ(c.alpha(), 255);
    }
    // A hard edge spreads over a few pixels on each side, and no further.
    QImage halves(200, 40, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::black);
    // White starts at column 100, which is column 25 of the small result. Column 24 is thus the
    // last one on the black side and must come out as a grey, while columns 2 and 47 lie far
    // enough away to keep pure black and white.
    for (int y = 0; y < 40; ++y)
        for (int x = 100; x < 200; ++x)
            halves.setPixelColor(x, y, Qt::white);
    const QImage edge = blurredBackdrop(halves, 5);
    EXPECT_LT(edge.pixelColor(24, 5).red(), 250);
    EXPECT_GT(edge.pixelColor(24, 5).red(), 5);
    EXPECT_EQ(edge.pixelColor(2, 5).red(), 0);
    EXPECT_EQ(edge.pixelColor(47, 5).red(), 255);
    // A null picture gives a null picture, so a caller may pass on a failed capture and check only
    // the result.
    EXPECT_TRUE(blurredBackdrop(QImage(), 5).isNull());
}
