#pragma once

// The knowledge base: the categories of the first language with content,
// as groups of article titles, and a search over every article.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class KnowledgePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    // The panel's reason for a failed load, else the page's failure text.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(RowListModel *categories READ categoriesModel CONSTANT)
    Q_PROPERTY(RowListModel *searchResults READ searchResultsModel CONSTANT)

public:
    explicit KnowledgePageState(QObject *parent = nullptr);

    bool loading() const { return load_.loading; }
    bool hasError() const { return load_.error.has_value(); }
    QString errorText() const;
    bool isSearching() const { return isSearching_; }
    // {name, grouped, countText, expanded, articles: [article maps]}.
    // The category rows, as the list model serves them.
    QVariantList categories() const;
    RowListModel *categoriesModel() { return &categoriesModel_; }
    // {id, article: the article map} per result, as the list model serves them.
    QVariantList searchResults() const;
    RowListModel *searchResultsModel() { return &searchResultsModel_; }
    const QList<KnowledgeCategory> &categoryList() const { return load_.value; }
    const QList<KnowledgeArticle> &resultList() const { return results_; }

    Q_INVOKABLE void loadCategories();
    Q_INVOKABLE void searchChanged(const QString &text);
    Q_INVOKABLE void clearSearch() { searchChanged(QString()); }

    QCoro::Task<> loadTask();

signals:
    void loadingChanged();
    void hasErrorChanged();
    void errorTextChanged();
    void isSearchingChanged();

protected:
    void onSetUp() override { loadCategories(); }

private:
    SupportServices services_;
    PageLoad<QList<KnowledgeCategory>> load_;
    QList<KnowledgeArticle> results_;
    bool isSearching_ = false;
    RowListModel categoriesModel_{{"name", "grouped", "countText", "expanded", "articles"},
                                  QStringLiteral("name"),
                                  [this] { return categories(); },
                                  this};
    RowListModel searchResultsModel_{
        {"article"}, QStringLiteral("id"), [this] { return searchResults(); }, this};
};

} // namespace kerravo
