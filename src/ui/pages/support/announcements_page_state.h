#pragma once

// The announcements page: every notice of the last fetch as a card, the
// menu's refresh and reset of dismissed notices, and the detail's HTML.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QColor>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class AnnouncementsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(RowListModel *notices READ noticesModel CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString detailHtml READ detailHtml NOTIFY detailHtmlChanged)
    Q_PROPERTY(bool detailReady READ detailReady NOTIFY detailReadyChanged)

public:
    explicit AnnouncementsPageState(QObject *parent = nullptr);

    bool loading() const { return load_.loading; }
    bool hasError() const { return load_.error.has_value(); }
    // "Failed to load announcements: <failure>".
    QString errorText() const;
    // The cards' rows, as the list model serves them.
    QVariantList notices() const;
    RowListModel *noticesModel() { return &noticesModel_; }
    bool refreshing() const { return refreshing_; }
    const QList<Notice> &noticeList() const { return load_.value; }

    Q_INVOKABLE void loadNotices() { load(false); }
    // Pull to refresh: asks the panel past its throttle; the list stays.
    Q_INVOKABLE void refreshNotices() { load(true); }
    // "refresh" or "clear_dismissed".
    Q_INVOKABLE void menuSelected(const QString &value);
    // Opens a notice's detail: its content is made safe HTML with the
    // detail's element styles on a worker (renderRichTextAsync), and shown
    // (detailHtml, detailReady) when it is ready; opening another drops it.
    Q_INVOKABLE void openDetail(int index, const QColor &primary, const QColor &muted);
    const QString &detailHtml() const { return detailHtml_; }
    bool detailReady() const { return detailReady_; }
    QCoro::Task<> openDetailTask(int index, QColor primary, QColor muted);

    QCoro::Task<> loadTask(bool forceRefresh);
    QCoro::Task<> clearDismissedTask();

signals:
    void loadingChanged();
    void hasErrorChanged();
    void errorTextChanged();
    void refreshingChanged();
    void detailHtmlChanged();
    void detailReadyChanged();

protected:
    void onSetUp() override { loadNotices(); }

private:
    void load(bool forceRefresh);

    SupportServices services_;
    PageLoad<QList<Notice>> load_;
    RowListModel noticesModel_{{"title", "preview", "important", "hasImage", "imgUrl", "age"},
                               QStringLiteral("id"),
                               [this] { return notices(); },
                               this};
    bool refreshing_ = false;
    QString detailHtml_;
    bool detailReady_ = false;
    int detailSerial_ = 0;
};

} // namespace kerravo
