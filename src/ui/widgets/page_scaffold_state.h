#pragma once

// The page scaffold's search mode and the back guards that keep a back
// request in search mode from leaving the page.
//
// Guards are counted per page: only the guards of the page on screen block
// the window's close request (`backBlockProvider` follows `blocking`), so a
// page left in search mode behind another one blocks nothing. While the
// page on screen is in search mode, closing the window does nothing.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class BackGuards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString visiblePage READ visiblePage WRITE setVisiblePage NOTIFY blockingChanged)
    Q_PROPERTY(bool blocking READ blocking NOTIFY blockingChanged)

public:
    // Not default-constructible, so QML takes the one instance through create().
    explicit BackGuards(QObject *parent) : QObject(parent) {}
    static BackGuards *instance();
    static BackGuards *create(QQmlEngine *, QJSEngine *) { return instance(); }

    QString visiblePage() const { return visiblePage_; }
    void setVisiblePage(const QString &page);
    // True while a guard of the visible page is active.
    bool blocking() const { return visiblePage_.isEmpty() ? false : counts_.value(visiblePage_) > 0; }

    Q_INVOKABLE void activate(const QString &page);
    Q_INVOKABLE void deactivate(const QString &page);
    int count(const QString &page) const { return counts_.value(page); }

    // A back request: when the visible page holds a guard, its pages are
    // asked to leave search mode and the request is consumed (true).
    Q_INVOKABLE bool handleBack();

signals:
    void blockingChanged();
    // The pages named here leave search mode.
    void leaveSearchRequested(const QString &page);

private:
    void changed(bool before);

    QHash<QString, int> counts_;
    QString visiblePage_;
};

class PageScaffoldState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The page this scaffold belongs to, for the guard count.
    Q_PROPERTY(QString page READ page WRITE setPage NOTIFY pageChanged)
    // Whether the page offers a search at all.
    Q_PROPERTY(bool searchable READ searchable WRITE setSearchable NOTIFY searchChanged)
    Q_PROPERTY(bool inSearchMode READ inSearchMode NOTIFY searchChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The removable keyword chips above the body.
    Q_PROPERTY(QStringList keywords READ keywords NOTIFY keywordsChanged)

public:
    explicit PageScaffoldState(QObject *parent = nullptr)
        : PageScaffoldState(BackGuards::instance(), parent) {}
    PageScaffoldState(BackGuards *guards, QObject *parent);
    ~PageScaffoldState() override;

    QString page() const { return page_; }
    void setPage(const QString &page);
    bool searchable() const { return searchable_; }
    // A page that hands in a search anew (or none) ends search mode.
    void setSearchable(bool searchable);
    bool inSearchMode() const { return searchable_ && query_.has_value(); }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString &text);

    // The search button.
    Q_INVOKABLE void enterSearch();
    // The back button and a back request.
    Q_INVOKABLE void exitSearch();
    // The close button: clears the text, or leaves search mode when empty.
    Q_INVOKABLE void onCloseSearch();

    QStringList keywords() const { return keywords_; }
    // A keyword already present is not added again.
    Q_INVOKABLE void addKeyword(const QString &keyword);
    Q_INVOKABLE void removeKeyword(const QString &keyword);

signals:
    void pageChanged();
    void searchChanged();
    void searchTextChanged();
    void keywordsChanged();
    // The page's search callback, with the text of the field.
    void search(const QString &text);

private:
    void clearSearchText();
    void setQuery(std::optional<QString> query);

    BackGuards *guards_;
    QString page_;
    bool searchable_ = false;
    std::optional<QString> query_;
    QString searchText_;
    QStringList keywords_;
};

} // namespace kerravo
