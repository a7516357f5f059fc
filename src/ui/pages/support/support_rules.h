#pragma once

// What the help pages decide, without a screen: the notices' texts and
// badges, the pop-up dialog's summary, the HTML a notice or an article is
// shown with (cleaned of everything that could run or load), the markdown of
// articles, the knowledge-base search, the ticket vocabulary and times, the
// support chat's address, the customer-service button's place and the website
// pages' texts and navigation checks.

#include "platform/linux/desktop_user_browser.h"
#include "services/panel/knowledge_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"

#include <QColor>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kerravo::support {

// ---- Notices ----

// The card's preview (line breaks kept) and the dialog's one-line summary of
// a notice's HTML content; character references stay as they are.
QString htmlToPreviewText(const QString &html);
QString htmlToSummaryText(const QString &html);
// The pop-up dialog's summary: the summary text, or the "View All" hint.
QString noticeDialogSummary(const QString &html);

// The "Important" badge: the title names it (in this language or in
// Chinese), or the notice is meant for the pop-up.
bool isImportantNotice(const Notice &notice);

// The age of a card: "Just now", "5 Minutes Ago", ... "1 Year Ago".
QString formatRelativeTime(const QDateTime &then, const QDateTime &now);
// The detail's date: the locale's medium date and its 24-hour time.
QString formatPublishedAt(const QDateTime &at, const QLocale &locale);
QDateTime noticeUpdatedDateTime(const Notice &notice);

// "#rrggbb" of a colour, for inline styles.
QString cssHexColor(const QColor &colour);

// CSS declarations for an element of rendered HTML ("a" -> "color: ..."),
// empty for none.
using ElementStyles = std::function<QString(const QString &tag)>;
ElementStyles noticeStyles(const QColor &primary, const QColor &muted);
ElementStyles articleStyles(const QColor &primary, bool dark);

// Panel HTML made safe for the rich-text renderer: only text elements stay,
// without their own attributes or styles; links keep an http, https or
// mailto address, images only an http or https one, which they load through
// the remote-image loader (RemoteImages::imageSource); scripts, styles,
// frames, objects, forms and comments go with their content. Each element
// then gets `styles` of its tag.
QString sanitizeHtml(const QString &html, const ElementStyles &styles = {});

// The most of a notice's or an article's markup that is shown: cleaning and
// drawing rich text grow faster than its length, and no notice of normal
// size comes near this.
inline constexpr qsizetype maxRichTextChars = 256 * 1024;

// What a notice's content or an article's body becomes on its page. Values
// only, so that it is made on a worker thread.
struct RichTextJob {
    QString markup;
    // An article's body (markdown, or HTML as it is); else HTML.
    bool markdown = false;
    ElementStyles styles;
    // The line that ends markup cut at maxRichTextChars (a catalogue text,
    // read on the caller's thread).
    QString cutLine;
};
// The markup cut to maxRichTextChars (never inside a tag), turned into HTML
// (markdownToHtml) and cleaned (sanitizeHtml), with the cut line after it
// when it was cut.
QString renderRichText(RichTextJob job);
// The same on the thread pool, off the window's thread.
QFuture<QString> renderRichTextAsync(RichTextJob job);

// ---- Knowledge base ----

// Markdown of an article as HTML; a body already in HTML is given back as it
// is. Text is escaped before the conversion; a link to an address with a
// scheme other than http, https or mailto keeps only its text.
QString markdownToHtml(const QString &body);
// The schemes an article link may open.
bool isOpenableLink(const QUrl &url);

// Articles whose title or body holds the text (letter case ignored), in the
// order of the categories; empty for an empty text.
QList<KnowledgeArticle> searchArticles(const QList<KnowledgeCategory> &categories, const QString &text);

// The article page's text size, held within 12 and 24.
inline constexpr double articleFontMin = 12;
inline constexpr double articleFontMax = 24;
inline constexpr double articleFontStart = 16;
double changedFontSize(double size, int step);

// "YYYY-MM-DD".
QString formatDateYmd(const QDateTime &at);

