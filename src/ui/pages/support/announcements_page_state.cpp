/*
 * Drives the announcements page: a load fills one shared record, from which the rows, the error
 * text and the loading flag are read, while the notice detail is rendered apart from it. Loads for
 * set-up, the menu and pull to refresh go through one coroutine and differ only in the force flag.
 * Each member coroutine takes an alive token before its first wait and checks it before touching
 * members again, since the page may be gone by then.
 */
#include "ui/pages/support/announcements_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_values.h"

#include <QCoro/QCoroFuture>

#include <exception>

namespace kerravo {

namespace {

// The notices of the panel's answer; its failure raised.
QCoro::Task<QList<Notice>> noticesOf(std::function<QCoro::Task<PanelResult<NoticeList>>(bool)> fetch,
                                     bool forceRefresh) {
    // Captured by value, so the call owns the hook and the flag however long it runs.
    std::function<QCoro::Task<PanelResult<NoticeList>>()> call = [fetch, forceRefresh] {
        return fetch(forceRefresh);
    };
    const NoticeList list = co_await panelLoad(std::move(call));
    QList<Notice> notices = list.notices;
    co_return notices;
}

} // namespace

AnnouncementsPageState::AnnouncementsPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SupportServices>::current()) {}

QString AnnouncementsPageState::errorText() const {
    // No error gives an empty text; an error without a reason gives the general message, one with
    // a reason includes it.
    if (!load_.error)
        return {};
    return load_.error->isEmpty() ? appMessages().noticeLoadFailed()
                                  : appMessages().noticeLoadFailedWith(*load_.error);
}

QVariantList AnnouncementsPageState::notices() const {
    QVariantList list;
    // Read once, so the ages of all rows are measured from the same instant.
    const qint64 now = services_.clockRef().nowMs();
    for (const Notice &n : load_.value)
        list << support::noticeMap(n, now);
    return list;
}

void AnnouncementsPageState::openDetail(int index, const QColor &primary, const QColor &muted) {
    openDetailTask(index, primary, muted);
}

QCoro::Task<> AnnouncementsPageState::openDetailTask(int index, QColor primary, QColor muted) {
    const AliveToken alive = aliveToken();
    // Numbers the openings: if notice A gets 1 and B then gets 2, A's late HTML finds 1 != 2 and
    // is dropped.
    const int serial = ++detailSerial_;
    detailHtml_.clear();
    detailReady_ = false;
    publishChanges();
    // An index outside the list still clears the detail and outdates a render under way.
    if (index < 0 || index >= load_.value.size())
        co_return;
    support::RichTextJob job{load_.value.at(index).content, false, support::noticeStyles(primary, muted),
                             appMessages().noticeContentCut()};
    const QString html = co_await support::renderRichTextAsync(std::move(job));
    if (!stillAlive(alive) || serial != detailSerial_)
        co_return;
    detailHtml_ = html;
    detailReady_ = true;
    publishChanges();
}

void AnnouncementsPageState::load(bool forceRefresh) {
    loadTask(forceRefresh);
}

QCoro::Task<> AnnouncementsPageState::loadTask(bool forceRefresh) {
    const AliveToken alive = aliveToken();
    // A pull to refresh keeps the list and its loading view as they are.
    if (forceRefresh) {
        refreshing_ = true;
        publishChanges();
    }
    std::function<QCoro::Task<QList<Notice>>()> fetch = [fetchNotices = services_.fetchNotices,
                                                         forceRefresh] {
        return noticesOf(fetchNotices, forceRefresh);
    };
    std::function<void()> publishLoad = [this] {
        // The `notices` property is constant and has no change signal, so new rows reach the view
        // through the model.
        noticesModel_.refresh();
        publishChanges();
    };
    co_await runPageLoad(this, &load_, fetch, publishLoad, forceRefresh);
    // The token is tested first because `closed()` itself needs a living page.
    if (!stillAlive(alive) || closed())
        co_return;
    refreshing_ = false;
    load_.loading = false;
    publishChanges();
}

void AnnouncementsPageState::menuSelected(const QString &value) {
    // An ordinary load, not the forced one of pull to refresh; an unknown value does nothing.
    if (value == u"refresh")
        loadNotices();
    else if (value == u"clear_dismissed")
        clearDismissedTask();
}

QCoro::Task<> AnnouncementsPageState::clearDismissedTask() {
    const AliveToken alive = aliveToken();
    co_await services_.clearDismissedNotices();
    if (!stillAlive(alive) || closed())
        co_return;
    postSnack(Snack::of(QStringLiteral("success"), appMessages().noticeRecordCleared(), 4000));
}

} // namespace kerravo
