// The window while the language changes under it: on every page of the
// navigation, and on the pages opened over them, no text of the language
// shown before stays on screen; and in the narrowest window no button or
// badge text is cut in any language. Runs on an X server (xvfb-run), where
// Qt Quick renders fully; elsewhere it is skipped.

#include "store_world.h"

#include "l10n/message_entry.h"
#include "l10n/message_lookup.h"
#include "support/qml_smoke.h"
#include "support/window_dialog_sets.h"
#include "ui/shell/navigation.h"
#include "ui/shell/session_state.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

// Opens the real window, visits the navigation pages and the pages opened over them, and reads the
// text items out of the live item tree. One catalogue column per language is turned into a
// matcher, so a shown string can be traced to the languages that could have written it. The tree
// walkers gather offending texts into a list, and the tests expect that list to be empty, so a
// failure prints the texts themselves. Frames must be rendered after each language load,
// navigation or resize, before the tree is read. The macro here pulls in the statically linked QML
// plugin that holds the interface.
Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

const char *const kLanguages[] = {"en", "ja", "ru", "zh_CN"}; // the catalogue's column order

// Every text of one language's catalogue: the constant ones as they are, the
// templates as patterns with any value at each place.
class LanguageTexts {
public:
    // Builds the matcher from one column of the catalogue; the index must follow the column order
    // given above.
    explicit LanguageTexts(std::size_t column) {
        // Runs on text that has already been escaped, where "{count}" has become "\{count\}", so
        // the pattern has to match the backslashes as well as the braces.
        static const QRegularExpression place(QStringLiteral("\\\\\\{[A-Za-z]\\w*\\\\\\}"));
        for (const MessageEntry &entry : messageEntries()) {
            // A row may have no text in this language; there is nothing to match then.
            if (!entry.texts[column])
                continue;
            for (const QString &form : forms(QString::fromUtf8(entry.texts[column]))) {
                if (form.trimmed().isEmpty())
                    continue;
                // Without parameters the braces, if there are some, are literal text, so a set
                // look-up is enough.
                if (!*entry.params) {
                    exact_.insert(form);
                    continue;
                }
                // The template is escaped first and its places are opened afterwards; the other
                // way round the ".+?" would be escaped too. "{n} devices" ends up matching "3
                // devices" but, being anchored at both ends, not "3 devices online". A template
                // such as "{n}台" leaves one character once its place is removed and gets no
                // pattern, since it would match far too much.
                QString pattern = QRegularExpression::escape(form);
                pattern.replace(place, QStringLiteral(".+?"));
                // A template that is little more than its values says nothing.
                if (QString(form).remove(QRegularExpression(QStringLiteral("\\{\\w+\\}"))).trimmed().size() >=
                    2)
                    patterns_ << QRegularExpression(QRegularExpression::anchoredPattern(pattern));
            }
        }
    }
    // Tries the cheap set first and then the patterns one by one. The whole text has to match, so
    // callers pass it trimmed and complete.
    bool holds(const QString &text) const {
        if (exact_.contains(text))
            return true;
        for (const QRegularExpression &p : patterns_)
            if (p.match(text).hasMatch())
                return true;
        return false;
    }

private:
    // Splits a plural text into its forms. A leading 0x1f marks such a text and also separates the
    // forms; within a form, what stands before 0x1e is a label and is dropped. A text without the
    // leading mark is returned as its own single form.
    static QStringList forms(const QString &text) {
        if (!text.startsWith(QChar(0x1f)))
            return {text};
        QStringList out;
        for (const QString &part : text.split(QChar(0x1f), Qt::SkipEmptyParts))
            out << part.section(QChar(0x1e), 1);
        return out;
    }
    QSet<QString> exact_;
    QList<QRegularExpression> patterns_;
};

