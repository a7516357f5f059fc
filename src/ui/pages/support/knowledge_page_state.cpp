/*
 * Loads the knowledge base's categories and serves them, and the results of a search over them, as
 * rows for two list models. The models get their rows by calling categories() and searchResults(),
 * so load_ and results_ must be changed before the models are refreshed. A search runs on the
 * categories already loaded and asks the panel for nothing.
 */
#include "ui/pages/support/knowledge_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

namespace kerravo {

KnowledgePageState::KnowledgePageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QVariantList KnowledgePageState::categories() const {
    QVariantList list;
    bool first = true;
    for (const KnowledgeCategory &c : load_.value) {
        QVariantList articles;
        for (const KnowledgeArticle &a : c.articles)
            articles << support::articleMap(a);
        // The first category starts open and the rest closed. A category without a name is marked
        // as not grouped, so the page can tell it from a titled one.
        list << QVariantMap{
            {QStringLiteral("name"), c.name},
            {QStringLiteral("grouped"), !c.name.isEmpty()},
            {QStringLiteral("countText"), appMessages().knowledgeArticleCount(qint64(c.articles.size()))},
            {QStringLiteral("expanded"), first},
            {QStringLiteral("articles"), articles}};
        first = false;
    }
    return list;
}

QVariantList KnowledgePageState::searchResults() const {
    QVariantList list;
    for (const KnowledgeArticle &a : results_)
        list << QVariantMap{{QStringLiteral("id"), a.id},
                            {QStringLiteral("article"), support::articleMap(a)}};
    return list;
}

QString KnowledgePageState::errorText() const {
    return load_.errorOr(appMessages().knowledgeLoadFailed());
}

void KnowledgePageState::loadCategories() {
    loadTask();
}

QCoro::Task<> KnowledgePageState::loadTask() {
    std::function<QCoro::Task<QList<KnowledgeCategory>>()> fetch = [fetchCategories =
                                                                        services_.fetchCategories] {
        return panelLoad<QList<KnowledgeCategory>>(fetchCategories);
    };
    return runPageLoad(this, &load_, fetch, [this] {
        categoriesModel_.refresh();
        publishChanges();
    });
}

void KnowledgePageState::searchChanged(const QString &text) {
    // Empty text ends the search: the flag goes false and searchArticles returns an empty list,
    // which also clears the old results. clearSearch relies on this.
    isSearching_ = !text.isEmpty();
    results_ = support::searchArticles(load_.value, text);
    searchResultsModel_.refresh();
    publishChanges();
}

} // namespace kerravo
