/*
 * Keeps one article for its page: takes it as a map, fetches the full record at set-up when the
 * body is empty, and has the body turned into HTML on a worker. A new article, a finished fetch
 * and a change of colours each start a render, and nothing is rendered until styleBody has
 * supplied colours. After each wait the coroutines check their alive token before they touch a
 * member.
 */
#include "ui/pages/support/knowledge_article_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <QCoro/QCoroFuture>

#include <exception>
#include <utility>

namespace kerravo {

namespace {

// The article of the panel's answer; its failure raised.
QCoro::Task<std::optional<KnowledgeArticle>>
articleOf(std::function<QCoro::Task<PanelResult<KnowledgeArticle>>(qint64)> fetch, qint64 id) {
    std::function<QCoro::Task<PanelResult<KnowledgeArticle>>()> call = [fetch, id] { return fetch(id); };
    KnowledgeArticle article = co_await panelLoad(std::move(call));
    co_return std::optional<KnowledgeArticle>(std::move(article));
}

} // namespace

KnowledgeArticlePageState::KnowledgeArticlePageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantMap KnowledgeArticlePageState::article() const {
    return support::articleMap(article_);
}

void KnowledgeArticlePageState::setArticle(const QVariantMap &article) {
    article_ = support::articleFromMap(article);
    publishChanges();
    emit articleChanged();
    renderBodyTask();
}

QString KnowledgeArticlePageState::updatedText() const {
    if (!article_.updatedAt)
        return {};
    return appMessages().knowledgeUpdatedAtLine(support::formatDateYmd(*article_.updatedAt));
}

void KnowledgeArticlePageState::onSetUp() {
    if (article_.body.isEmpty())
        loadArticleTask();
    publishChanges();
}

QCoro::Task<> KnowledgeArticlePageState::loadArticleTask() {
    const AliveToken alive = aliveToken();
    // The fetch function and the id are copied into the closure, so the request does not depend on
    // article_ staying the same while it waits.
    std::function<QCoro::Task<std::optional<KnowledgeArticle>>()> fetch =
        [fetchArticle = services_.fetchArticle, id = article_.id] { return articleOf(fetchArticle, id); };
    // A failure is logged by the service and said; the article stays as it
    // was given.
    std::function<void()> publishLoad = [this] { publishChanges(); };
    co_await runPageLoad(this, &load_, fetch, publishLoad);
    // The page may have gone or closed during the wait, and load_ belongs to it, so this check
    // comes before load_ is read.
    if (!stillAlive(alive) || closed())
        co_return;
    if (load_.error)
        postSnack(
            Snack::of(QStringLiteral("error"), load_.errorOr(appMessages().knowledgeLoadFailed()), 4000));
    if (load_.value) {
        // The value is moved out and load_.value left empty, so the full article is held once, in
        // article_.
        article_ = *std::exchange(load_.value, std::nullopt);
        emit articleChanged();
        publishChanges();
        renderBodyTask();
    }
}

void KnowledgeArticlePageState::changeFontSize(int step) {
    fontSize_ = support::changedFontSize(fontSize_, step);
    publishChanges();
}

void KnowledgeArticlePageState::menuSelected(const QString &value) {
    if (value == u"copy")
        copyContent();
    else if (value == u"share")
        shareArticle();
}

void KnowledgeArticlePageState::copyContent() {
    services_.copyText(article_.body);
    postSnack(Snack::of({}, appMessages().knowledgeCopied(), 2000));
}

void KnowledgeArticlePageState::shareArticle() {
    services_.shareText(support::articleShareText(article_), article_.title);
}

bool KnowledgeArticlePageState::styleBody(const QColor &primary, bool dark) {
    // An unset style differs from every pair, so the first call renders; later calls with the same
    // colours cost nothing.
    if (bodyStyle_ != std::pair(primary, dark)) {
        bodyStyle_ = std::pair(primary, dark);
        renderBodyTask();
    }
    return true;
}

QCoro::Task<> KnowledgeArticlePageState::renderBodyTask() {
    if (!bodyStyle_)
        co_return;
    const AliveToken alive = aliveToken();
    // Each render takes the next number. If render 2 starts while render 1 is working, bodySerial_
    // is 2 when render 1 returns, so its outdated HTML is dropped whichever finishes first.
    const int serial = ++bodySerial_;
    support::RichTextJob job{article_.body, true,
                             support::articleStyles(bodyStyle_->first, bodyStyle_->second),
                             appMessages().noticeContentCut()};
    const QString html = co_await support::renderRichTextAsync(std::move(job));
    if (!stillAlive(alive) || serial != bodySerial_)
        co_return;
    bodyHtml_ = html;
    publishChanges();
}

bool KnowledgeArticlePageState::openLink(const QString &link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!support::isOpenableLink(url))
        return false;
    return services_.openUrl(url);
}

} // namespace kerravo