// The four matchers are built together on the first call and kept, because compiling the patterns
// for each look-up would be slow. The numbers are catalogue columns and must stay in step with
// kLanguages. A name other than the first three falls through to Chinese.
const LanguageTexts &textsOf(const char *language) {
    static const LanguageTexts en(0), ja(1), ru(2), zh(3);
    const QLatin1String name(language);
    return name == QLatin1String("en")   ? en
           : name == QLatin1String("ja") ? ja
           : name == QLatin1String("ru") ? ru
                                         : zh;
}

// Walks the tree depth first. Returning at a hidden or fully transparent item skips its whole
// subtree, which matters for opacity: a child keeps its own opacity of 1 under a transparent
// parent.
void collectShown(QQuickItem *item, QStringList &out) {
    // A snack says what just happened and goes by itself.
    if (!item || !item->isVisible() || item->opacity() <= 0 ||
        item->objectName() == QLatin1String("snackBar"))
        return;
    // The check goes by class name because the C++ class behind QML's Text is private to Qt Quick.
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString().trimmed();
        if (!text.isEmpty())
            out << text;
    }
    for (QQuickItem *child : item->childItems())
        collectShown(child, out);
}

QStringList shownTexts(QQuickWindow *window) {
    QStringList out;
    collectShown(window->contentItem(), out);
    return out;
}

// The shown texts that only the language shown before writes (a name that
// several languages write alike, such as "TUN", stays).
std::string leftOver(QQuickWindow *window, const char *before) {
    QStringList stale;
    for (const QString &text : shownTexts(window)) {
        // Text the previous language couldn't have written, such as a server's name, can't be a
        // leftover.
        if (!textsOf(before).holds(text))
            continue;
        bool elsewhere = false;
        // Compares with all the other languages, not just the one now loaded, so a match in one of
        // them is enough to let the text pass.
        for (const char *other : kLanguages)
            elsewhere =
                elsewhere || (QLatin1String(other) != QLatin1String(before) && textsOf(other).holds(text));
        if (!elsewhere)
            stale << text;
    }
    return stale.join(QStringLiteral(" | ")).toStdString();
}

// Renders for the given number of milliseconds so that bindings, layouts and page transitions can
// catch up before the items are read.
void settle(int ms = 200) {
    test::renderFrames(ms);
}

// The model is found as a child object of the home frame. Null means the frame or the model isn't
// there, and the tests assert on it before going on.
NavigationModel *navigationOf(QQuickWindow *window) {
    QQuickItem *home = test::findItem(window->contentItem(), QStringLiteral("homeFrame"));
    return home ? home->findChild<NavigationModel *>() : nullptr;
}

// An index out of range gives an empty label and not an error, because each step of the look-up
// falls back to an empty value.
QString labelAt(NavigationModel *navigation, int index) {
    return navigation->pageItems().value(index).toMap().value(QStringLiteral("label")).toString();
}

// The pages a user opens over a navigation page, one over the other: the
// personal center's menu (tools, wallet, invitations, help, theme, orders),
// the settings pages under the tools page, and the plan store over the store
// hub. Opens the `n`th; false past the last.
bool openSubPage(test::QmlUi &ui, const QString &label, int n) {
    // The order is the order of opening. Nothing here closes a page, so each one lands on top of
    // those opened before it.
    static const char *const mine[] = {"pages/settings/ToolsPage.qml",
                                       "pages/wallet/GiftCardPage.qml",
                                       "pages/wallet/WalletRechargePage.qml",
                                       "pages/wallet/InvitePage.qml",
                                       "pages/support/KnowledgePage.qml",
                                       "pages/support/TicketListPage.qml",
                                       "pages/settings/ThemeManagementPage.qml",
                                       "pages/store/OrderHistoryPage.qml",
                                       "pages/settings/BasicConfigPage.qml",
                                       "pages/settings/GeneralSettingsPage.qml",
                                       "pages/settings/NetworkSettingsPage.qml",
                                       "pages/settings/DnsSettingsPage.qml",
                                       "pages/settings/ApplicationSettingsPage.qml",
                                       "pages/settings/ThemeSettingsPage.qml",
                                       "pages/settings/PlanStyleSettingsPage.qml"};
    if (label == QLatin1String("mine") && n < int(std::size(mine))) {
        // Imitates a tap on a menu row: runEntry receives a map whose action is the page's path.
        // The argument is wrapped as a QVariant because that is how a QML function takes its
        // parameters through invokeMethod.
        const QVariant entry = QVariantMap{{QStringLiteral("action"), QString::fromLatin1(mine[n])}};
        // A missing item or method also gives false, which the loops take as the end of the
        // sub-pages.
        QQuickItem *page = ui.item(QStringLiteral("minePage"));
        return page && QMetaObject::invokeMethod(page, "runEntry", Q_ARG(QVariant, entry));
    }
    if (label == QLatin1String("website") && n == 0) {
        QQuickItem *entry = ui.item(QStringLiteral("storeEntry_planPurchase"));
        // Emits the entry's signal directly, so the entry doesn't have to be scrolled into view or
        // hit by a mouse event.
        return entry && QMetaObject::invokeMethod(entry, "clicked");
    }
    return false;
}

