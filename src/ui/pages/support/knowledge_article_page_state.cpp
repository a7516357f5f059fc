#include "ui/pages/support/knowledge_article_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <exception>

namespace kerravo {

KnowledgeArticlePageState::KnowledgeArticlePageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantMap KnowledgeArticlePageState::article() const {
    return support::articleMap(article_);
}

void KnowledgeArticlePageState::setArticle(const QVariantMap &article) {
    article_ = support::articleFromMap(article);
    publishChanges();
    emit articleChanged();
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
    loading_ = true;
    publishChanges();
    std::optional<KnowledgeArticle> loaded;
    try {
        if (services_.fetchArticle)
            loaded = co_await services_.fetchArticle(article_.id);
    } catch (const std::exception &) {
        // Logged by the service; the article stays as it was given.
    }
    if (!stillAlive(alive) || closed())
        co_return;
    if (loaded) {
        article_ = *loaded;
        emit articleChanged();
    }
    loading_ = false;
    publishChanges();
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
    if (services_.copyText)
        services_.copyText(article_.body);
    emit snack(appMessages().knowledgeCopied(), 2000);
}

void KnowledgeArticlePageState::shareArticle() {
    if (services_.shareText)
        services_.shareText(support::articleShareText(article_), article_.title);
}

QString KnowledgeArticlePageState::bodyHtml(const QColor &primary, bool dark) const {
    return support::sanitizeHtml(support::markdownToHtml(article_.body),
                                 support::articleStyles(primary, dark));
}

bool KnowledgeArticlePageState::openLink(const QString &link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!support::isOpenableLink(url) || !services_.openUrl)
        return false;
    return services_.openUrl(url);
}

} // namespace kerravo
