#pragma once

// The signed-in user's notices: a 30-minute cache in the preferences store, no
// second request within 5 minutes of a good one, the cached notices when the
// panel cannot be reached (the failure when none are kept), and the one
// notice the dashboard pops up.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

struct Notice {
    qint64 id = 0;
    QString title;
    QString content;
    bool show = false;
    std::optional<QString> imgUrl;
    std::optional<QStringList> tags;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<qint64> sort;
    bool operator==(const Notice &) const = default;

    static Notice fromJson(const json &object);
    json toJson() const;
};

struct NoticeList {
    QList<Notice> notices;
    qint64 total = 0;
    bool operator==(const NoticeList &) const = default;
    static NoticeList fromJson(const json &object);
    // The panel's answer (or the cache) read whole: a list of the wrong
    // shape, or one notice with a required field missing or of the wrong
    // type, gives none and the reason in `error`.
    static std::optional<NoticeList> read(const json &object, QString *error);
};

// Ascending by sort; a notice without one counts as 999.
bool compareNoticesBySort(const Notice &a, const Notice &b);

class NoticeService {
public:
    static inline const QString cacheKey = QStringLiteral("cached_notices");
    static inline const QString fetchTimeKey = QStringLiteral("notice_last_fetch_time");
    // The last dismissed notice, {"id", "updated_at", "dismissed_at"} (what
    // older builds read), and every dismissed notice, a list of such records
    // (one per id, the latest `maxDismissed` kept).
    static inline const QString dismissedKey = QStringLiteral("last_dismissed_notice");
    static inline const QString dismissedListKey = QStringLiteral("dismissed_notices");
    static constexpr qsizetype maxDismissed = 200;
    static constexpr qint64 freshMs = 30LL * 60 * 1000;
    static constexpr qint64 throttleMs = 5LL * 60 * 1000;
    static constexpr Clock::Duration fetchLimit{15'000};
    // The most notices an answer (or the cache) is read for; a panel hands
    // out a few a page.
    static constexpr std::size_t maxNotices = 100;
    // The stored cache's bound, in characters of its text: notices that take
    // more than half of it are not kept (escaping can double the text), and a
    // stored one beyond it is dropped unread.
    static constexpr qsizetype maxCacheChars = 1024 * 1024;

    explicit NoticeService(PanelServiceEnv env);
    ~NoticeService();

    // The notices, or the failure with the panel's reason (or the timeout's
    // or the malformed answer's text) when no copy is kept.
    QCoro::Task<PanelResult<NoticeList>> fetchNotices(bool forceRefresh = false);
    // The notice to pop up, none when every one is hidden or dismissed; the
    // failure of the list.
    QCoro::Task<PanelResult<std::optional<Notice>>> findPopupNotice();
    bool isNoticeDismissed(const Notice &notice) const;
    // "Don't show again" in the notice dialog.
    void markNoticeDismissed(const Notice &notice);
    // Forgets the dismissal (the bell's long press).
    void clearDismissedNotices();

    std::optional<NoticeList> loadCachedNotices() const;
    std::optional<NoticeList> loadFreshCachedNotices() const;
    bool isRefreshThrottled() const;

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