class LanguageWindow : public ::testing::Test {
protected:
    // Starts each test in English, the language the switching test assumes was shown before its
    // first switch. Language and login state both outlive the test, so TearDown puts them back.
    void SetUp() override {
        MessageLookup().load(QStringLiteral("en"));
        SessionState::instance()->setLoggedIn(true);
    }
    void TearDown() override {
        SessionState::instance()->setLoggedIn(false);
        MessageLookup().load(QStringLiteral("en"));
    }
    test::WindowDialogSets sets;
};

} // namespace

TEST_F(LanguageWindow, ASwitchReachesEveryTextOnScreen) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    test::QmlUi ui;
    auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
    ASSERT_NE(window, nullptr) << ui.report();
    // Wide enough for a desktop layout, since this test looks at what the texts say and not at
    // whether they fit.
    window->resize(1000, 700);
    settle(800);
    NavigationModel *navigation = navigationOf(window);
    ASSERT_NE(navigation, nullptr);
    const int pages = int(navigation->pageItems().size());
    // Guards against a test that passes because there was nothing to visit.
    ASSERT_GE(pages, 6);
    for (int i = 0; i < pages; ++i) {
        const QString label = labelAt(navigation, i);
        SCOPED_TRACE(label.toStdString());
        navigation->select(i);
        settle();
        // The round at -1 checks the navigation page itself; from 0 on, each round first opens one
        // more sub-page over it. The "over < 0" test comes first so that openSubPage isn't called
        // with -1.
        for (int over = -1; over < 0 || openSubPage(ui, label, over); ++over) {
            if (over >= 0)
                settle();
            const char *before = "en";
            // Goes round en, zh_CN, ja, ru and back to en, so each language is replaced once.
            // Ending in English is required: the next page starts again with before set to "en".
            for (const char *now : {"zh_CN", "ja", "ru", "en"}) {
                MessageLookup().load(QString::fromLatin1(now));
                settle(60);
                // Only the language just replaced is searched for; the one before it was checked
                // in the previous step.
                EXPECT_EQ(leftOver(window, before), "")
                    << label.toStdString() << (over >= 0 ? " with sub-page " + std::to_string(over) : "")
                    << ": " << before << " -> " << now;
                before = now;
            }
        }
    }
    EXPECT_TRUE(ui.problems().isEmpty()) << ui.report();
}

namespace {

// A button or a tab; the rows of a list (item delegates) elide by design.
bool insideButton(QQuickItem *item) {
    // Climbs the ancestors and lets the nearest match decide. A button inside a list row therefore
    // counts as a button, while text lying directly in the row doesn't.
    for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        if (at->inherits("QQuickItemDelegate"))
            return false;
        // A tab button isn't derived from the ordinary button class, so both names are needed.
        if (at->inherits("QQuickButton") || at->inherits("QQuickTabButton"))
            return true;
    }
    return false;
}

