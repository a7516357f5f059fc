#include "ui/pages/support/announcements_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <exception>

namespace kerravo {

AnnouncementsPageState::AnnouncementsPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QString AnnouncementsPageState::errorText() const {
    return error_ ? appMessages().noticeLoadFailedWith(*error_) : QString();
}

QVariantList AnnouncementsPageState::notices() const {
    QVariantList list;
    const qint64 now = services_.clockRef().nowMs();
    for (const Notice &n : notices_)
        list << support::noticeMap(n, now);
    return list;
}

QString AnnouncementsPageState::detailHtml(int index, const QColor &primary, const QColor &muted) const {
    if (index < 0 || index >= notices_.size())
        return {};
    return support::sanitizeHtml(notices_.at(index).content, support::noticeStyles(primary, muted));
}

void AnnouncementsPageState::load(bool forceRefresh) {
    loadTask(forceRefresh);
}

QCoro::Task<> AnnouncementsPageState::loadTask(bool forceRefresh) {
    const AliveToken alive = aliveToken();
    if (!forceRefresh) {
        loading_ = true;
        error_.reset();
    } else {
        refreshing_ = true;
    }
    publishChanges();
    std::optional<NoticeList> result;
    std::optional<QString> failure;
    try {
        if (services_.fetchNotices)
            result = co_await services_.fetchNotices(forceRefresh);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!stillAlive(alive) || closed())
        co_return;
    refreshing_ = false;
    if (failure) {
        error_ = failure;
    } else {
        notices_ = result ? result->notices : QList<Notice>{};
        error_.reset();
    }
    loading_ = false;
    publishChanges();
}

void AnnouncementsPageState::menuSelected(const QString &value) {
    if (value == u"refresh")
        loadNotices();
    else if (value == u"clear_dismissed")
        clearDismissedTask();
}

QCoro::Task<> AnnouncementsPageState::clearDismissedTask() {
    const AliveToken alive = aliveToken();
    if (services_.clearDismissedNotices)
        co_await services_.clearDismissedNotices();
    if (!stillAlive(alive) || closed())
        co_return;
    emit snack(appMessages().noticeRecordCleared(), QStringLiteral("success"));
}

} // namespace kerravo
