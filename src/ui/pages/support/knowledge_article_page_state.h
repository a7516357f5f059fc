#pragma once

// One knowledge-base article: loaded in full when it came without a body,
// its markdown shown as safe HTML at a text size of the reader's choice, and
// copied or shared.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"

#include <QColor>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class KnowledgeArticlePageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // Set by the page before set-up.
    Q_PROPERTY(QVariantMap article READ article WRITE setArticle NOTIFY articleChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double titleSize READ titleSize NOTIFY titleSizeChanged)
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY updatedTextChanged)
    Q_PROPERTY(bool hasBody READ hasBody NOTIFY hasBodyChanged)
    // The body as safe HTML in the colours styleBody named, made on a worker;
    // empty until it is ready.
    Q_PROPERTY(QString bodyHtml READ bodyHtml NOTIFY bodyHtmlChanged)

public:
    explicit KnowledgeArticlePageState(QObject *parent = nullptr);

    QVariantMap article() const;
    void setArticle(const QVariantMap &article);
    const KnowledgeArticle &articleRecord() const { return article_; }
    bool loading() const { return load_.loading; }
    double fontSize() const { return fontSize_; }
    double titleSize() const { return fontSize_ + 4; }
    // "Updated: 2025-03-07", empty without a date.
    QString updatedText() const;
    bool hasBody() const { return !article_.body.isEmpty(); }

    Q_INVOKABLE void changeFontSize(int step);
    // "copy" or "share".
    Q_INVOKABLE void menuSelected(const QString &value);
    Q_INVOKABLE void copyContent();
    Q_INVOKABLE void shareArticle();
    // The colours of the body's element styles (the page binds them to the
    // theme): the body is cleaned anew in them off the window's thread; true.
    Q_INVOKABLE bool styleBody(const QColor &primary, bool dark);
    const QString &bodyHtml() const { return bodyHtml_; }
    QCoro::Task<> renderBodyTask();
    // A tapped link: opened outside only for http, https and mailto.
    Q_INVOKABLE bool openLink(const QString &link);

    QCoro::Task<> loadArticleTask();

signals:
    void articleChanged();
    void loadingChanged();
    void fontSizeChanged();
    void titleSizeChanged();
    void updatedTextChanged();
    void hasBodyChanged();
    void bodyHtmlChanged();

protected:
    void onSetUp() override;

private:
    SupportServices services_;
    KnowledgeArticle article_;
    // The fetched article; one given whole loads nothing.
    PageLoad<std::optional<KnowledgeArticle>> load_{{}, false, {}};
    double fontSize_ = 16;
    std::optional<std::pair<QColor, bool>> bodyStyle_;
    QString bodyHtml_;
    int bodySerial_ = 0;
};

} // namespace kerravo
