#pragma once

// The panel's knowledge base: categories with their articles in the first
// language that has content, and one article by its id in the several answer
// shapes panels give.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <QDateTime>

#include <memory>

namespace kerravo {

struct KnowledgeArticle {
    qint64 id = 0;
    QString title;
    QString body;
    std::optional<QString> category;
    std::optional<QDateTime> updatedAt; // local time
    bool operator==(const KnowledgeArticle &) const = default;
    static KnowledgeArticle fromJson(const json &object);
};

struct KnowledgeCategory {
    QString name;
    QList<KnowledgeArticle> articles;
    bool operator==(const KnowledgeCategory &) const = default;
};

class KnowledgeService {
public:
    struct Options {
        PanelServiceEnv env;
        // The catalogue's locale ("zh_CN", "en", ...); empty: "zh_CN".
        std::function<QString()> locale;
    };

    explicit KnowledgeService(Options options);
    ~KnowledgeService();

    // The first language's categories that has content; an empty list when
    // none has, the last failure when no language answered.
    QCoro::Task<PanelResult<QList<KnowledgeCategory>>> fetchCategoriesWithFallback();
    // One language's categories, or the failure.
    QCoro::Task<PanelResult<QList<KnowledgeCategory>>> fetchCategories(QString language);
    // The article, or the failure (logged) with the panel's reason when it
    // gave one; an answer without the article is a failure too.
    QCoro::Task<PanelResult<KnowledgeArticle>> fetchArticle(qint64 id);

    static QStringList fallbackLanguages(const QString &language);
    // The languages tried, in order, for a catalogue locale.
    static QStringList languageOrder(const QString &locale);
    // Appends the entry's category when it holds articles, at most `room` of
    // them; false when an element read is not an object (which fails the
    // whole answer).
    static bool addCategoryEntry(QList<KnowledgeCategory> &categories, const QString &name, const json &value,
                                 std::size_t room = panelListCap);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