// A badge or a chip: a small rounded box around one text.
bool insideBadge(QQuickItem *item) {
    // Recognised by shape, since badges have no class of their own: a parent rectangle with
    // rounded corners, at most 32 high, with this text as its only child.
    QQuickItem *box = item->parentItem();
    return box && box->inherits("QQuickRectangle") && box->property("radius").toReal() > 0 &&
           box->height() <= 32 && box->childItems().size() == 1;
}

void collectCut(QQuickItem *item, qreal windowWidth, QStringList &out) {
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    if (item->inherits("QQuickText") && (insideButton(item) || insideBadge(item))) {
        const QString text = item->property("text").toString();
        // An icon glyph is drawn whole whatever its box.
        const bool glyph =
            text.size() <= 2 && text.at(0).unicode() >= 0xe000 && text.at(0).unicode() <= 0xf8ff;
        // Takes the smaller of the item's width and its natural text width, so a short text in a
        // wide box isn't reported for the empty space after it.
        const qreal right = item->mapToScene(QPointF(qMin(item->width(), item->implicitWidth()), 0)).x();
        // The parent can't be null here, because both insideButton and insideBadge need one to
        // answer true.
        const QQuickItem *box = item->parentItem();
        // Scene coordinates make this edge comparable with the text's own, however deeply the two
        // are nested.
        const qreal boxRight = box->mapToScene(QPointF(box->width(), 0)).x();
        // Cut means one of four things: elided, past the window's right edge, wider than its
        // badge, or past its parent's right edge. The extra 1 allows for fractional text widths,
        // so a text ending at 380.6 in a 380 window passes.
        if (!text.trimmed().isEmpty() && !glyph &&
            (item->property("truncated").toBool() || right > windowWidth + 1 ||
             (insideBadge(item) && item->implicitWidth() > box->width() + 1) || (right > boxRight + 1)))
            out << text;
    }
    for (QQuickItem *child : item->childItems())
        collectCut(child, windowWidth, out);
}

std::string cutButtonsAndBadges(QQuickWindow *window) {
    QStringList out;
    collectCut(window->contentItem(), window->width(), out);
    return out.join(QStringLiteral(" | ")).toStdString();
}

} // namespace

TEST_F(LanguageWindow, NoButtonOrBadgeIsCutInTheNarrowestWindow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *language : kLanguages) {
        SCOPED_TRACE(language);
        MessageLookup().load(QString::fromLatin1(language));
        {
            // This block has its own scope so that the main window is gone before the plan store
            // is opened with replaced services.
            test::QmlUi ui;
            auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
            ASSERT_NE(window, nullptr) << ui.report();
            // 380 is the width the plan store document below uses as well.
            window->resize(380, 700);
            settle(600);
            NavigationModel *navigation = navigationOf(window);
            ASSERT_NE(navigation, nullptr);
            for (int i = 0; i < int(navigation->pageItems().size()); ++i) {
                const QString label = labelAt(navigation, i);
                navigation->select(i);
                settle();
                EXPECT_EQ(cutButtonsAndBadges(window), "") << language << " " << label.toStdString();
                // Sub-pages pile up as in the switching test, but the language stays fixed, so
                // each page is checked once.
                for (int n = 0; openSubPage(ui, label, n); ++n) {
                    settle();
                    const std::string cut = cutButtonsAndBadges(window);
                    EXPECT_EQ(cut, "") << language << " " << label.toStdString() << " sub-page " << n;
                    // A picture is saved only for a failure, named after language, page label and
                    // sub-page number.
                    if (!cut.empty())
                        ui.saveScreenshot(
                            QStringLiteral("l10n-cut-%1-%2-%3").arg(QLatin1String(language), label).arg(n));
                }
            }
        }
        // The plan store's cards with plans, in both looks.
        for (const char *style : {"classic", "modern"}) {
            test::StoreWorld world;
            StoreServices services = world.services();
            const QString look = QString::fromLatin1(style);
            // Answers any key with the chosen look, so the page sees this style whatever setting
            // it asks for.
            services.readString = [look](QString) -> std::optional<QString> { return look; };
            // The override lasts as long as this object. It is declared after the world and before
            // the window, so on leaving the scope the window goes first, then the override, then
            // the world behind it.
            StorePageServices::Override installed(services);
            test::QmlUi ui;
            ASSERT_NE(ui.openDocument(test::storeDocument(QStringLiteral("pages/store/PlanStorePage.qml"),
                                                          QSize(380, 760), "{}", "", "{}")),
                      nullptr)
                << ui.report();
            // Frames are driven with the world's own clock, so the page's time and the rendering
            // advance together.
            test::renderFrames(600, &world.clock);
            if (QLatin1String(style) == QLatin1String("modern")) {
                // The chosen card carries its stock badge.
                QQuickItem *badge = test::findItem(ui.window->contentItem(), QStringLiteral("stockBadge"));
                ASSERT_NE(badge, nullptr);
                EXPECT_TRUE(badge->isVisible()) << language;
            }
            EXPECT_EQ(cutButtonsAndBadges(ui.window), "") << language << " plan store, " << style;
        }
    }
}

