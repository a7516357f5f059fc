#pragma once

// The announcements page: every notice of the last fetch as a card, the
// menu's refresh and reset of dismissed notices, and the detail's HTML.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_state.h"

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
    Q_PROPERTY(QVariantList notices READ notices NOTIFY noticesChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit AnnouncementsPageState(QObject *parent = nullptr);

    bool loading() const { return loading_; }
    bool hasError() const { return error_.has_value(); }
    // "Failed to load announcements: <failure>".
    QString errorText() const;
    QVariantList notices() const;
    bool refreshing() const { return refreshing_; }
    const QList<Notice> &noticeList() const { return notices_; }

    Q_INVOKABLE void loadNotices() { load(false); }
    // Pull to refresh: asks the panel past its throttle; the list stays.
    Q_INVOKABLE void refreshNotices() { load(true); }
    // "refresh" or "clear_dismissed".
    Q_INVOKABLE void menuSelected(const QString &value);
    // The notice's content as safe HTML with the detail's element styles.
    Q_INVOKABLE QString detailHtml(int index, const QColor &primary, const QColor &muted) const;

    QCoro::Task<> loadTask(bool forceRefresh);
    QCoro::Task<> clearDismissedTask();

signals:
    void loadingChanged();
    void hasErrorChanged();
    void errorTextChanged();
    void noticesChanged();
    void refreshingChanged();
    // kind: "success" or "error".
    void snack(const QString &text, const QString &kind);

protected:
    void onSetUp() override { loadNotices(); }

private:
    void load(bool forceRefresh);

    SupportServices services_;
    QList<Notice> notices_;
    bool loading_ = true;
    bool refreshing_ = false;
    std::optional<QString> error_;
};

} // namespace kerravo