// The text of "share": title, a blank line, body.
QString articleShareText(const KnowledgeArticle &article);

// ---- Tickets ----

bool isTicketOpen(const Ticket &ticket);
// Texts and Theme roles ("success", "muted", "warning", "danger").
QString ticketStatusText(qint64 status);
QString ticketStatusRole(qint64 status);
QString ticketLevelText(qint64 level);
QString ticketLevelRole(qint64 level);
// A card's creation time "2025-03-07 09:05" and a message's "3/7 09:05",
// local time of Unix seconds.
QString ticketCreatedText(qint64 seconds);
QString ticketMessageTimeText(qint64 seconds);

// A new ticket's texts trimmed; the first missing one's message, or empty.
struct TicketDraft {
    QString subject;
    QString message;
    int level = 1;
};
QString ticketDraftError(const TicketDraft &draft);

// ---- Support chat ----

// The chat's language code for a catalogue locale ("zh_CN" -> "zh").
QString mapChatLocale(const QString &locale);
// https://<host>/chat/embed/?<query>, values form-encoded in order.
QUrl buildCrispEmbedUri(const QString &host, const QList<QPair<QString, QString>> &query);
// The chat address for a user's e-mail (may be empty) and the locale.
QUrl chatUrl(const QString &host, const QString &websiteId, const QString &email, const QString &locale);
// An address for the log: without its query, which names the user.
QString loggableUrl(const QUrl &url);

// Titles and messages of the chat's failure view.
struct ChatFailureTexts {
    QString title;
    QString message;
};
ChatFailureTexts chatFailureTexts(const std::optional<QString> &errorText);
// No chat id is configured: the page says what is missing, not the network.
ChatFailureTexts chatNotConfiguredTexts();

// What a page that shows a web page outside says and offers, given how the
// browser is reached and whether the last try to open it failed: as root it
// says why the page is not inside and whose browser opens it, or that none
// can and the address is to be copied; where the browser cannot be opened
// the address is shown to copy.
struct OutsideBrowser {
    bool asRoot = false;      // no page inside: the client runs as root
    bool showAddress = false; // the address is shown, with a copy button
    QString title;            // empty: the page's own
    QString note;             // empty: the page's own
    bool operator==(const OutsideBrowser &) const = default;
};
OutsideBrowser outsideBrowser(const BrowserRoute &route, bool openFailed);

// The chat view keeps its top-level page on the chat's host over https
// (`chatHost` may carry a port); frames inside it load over https only.
bool chatNavigationAllowed(const QUrl &url, const QString &chatHost, bool mainFrame);
// A window a page asks for goes to the system's browser only for an http or
// https address with a host.
bool externalOpenAllowed(const QUrl &url);

// ---- Official website ----

// The host family of an address: its last two labels ("www.example.com" and
// "shop.example.com" are one family); an address literal is its own family.
QString hostFamily(const QString &host);
// The website view keeps top-level navigation to web pages of the site's
// host family, and an https site to https pages.
bool websiteNavigationAllowed(const QUrl &url, const QUrl &site);
// The website address is shown in the view over http or https.
bool isWebSite(const QUrl &url);

// The error box of the standalone card (fixed Chinese texts) and of the
// website access page (catalogue texts), by the failure's message.
// `networkText` is the classified user text of the failure and `switchHint`
// whether the network hint follows it.
QString standaloneWebsiteError(const QString &failure, const QString &networkText, bool switchHint);
QString websiteAccessError(const QString &failure);

// ---- Customer-service button ----

inline constexpr double serviceButtonSize = 56;
inline constexpr double serviceButtonMargin = 10;

// A stored position of the button (-1: unset) kept inside an area of `area`
// after a resize: with both coordinates set, one below the margin goes up to
// it, one past the far edge (size - button - margin) comes back to it. None
// when nothing moves or a coordinate is unset.
std::optional<QPointF> keepServiceButtonInside(QPointF position, QSizeF area);

} // namespace kerravo::support