namespace {

// Catalogue texts of `language` that are drawn cut: elided, or running past the
// window's right edge. Texts from elsewhere (node and plan names, addresses)
// may be long beyond any window and elide by design.
void collectCutTexts(QQuickItem *item, qreal windowWidth, const char *language, QStringList &out) {
    // Differs from collectCut in what it accepts: text anywhere counts, not just in buttons and
    // badges, provided the loaded language's catalogue could have written it.
    if (!item || !item->isVisible() || item->opacity() <= 0 ||
        item->objectName() == QLatin1String("snackBar"))
        return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        const qreal right = item->mapToScene(QPointF(qMin(item->width(), item->implicitWidth()), 0)).x();
        // One line wider than its own box runs over what stands beside it.
        const bool overruns = item->width() > 0 && item->implicitWidth() > item->width() + 1 &&
                              item->property("wrapMode").toInt() == 0 &&
                              item->property("elide").toInt() == Qt::ElideNone &&
                              item->property("fontSizeMode").toInt() == 0;
        // The matcher compares whole trimmed strings, so the text is trimmed before it is looked
        // up.
        if (!text.trimmed().isEmpty() && textsOf(language).holds(text.trimmed()) &&
            (item->property("truncated").toBool() || right > windowWidth + 1 || overruns))
            out << text;
    }
    for (QQuickItem *child : item->childItems())
        collectCutTexts(child, windowWidth, language, out);
}

} // namespace

TEST_F(LanguageWindow, NoCatalogueTextIsCutInTheNarrowWindow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
    for (const char *language : {"ja", "ru"}) {
        SCOPED_TRACE(language);
        MessageLookup().load(QString::fromLatin1(language));
        test::QmlUi ui;
        auto *window = qobject_cast<QQuickWindow *>(ui.open(QStringLiteral("shell/Main.qml")));
        ASSERT_NE(window, nullptr) << ui.report();
        // A little wider than the 380 of the button test, because here plain labels are held to
        // fitting as well.
        window->resize(420, 800);
        settle(600);
        NavigationModel *navigation = navigationOf(window);
        ASSERT_NE(navigation, nullptr);
        for (int i = 0; i < int(navigation->pageItems().size()); ++i) {
            const QString label = labelAt(navigation, i);
            navigation->select(i);
            settle();
            // As in the switching test, -1 stands for the page without a sub-page, and screenshots
            // of it carry that number in their name.
            for (int n = -1; n < 0 || openSubPage(ui, label, n); ++n) {
                if (n >= 0)
                    settle();
                QStringList cut;
                collectCutTexts(window->contentItem(), window->width(), language, cut);
                EXPECT_EQ(cut.join(QStringLiteral(" | ")).toStdString(), "")
                    << language << " " << label.toStdString() << " sub-page " << n;
                if (!cut.isEmpty())
                    ui.saveScreenshot(
                        QStringLiteral("l10n-narrow-%1-%2-%3").arg(QLatin1String(language), label).arg(n));
            }
        }
    }
}
