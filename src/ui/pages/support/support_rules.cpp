/*
 * Holds the support pages' rules as free functions that keep no page state: notices, knowledge
 * articles, tickets, the chat and the official website get their texts, styles and yes-or-no
 * answers here. Rich text takes one path: renderRichText cuts long markup, converts markdown when
 * asked, then passes the result to sanitizeHtml, which rebuilds it from listed tags and
 * attributes. The link, chat and website checks stay separate because they admit different schemes
 * and hosts. Display words come from the app's messages, apart from a few fixed Chinese texts.
 */
#include "ui/pages/support/support_rules.h"

#include "l10n/app_messages.h"
#include "l10n/languages.h"
#include "services/panel/network_error.h"
#include "ui/widgets/remote_images.h"

#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace kerravo::support {

namespace {

using RE = QRegularExpression;

const RE::PatternOptions ci = RE::CaseInsensitiveOption;

QString replaced(QString text, const QString &pattern, const QString &with,
                 RE::PatternOptions options = RE::NoPatternOption) {
    return text.replace(RE(pattern, options), with);
}

// The ordered replacements shared by the two text forms of a notice.
QString htmlToText(const QString &html, bool preview) {
    // A preview keeps the line structure, while a summary becomes one line. Two paragraphs A and B
    // turn into A, an empty line and B in the preview, but into "A B" in the summary, where every
    // run of white space shrinks to one space at the end.
    const QString br = preview ? QStringLiteral("\n") : QStringLiteral(" ");
    QString t = html;
    t = replaced(t, QStringLiteral("<br\\s*/?>"), br, ci);
    t = replaced(t, QStringLiteral("<p\\s*/?>"), br, ci);
    t = replaced(t, QStringLiteral("</p>"), br, ci);
    t = replaced(t, QStringLiteral("<hr\\s*/?>"), preview ? QStringLiteral("\n---\n") : br, ci);
    t = replaced(t, QStringLiteral("<h[1-6].*?>(.*?)</h[1-6]>"),
                 preview ? QStringLiteral("\n\\1\n") : QStringLiteral("\\1 "), ci);
    for (const char *tag : {"strong", "b", "em", "i"})
        t = replaced(t, QStringLiteral("<%1.*?>(.*?)</%1>").arg(QLatin1String(tag)), QStringLiteral("\\1"),
                     ci);
    t = replaced(t, QStringLiteral("<a[^>]*href=\"([^\"]*)\"[^>]*>(.*?)</a>"), QStringLiteral("\\2"), ci);
    t = replaced(t, QStringLiteral("<li.*?>(.*?)</li>"),
                 preview ? QStringLiteral("• \\1\n") : QStringLiteral("\\1 "), ci);
    for (const char *list : {"<ul.*?>", "</ul>", "<ol.*?>", "</ol>"})
        t = replaced(t, QString::fromLatin1(list), br, ci);
    // The tags with a meaning of their own must be handled before this line. It removes whatever
    // tags remain, so breaks and bullets would be lost if it ran earlier.
    t = replaced(t, QStringLiteral("<[^>]+>"), QString());
    // A tag left open at the end ("<img src=..." with no ">") is markup too:
    // it goes with everything after it, so no view can draw it.
    if (const qsizetype open = t.indexOf(QLatin1Char('<')); open >= 0)
        t.truncate(open);
    if (preview)
        t = replaced(t, QStringLiteral("\n{2,}"), QStringLiteral("\n\n"));
    else
        t = replaced(t, QStringLiteral("\\s+"), QStringLiteral(" "));
    return t.trimmed();
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes) {
    for (const char *p : prefixes)
        if (text.startsWith(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    return false;
}

bool isWebAddress(const QString &address) {
    return startsWithAny(address.trimmed(), {"http://", "https://"});
}

bool isLinkAddress(const QString &address) {
    return startsWithAny(address.trimmed(), {"http://", "https://", "mailto:"});
}

// Walks whole name-and-value pairs instead of searching for the name, so a request for src is not
// answered by data-src or by text inside another attribute's value. Names compare without case,
// the first match wins, and a missing attribute gives an empty string.
QString attributeValue(const QString &attributes, const QString &name) {
    static const RE attribute(
        QStringLiteral("([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"));
    auto it = attribute.globalMatch(attributes);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1).compare(name, Qt::CaseInsensitive) == 0) {
            // Groups 2, 3 and 4 are the double-quoted, single-quoted and bare forms. A start of -1
            // means that the form did not take part, which an empty captured text alone would not
            // tell from a value of "".
            for (int group : {2, 3, 4})
                if (m.capturedStart(group) >= 0)
                    return m.captured(group);
        }
    }
    return {};
}

// An attribute's value with its character references read (the named ones
// an address carries).
QString unescaped(QString value) {
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;". Done
    // first, it would produce a new reference that the next step would turn into a bare bracket.
    for (const auto &[reference, character] :
         {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}, std::pair{"&#39;", '\''},
          std::pair{"&apos;", '\''}, std::pair{"&amp;", '&'}})
        value.replace(QLatin1String(reference), QString(QLatin1Char(character)), Qt::CaseInsensitive);
    return value;
}

// A double quote in the value would end the attribute early, so it is written as a reference.
// Ampersands are left alone: an href arrives here as it stood in the markup, with its own
// references still in place.
QString quoted(const QString &value) {
    QString v = value;
    v.replace(QLatin1Char('"'), QStringLiteral("&quot;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QString declarations(std::initializer_list<std::pair<const char *, QString>> pairs) {
    QStringList out;
    for (const auto &[property, value] : pairs)
        out << QLatin1String(property) + QStringLiteral(": ") + value;
    return out.join(QStringLiteral("; "));
}

} // namespace

// ---- Notices ----

QString htmlToPreviewText(const QString &html) {
    return htmlToText(html, true);
}

QString htmlToSummaryText(const QString &html) {
    return htmlToText(html, false);
}

// A notice that holds nothing but markup, such as a single picture, has an empty summary; the
// dialog then shows the prompt to open the full text.
QString noticeDialogSummary(const QString &html) {
    const QString summary = htmlToSummaryText(html);
    return summary.isEmpty() ? appMessages().noticeClickToViewFull() : summary;
}

// The title is searched for the words of the current language and for the two fixed Chinese ones,
// and the tags are looked at if none is found. Empty words are skipped because every title
// contains the empty string, which would make each notice important.
bool isImportantNotice(const Notice &notice) {
    const auto &m = appMessages();
    for (const QString &word :
         // not a catalogue text: the panel's notice tags, matched
         {m.noticeImportant(), m.noticeUrgent(), QStringLiteral("重要"), QStringLiteral("紧急")})
        if (!word.isEmpty() && notice.title.contains(word))
            return true;
    return notice.tags && notice.tags->contains(QStringLiteral("弹窗"));
}

// Units are whole and rounded down, and the largest that fits is used. 30 days still reads as
// days, 31 as 1 month, 365 as 12 months (365 / 30) and 366 as 1 year. A time in the future, as
// from a clock that runs behind, reads as just now, the same as anything under a minute.
QString formatRelativeTime(const QDateTime &then, const QDateTime &now) {
    const qint64 ms = then.msecsTo(now);
    const auto &m = appMessages();
    if (ms <= 0)
        return m.just();
    const qint64 days = ms / 86'400'000;
    if (days > 365)
        return m.yearsAgo(days / 365);
    if (days > 30)
        return m.monthsAgo(days / 30);
    if (days >= 1)
        return m.daysAgo(days);
    if (const qint64 hours = ms / 3'600'000; hours >= 1)
        return m.hoursAgo(hours);
    if (const qint64 minutes = ms / 60'000; minutes >= 1)
        return m.minutesAgo(minutes);
    return m.just();
}

// The order of the date follows the language, while the time is 24-hour everywhere. 7 March 2025
// at 14:05 gives "Mar 7, 2025 14:05" in English and "2025年3月7日 14:05" in Chinese.
QString formatPublishedAt(const QDateTime &at, const QLocale &locale) {
    QString datePattern;
    switch (locale.language()) {
    case QLocale::Chinese:
    case QLocale::Japanese:
        // not a catalogue text: the date pattern of Chinese and Japanese
        datePattern = QStringLiteral("yyyy年M月d日");
        break;
    case QLocale::Russian:
        datePattern = QStringLiteral("d MMM yyyy 'г.'");
        break;
    default:
        datePattern = QStringLiteral("MMM d, yyyy");
        break;
    }
    return locale.toString(at, datePattern) + QLatin1Char(' ') + locale.toString(at, QStringLiteral("HH:mm"));
}

QDateTime noticeUpdatedDateTime(const Notice &notice) {
    return QDateTime::fromSecsSinceEpoch(notice.updatedAt);
}

// The mask drops the alpha byte, and padding to six digits keeps leading zeros: pure blue is 0xff
// as a number but has to be written "#0000ff".
QString cssHexColor(const QColor &colour) {
    return QStringLiteral("#%1").arg(colour.rgba() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// The colours are turned into strings once and captured by value, so the returned function can
// outlive this call. For a tag it does not name it returns an empty string, and sanitizeHtml then
// writes no style attribute.
ElementStyles noticeStyles(const QColor &primary, const QColor &muted) {
    const QString p = cssHexColor(primary);
    const QString rule = cssHexColor(muted);
    return [p, rule](const QString &tag) -> QString {
        if (tag == u"h2" || tag == u"h3")
            return declarations(
                {{"font-size", tag == u"h2" ? QStringLiteral("20px") : QStringLiteral("18px")},
                 {"font-weight", QStringLiteral("bold")},
                 {"margin-top", QStringLiteral("16px")},
                 {"margin-bottom", QStringLiteral("12px")}});
        if (tag == u"a")
            return declarations({{"color", p}, {"text-decoration", QStringLiteral("underline")}});
        if (tag == u"strong" || tag == u"b")
            return declarations({{"font-weight", QStringLiteral("bold")}, {"color", p}});
        if (tag == u"ul" || tag == u"ol")
            return declarations(
                {{"padding-left", QStringLiteral("20px")}, {"margin", QStringLiteral("12px 0")}});
        if (tag == u"li")
            return declarations(
                {{"margin", QStringLiteral("6px 0")}, {"line-height", QStringLiteral("1.6")}});
        if (tag == u"hr")
            return declarations(
                {{"border-top", QStringLiteral("1px solid ") + rule}, {"margin", QStringLiteral("20px 0")}});
        return {};
    };
}

// Works as noticeStyles does. The function is handed to a render job that runs on another thread,
// so it carries copies of its colours and refers to nothing of the page.
ElementStyles articleStyles(const QColor &primary, bool dark) {
    const QString p = cssHexColor(primary);
    const QString codeBackground = dark ? QStringLiteral("#3C3C3E") : QStringLiteral("#F5F5F5");
    return [p, codeBackground](const QString &tag) -> QString {
        if (tag == u"code")
            return declarations({{"background-color", codeBackground},
                                 {"padding", QStringLiteral("2px 6px")},
                                 {"border-radius", QStringLiteral("4px")},
                                 {"font-family", QStringLiteral("monospace")}});
        if (tag == u"pre")
            return declarations({{"background-color", codeBackground},
                                 {"padding", QStringLiteral("12px")},
                                 {"border-radius", QStringLiteral("8px")},
                                 {"overflow-x", QStringLiteral("auto")}});
        if (tag == u"blockquote")
            return declarations({{"border-left", QStringLiteral("4px solid ") + p},
                                 {"padding-left", QStringLiteral("12px")},
                                 {"margin-left", QStringLiteral("0")},
                                 {"color", QStringLiteral("#666")}});
        return {};
    };
}

// Builds new markup instead of editing the old: text is copied with its opening brackets escaped,
// and a tag is written afresh from its name if the list holds it. Anything not written out below
// is therefore gone from the result.
QString sanitizeHtml(const QString &html, const ElementStyles &styles) {
    static const QSet<QString> textTags{
        QStringLiteral("p"),      QStringLiteral("br"),         QStringLiteral("hr"),
        QStringLiteral("h1"),     QStringLiteral("h2"),         QStringLiteral("h3"),
        QStringLiteral("h4"),     QStringLiteral("h5"),         QStringLiteral("h6"),
        QStringLiteral("strong"), QStringLiteral("b"),          QStringLiteral("em"),
        QStringLiteral("i"),      QStringLiteral("u"),          QStringLiteral("s"),
        QStringLiteral("del"),    QStringLiteral("ins"),        QStringLiteral("sub"),
        QStringLiteral("sup"),    QStringLiteral("small"),      QStringLiteral("big"),
        QStringLiteral("a"),      QStringLiteral("ul"),         QStringLiteral("ol"),
        QStringLiteral("li"),     QStringLiteral("blockquote"), QStringLiteral("code"),
        QStringLiteral("pre"),    QStringLiteral("span"),       QStringLiteral("div"),
        QStringLiteral("img"),    QStringLiteral("table"),      QStringLiteral("thead"),
        QStringLiteral("tbody"),  QStringLiteral("tr"),         QStringLiteral("td"),
        QStringLiteral("th"),     QStringLiteral("center")};
    // Elements whose content is code, a frame or a form: gone whole.
    static const RE dropped(
        QStringLiteral("<(script|style|iframe|frame|frameset|object|embed|applet|noscript|template|svg|math|"
                       "textarea|select|button|form|head|title|xml|link|meta|base)\\b[^>]*>.*?</\\1\\s*>"),
        ci | RE::DotMatchesEverythingOption);
    static const RE comment(QStringLiteral("<!--.*?-->|<!\\[CDATA\\[.*?\\]\\]>|<![^>]*>|<\\?[^>]*>"),
                            RE::DotMatchesEverythingOption);
    // Group 1 is the slash of a closing tag, group 2 the name and group 3 the raw attribute text
    // that attributeValue reads.
    static const RE tag(QStringLiteral("<\\s*(/?)\\s*([A-Za-z][A-Za-z0-9]*)([^>]*)>"));

    QString source = html;
    // Comments go first, so a tag that was split by one is whole again when the next patterns look
    // for it.
    source.remove(comment);
    source.remove(dropped);

    QString out;
    out.reserve(source.size());
    // Text between the tags kept: a "<" there opens no tag. The renderer
    // would read one that has no ">" ("<img src=..." at the end) as a tag.
    const auto addText = [&](QStringView text) {
        for (const QChar c : text) {
            if (c == u'<')
                out += QStringLiteral("&lt;");
            else
                out += c;
        }
    };
    // The document's pictures share one budget of decoded pixels, and only
    // the first few are kept: many large ones would hold the client's memory
    // for as long as the document is shown.
    const auto pictureOf = [](const QRegularExpressionMatch &m) {
        // Gives the address of a picture that may be shown, and an empty string for closing tags,
        // other elements and addresses that are not http or https or that the image loader
        // refuses. The counting pass and the writing pass both use it, so they agree on which
        // pictures count.
        if (m.captured(2).compare(QLatin1String("img"), Qt::CaseInsensitive) != 0 || !m.captured(1).isEmpty())
            return QString();
        const QString src = unescaped(attributeValue(m.captured(3), QStringLiteral("src")).trimmed());
        return isWebAddress(src) && !RemoteImages::imageSource(src).isEmpty() ? src : QString();
    };
    // The pictures are counted before anything is written, because the first one already needs to
    // know its share. With three usable pictures each gets a third of the document's pixels. The
    // count is capped first, so pictures that will be left out take no share, and the lower bound
    // of 1 avoids dividing by zero when there are none.
    int pictures = 0;
    for (auto count = tag.globalMatch(source); count.hasNext();)
        pictures += !pictureOf(count.next()).isEmpty();
    pictures = std::min(pictures, int(RemoteImageLimits::maxPicturesPerDocument));
    const qint64 pixelsEach = RemoteImageLimits::documentPixels / std::max(1, pictures);
    int shownPictures = 0;

    qsizetype last = 0;
    auto it = tag.globalMatch(source);
    while (it.hasNext()) {
        const auto m = it.next();
        addText(QStringView(source).mid(last, m.capturedStart() - last));
        last = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        // Only the tag itself is skipped; the text around it is still copied. A font tag around
        // "hi" leaves "hi", whereas the elements matched by the dropped pattern lost their content
        // too.
        if (!textTags.contains(name))
            continue;
        if (!m.captured(1).isEmpty()) {
            out += QStringLiteral("</") + name + QLatin1Char('>');
            continue;
        }
        // Starts empty and takes only what is added below, so event handlers, classes and inline
        // styles of the source do not reach the output.
        QString attributes;
        // An address with another scheme, or with none, leaves the element without an href: its
        // text still shows but leads nowhere.
        if (name == u"a") {
            const QString href = attributeValue(m.captured(3), QStringLiteral("href")).trimmed();
            if (isLinkAddress(href))
                attributes += QStringLiteral(" href=") + quoted(href);
        } else if (name == u"img") {
            // The address as the markup means it (its "&amp;" an "&"); the
            // picture then comes through the remote-image loader, capped and
            // checked, never through the renderer's own unbounded download.
            const QString src = pictureOf(m);
            if (src.isEmpty() || shownPictures == RemoteImageLimits::maxPicturesPerDocument)
                continue;
            ++shownPictures;
            const QUrl picture = RemoteImages::budgetedImageSource(src, pixelsEach);
            attributes += QStringLiteral(" src=") + quoted(picture.toString());
            for (const char *size : {"width", "height"}) {
                const QString v = attributeValue(m.captured(3), QString::fromLatin1(size));
                // A size is kept when it is one to five digits: "100" passes, while "100%" and
                // "100px" are left out.
                if (!v.isEmpty() && v.size() < 6 &&
                    std::all_of(v.begin(), v.end(), [](QChar c) { return c.isDigit(); }))
                    attributes += QLatin1Char(' ') + QLatin1String(size) + QLatin1Char('=') + quoted(v);
            }
        }
        if (styles) {
            const QString css = styles(name);
            if (!css.isEmpty())
                attributes += QStringLiteral(" style=") + quoted(css);
        }
        out += QLatin1Char('<') + name + attributes + QLatin1Char('>');
    }
    addText(QStringView(source).mid(last));
    return out;
}

// ---- Knowledge base ----

QString renderRichText(RichTextJob job) {
    // The cut comes before the conversion, so the patterns that follow work on a bounded text.
    bool cut = false;
    if (job.markup.size() > maxRichTextChars) {
        // Positions count UTF-16 units. If the last unit kept is the first half of a surrogate
        // pair, the cut moves back by one so that no character is split.
        qsizetype end = maxRichTextChars;
        if (job.markup.at(end - 1).isHighSurrogate())
            --end;
        // A tag the cut would leave open goes with it.
        const qsizetype open = job.markup.lastIndexOf(QLatin1Char('<'), end - 1);
        // With the cut at 100 and the last opening bracket at 95, a closing bracket at 104 moves
        // the cut to 95, while one at 98 leaves it at 100. A bracket that is never closed moves
        // the cut as well.
        const qsizetype close = open >= 0 ? job.markup.indexOf(QLatin1Char('>'), open) : -1;
        if (open >= 0 && (close < 0 || close >= end))
            end = open;
        job.markup.truncate(end);
        cut = true;
    }
    // The line about the cut is added after the cleaning, so sanitizeHtml does not see it and its
    // text has to be escaped here.
    QString html = sanitizeHtml(job.markdown ? markdownToHtml(job.markup) : job.markup, job.styles);
    if (cut)
        html += QStringLiteral("<p><i>") + job.cutLine.toHtmlEscaped() + QStringLiteral("</i></p>");
    return html;
}

// The job is moved to Qt's thread pool, so the caller need not keep anything alive while it runs.
QFuture<QString> renderRichTextAsync(RichTextJob job) {
    return QtConcurrent::run(renderRichText, std::move(job));
}

QString markdownToHtml(const QString &body) {
    // A body that already holds such tags is taken as HTML and returned unchanged; escaping it
    // would show the tags as text. renderRichText cleans both forms afterwards.
    if (body.contains(QLatin1String("<p>")) || body.contains(QLatin1String("<div>")) ||
        body.contains(QLatin1String("<br")))
        return body;
    // Escaping has to come first: brackets typed in the text become visible characters, and the
    // tags added from here on stay real ones.
    QString t = body.toHtmlEscaped();
    t = replaced(t, QStringLiteral("^### (.+)$"), QStringLiteral("<h3>\\1</h3>"), RE::MultilineOption);
    t = replaced(t, QStringLiteral("^## (.+)$"), QStringLiteral("<h2>\\1</h2>"), RE::MultilineOption);
    t = replaced(t, QStringLiteral("^# (.+)$"), QStringLiteral("<h1>\\1</h1>"), RE::MultilineOption);
    // Double stars go before single ones. Run first, the single-star pattern would also match
    // inside a bold word and leave stray stars in the text.
    t = replaced(t, QStringLiteral("\\*\\*(.+?)\\*\\*"), QStringLiteral("<strong>\\1</strong>"));
    t = replaced(t, QStringLiteral("\\*(.+?)\\*"), QStringLiteral("<em>\\1</em>"));
    t = replaced(t, QStringLiteral("`(.+?)`"), QStringLiteral("<code>\\1</code>"));
    {
        static const RE link(QStringLiteral("\\[(.+?)\\]\\((.+?)\\)"));
        static const RE scheme(QStringLiteral("^\\s*[A-Za-z][A-Za-z0-9+.\\-]*:"));
        QString out;
        qsizetype last = 0;
        auto it = link.globalMatch(t);
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(t).mid(last, m.capturedStart() - last);
            last = m.capturedEnd();
            // The text was escaped above, so a double quote in the address is already a reference
            // and cannot end the href attribute.
            const QString address = m.captured(2);
            // A relative address stays a link; one of another scheme
            // (javascript:, data:, file:) keeps only its text.
            if (!scheme.match(address).hasMatch() || isLinkAddress(address))
                out += QStringLiteral("<a href=\"") + address + QStringLiteral("\">") + m.captured(1) +
                       QStringLiteral("</a>");
            else
                out += m.captured(1);
        }
        out += QStringView(t).mid(last);
        t = out;
    }
    // Empty lines must be handled before single line ends, or no pair of them would be left to
    // find. A, an empty line, B, a line end and C become two paragraphs, the second holding B and
    // C with a break between.
    t.replace(QStringLiteral("\n\n"), QStringLiteral("</p><p>"));
    t.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p>") + t + QStringLiteral("</p>");
}

// A mailto address has no host; its recipient is in the path, so that is what must not be empty.
bool isOpenableLink(const QUrl &url) {
    const QString s = url.scheme().toLower();
    if (s == u"mailto")
        return !url.path().isEmpty();
    return (s == u"http" || s == u"https") && !url.host().isEmpty();
}

QList<KnowledgeArticle> searchArticles(const QList<KnowledgeCategory> &categories, const QString &text) {
    QList<KnowledgeArticle> found;
    // Every text contains the empty string, so without this check an empty search would return all
    // the articles.
    if (text.isEmpty())
        return found;
    const QString needle = text.toLower();
    for (const KnowledgeCategory &category : categories)
        for (const KnowledgeArticle &article : category.articles)
            if (article.title.toLower().contains(needle) || article.body.toLower().contains(needle))
                found << article;
    return found;
}

// The sum is clamped, so a step past either end stops at the limit.
double changedFontSize(double size, int step) {
    return std::clamp(size + step, articleFontMin, articleFontMax);
}

QString formatDateYmd(const QDateTime &at) {
    return at.toString(QStringLiteral("yyyy-MM-dd"));
}

QString articleShareText(const KnowledgeArticle &article) {
    return article.title + QStringLiteral("\n\n") + article.body;
}

// ---- Tickets ----

bool isTicketOpen(const Ticket &ticket) {
    return ticket.status == 0;
}

QString ticketStatusText(qint64 status) {
    return status == 0 ? appMessages().ticketStatusOpen() : appMessages().ticketStatusClosed();
}

QString ticketStatusRole(qint64 status) {
    return status == 0 ? QStringLiteral("success") : QStringLiteral("muted");
}

// An unknown level reads as low priority here, but ticketLevelRole keeps it apart: 0 is "success"
// and anything outside 0 to 2 is "muted".
QString ticketLevelText(qint64 level) {
    const auto &m = appMessages();
    switch (level) {
    case 1:
        return m.ticketPriorityMedium();
    case 2:
        return m.ticketPriorityHigh();
    default:
        return m.ticketPriorityLow();
    }
}

QString ticketLevelRole(qint64 level) {
    switch (level) {
    case 0:
        return QStringLiteral("success");
    case 1:
        return QStringLiteral("warning");
    case 2:
        return QStringLiteral("danger");
    default:
        return QStringLiteral("muted");
    }
}

// The seconds count from the Unix epoch and are shown in the computer's own time zone.
QString ticketCreatedText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString ticketMessageTimeText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("M/d HH:mm"));
}

// Text of nothing but spaces counts as missing. The subject is checked first, so one error is
// reported at a time, and an empty result means that the draft passed.
QString ticketDraftError(const TicketDraft &draft) {
    if (draft.subject.trimmed().isEmpty())
        return appMessages().ticketSubjectRequired();
    if (draft.message.trimmed().isEmpty())
        return appMessages().ticketMessageRequired();
    return {};
}

// ---- Support chat ----

QString mapChatLocale(const QString &locale) {
    // The first code that begins the locale wins, and the language table is tried before the short
    // list below. A locale such as "fr_CA" gives "fr" there if no code of the table matched; one
    // that matches nothing gives "en".
    for (const Language &language : kLanguages) {
        const QLatin1StringView code(language.knowledgeBase.data(), language.knowledgeBase.size());
        if (locale.startsWith(code))
            return QString(code);
    }
    // the knowledge base's other languages
    for (const char *code : {"ko", "fr", "de", "es", "pt"})
        if (locale.startsWith(QLatin1String(code)))
            return QString::fromLatin1(code);
    return QStringLiteral("en");
}

namespace {
QString formEncoded(const QString &value) {
    QString out;
    // Works on UTF-8 bytes: "a b@" becomes "a+b%40", and "é", two bytes long, becomes "%C3%A9".
    // The cast keeps bytes above 127 positive where char is signed, so the ranges and the hex
    // digits come out right.
    for (const char c : value.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
            u == '.' || u == '_' || u == '~')
            out += QLatin1Char(c);
        else if (u == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}
} // namespace

QUrl buildCrispEmbedUri(const QString &host, const QList<QPair<QString, QString>> &query) {
    QStringList pairs;
    for (const auto &[key, value] : query)
        pairs << formEncoded(key) + QLatin1Char('=') + formEncoded(value);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Set as an authority and not as a plain host, so the value may carry a port, which
    // chatNavigationAllowed also takes into account.
    url.setAuthority(host);
    url.setPath(QStringLiteral("/chat/embed/"));
    // The pairs are encoded already; strict mode takes them as they are and does not try to repair
    // them.
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QUrl chatUrl(const QString &host, const QString &websiteId, const QString &email, const QString &locale) {
    QList<QPair<QString, QString>> query{{QStringLiteral("website_id"), websiteId},
                                         {QStringLiteral("locale"), mapChatLocale(locale)}};
    if (!email.isEmpty())
        query.append({QStringLiteral("user_email"), email});
    // The part before the "@" serves as the nickname. If the sign is missing (-1) or comes first
    // (0) there is no such part, and the parameter is left out.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at > 0)
        query.append({QStringLiteral("user_nickname"), email.left(at)});
    return buildCrispEmbedUri(host, query);
}

// The chat's address carries the user's email in its query, so the query, the fragment and any
// user info are removed before the address is written to a log.
QString loggableUrl(const QUrl &url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

ChatFailureTexts chatNotConfiguredTexts() {
    return {appMessages().supportUnavailable(), appMessages().supportChatNotConfigured()};
}

ChatFailureTexts chatFailureTexts(const std::optional<QString> &errorText) {
    const auto &m = appMessages();
    if (!errorText)
        return {m.supportUnavailable(), m.chatUnavailableHint()};
    if (errorText->contains(QLatin1String("WebView2")))
        // Here the runtime is Qt WebEngine's, from the distribution's package.
        return {m.webview2NotInstalled(), m.webRuntimeInstallHint()};
    return {m.webViewInitFailedTitle(), m.webViewInitFailedBody(*errorText)};
}

// Every route but the system one counts as running as root and gets the title. A failed opening
// outranks the route in the note, since it is the latest thing the user tried. With a desktopUser
// route and no failure, the note names that user and the address stays hidden.
OutsideBrowser outsideBrowser(const BrowserRoute &route, bool openFailed) {
    const auto &m = appMessages();
    OutsideBrowser out;
    out.asRoot = route.kind != BrowserRoute::Kind::system;
    out.showAddress = openFailed || route.kind == BrowserRoute::Kind::none;
    if (out.asRoot)
        out.title = m.webViewAsRootTitle();
    if (openFailed)
        out.note = m.openInBrowserFailed();
    else if (route.kind == BrowserRoute::Kind::desktopUser)
        out.note = m.webViewAsRootOpensAsUser(route.userName);
    else if (route.kind == BrowserRoute::Kind::none)
        out.note = m.webViewAsRootNoUser();
    return out;
}

bool chatNavigationAllowed(const QUrl &url, const QString &chatHost, bool mainFrame) {
    const QString scheme = url.scheme().toLower();
    if (!mainFrame)
        return scheme == u"https" || scheme == u"about" || scheme == u"blob";
    // The host is parsed as an address so that a port in it is split off. A missing port counts as
    // 443 on both sides, so the same host with and without ":443" is treated as equal.
    const QUrl chat(QStringLiteral("https://") + chatHost);
    return scheme == u"https" && chat.isValid() && !chat.host().isEmpty() &&
           url.host().compare(chat.host(), Qt::CaseInsensitive) == 0 && url.port(443) == chat.port(443);
}

// Stricter than isOpenableLink: mailto is refused here, as is any scheme other than http and
// https.
bool externalOpenAllowed(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// ---- Official website ----

QString hostFamily(const QString &host) {
    const QString h = host.toLower();
    // An IP address is kept whole. Cut to its last two labels like a name, it would put unrelated
    // machines into one family.
    if (QHostAddress address; address.setAddress(h))
        return h;
    const QStringList labels = h.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() <= 2)
        return labels.join(QLatin1Char('.'));
    return labels.mid(labels.size() - 2).join(QLatin1Char('.'));
}

bool isWebSite(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

// Both addresses must be web addresses of the same host family, so a page on a subdomain of the
// site passes. A site given over http may be followed on either scheme.
bool websiteNavigationAllowed(const QUrl &url, const QUrl &site) {
    if (!isWebSite(url) || !isWebSite(site) || hostFamily(url.host()) != hostFamily(site.host()))
        return false;
    // An https site never drops to plain http.
    return site.scheme().toLower() != u"https" || url.scheme().toLower() == u"https";
}

// The login page's card words its failures in fixed Chinese, in every language.
QString standaloneWebsiteError(const QString &failure, const QString &networkText, bool switchHint) {
    // A missing address is tested first and wins if the failure holds both phrases. A failure with
    // neither phrase is taken as a network problem, and only then can the hint to switch networks
    // be added.
    if (failure.contains(QStringLiteral("官网地址未配置")))
        // not a catalogue text: the card's fixed wording
        return QStringLiteral("官网地址未配置，请联系管理员");
    if (!failure.contains(QStringLiteral("官网暂时无法访问")))
        // not a catalogue text: the card's fixed wording
        return switchHint ? networkText + QStringLiteral("\n建议切换网络（移动数据/其他WiFi）后重试")
                          : networkText;
    // not a catalogue text: the card's fixed wording
    return QStringLiteral("官网暂时无法访问，请稍后再试");
}

QString websiteAccessError(const QString &failure) {
    const auto &m = appMessages();
    // The order of the tests below decides between overlapping phrases: "网络连接超时" holds both the
    // timeout and the network words and is reported as a timeout because that test comes first.
    const auto has = [&failure](const char *word) { return failure.contains(QString::fromUtf8(word)); };
    if (has("官网地址未配置") || has("未配置"))
        return m.websiteUrlNotConfiguredContact();
    if (has("官网暂时无法访问") || has("不可用"))
        return m.websiteTemporarilyUnavailable();
    if (has("超时") || has("timeout"))
        return m.networkConnectionTimeout();
    if (has("网络连接") || has("network"))
        return m.networkConnectionFailed();
    return m.getWebsiteUrlFailed();
}

// ---- Customer-service button ----

std::optional<QPointF> keepServiceButtonInside(QPointF position, QSizeF area) {
    // A coordinate of exactly -1 on either axis means that there is no position to correct, so it
    // is not pulled to the margin.
    if (position.x() == -1 || position.y() == -1)
        return std::nullopt;
    // For example, with an extent of 400, a size of 60 and a margin of 10 the far limit is 330:
    // 390 becomes 330, 5 becomes 10 and 200 stays.
    const auto keep = [](double v, double extent) {
        if (v < serviceButtonMargin)
            return serviceButtonMargin;
        const double far = extent - serviceButtonSize - serviceButtonMargin;
        return v > far ? far : v;
    };
    const QPointF kept(keep(position.x(), area.width()), keep(position.y(), area.height()));
    // No value also means that the position is already right, so the caller has something to store
    // only when the button has to move.
    if (kept == position)
        return std::nullopt;
    return kept;
}

} // namespace kerravo::support
