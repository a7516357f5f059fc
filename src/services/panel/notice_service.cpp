/*
 * Loads the panel's notice list, keeps a JSON copy in the preferences store and picks the one
 * notice to pop up. fetchNotices answers from the stored copy while that is fresh or the throttle
 * holds, otherwise asks the panel, checks the answer with NoticeList::read, stores it and returns
 * it; after most failures it falls back to the stored copy. findPopupNotice builds on that list
 * and leaves out what the dismissal records cover, which markNoticeDismissed writes and
 * clearDismissedNotices removes. The cached text has the same "data" and "total" shape as the
 * panel's answer, so NoticeList::fromJson reads both. The store may be null: then nothing is
 * cached, throttled or dismissed, and the calls still work.
 */
#include "services/panel/notice_service.h"
#include "runtime/log.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "state/preferences_store.h"

#include <algorithm>

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}

// A float such as 5.0 or a text such as "5" is not a JSON integer and gives the fallback, just
// like a missing key.
qint64 intOr(const json &object, const char *key, qint64 fallback) {
    const json *v = member(object, key);
    return v && v->is_number_integer() ? v->get<qint64>() : fallback;
}

// Missing, null and non-text values all become the empty text, so a caller cannot tell them apart
// here; noticeProblem does that check beforehand for the panel's answer.
QString textOr(const json &object, const char *key) {
    const json *v = member(object, key);
    return v && v->is_string() ? jsonText(*v) : QString();
}
} // namespace

// The lenient reader: a field that is missing or of the wrong type keeps its default and nothing
// is reported. A panel answer has passed NoticeList::read before it gets here, while the stored
// cache comes straight in.
Notice Notice::fromJson(const json &object) {
    Notice n;
    n.id = intOr(object, "id", 0);
    n.title = textOr(object, "title");
    n.content = textOr(object, "content");
    // Accepts a boolean or a number equal to 1, so true, 1 and 1.0 show the notice; 0, 2, null and
    // the text "1" hide it.
    if (const json *show = member(object, "show"))
        n.show = show->is_boolean() ? show->get<bool>() : (show->is_number() && show->get<double>() == 1);
    // A null stays unset, which is also how toJson writes an unset image, so the value survives
    // the trip through the cache.
    if (const json *img = member(object, "img_url"); img && img->is_string())
        n.imgUrl = jsonText(*img);
    // Without an array the tags stay unset instead of becoming an empty list. findPopupNotice
    // treats both as untagged, but equality and toJson keep them apart (null against []).
    if (const json *tags = member(object, "tags"); tags && tags->is_array()) {
        QStringList list;
        for (const json &t : *tags)
            list << jsonText(t);
        n.tags = list;
    }
    n.createdAt = intOr(object, "created_at", 0);
    n.updatedAt = intOr(object, "updated_at", 0);
    // Left unset rather than set to 0, because 0 would sort the notice to the front while an unset
    // one counts as 999.
    if (const json *sort = member(object, "sort"); sort && sort->is_number_integer())
        n.sort = sort->get<qint64>();
    return n;
}

// Writes the keys that fromJson reads, with null for each unset optional. A key renamed on one
// side alone would silently lose that field from the cache, since fromJson falls back to defaults.
json Notice::toJson() const {
    return json{{"id", id},
                {"title", toStd(title)},
                {"content", toStd(content)},
                {"show", show},
                {"img_url", imgUrl ? json(toStd(*imgUrl)) : json()},
                {"tags", tags ? json(*tags) : json()},
                {"created_at", createdAt},
                {"updated_at", updatedAt},
                {"sort", sort ? json(*sort) : json()}};
}

// Reads the panel's answer and the stored cache alike. Entries that are not objects are dropped
// here without failing the list; a missing or non-array "data" gives an empty list.
NoticeList NoticeList::fromJson(const json &object) {
    NoticeList list;
    if (const json *data = member(object, "data"); data && data->is_array()) {
        const std::size_t count =
            entriesToRead(*data, NoticeService::maxNotices, QStringLiteral("[NOTICE] 公告列表"));
        for (std::size_t i = 0; i < count; ++i)
            if ((*data)[i].is_object())
                list.notices << Notice::fromJson((*data)[i]);
    }
    // Read after the entries because the fallback counts the notices kept: with no "total" and
    // five entries, one of them not an object, the total is 4. A "total" that was sent is taken as
    // it is and may be larger than the number of notices held.
    const json *total = member(object, "total");
    list.total = total && total->is_number_integer() ? total->get<qint64>() : list.notices.size();
    return list;
}

namespace {
// What is wrong with one notice of a list, empty when nothing is.
QString noticeProblem(const json &n) {
    // fromJson would skip such an entry quietly; in the strict reading it fails the whole list.
    if (!n.is_object())
        return QStringLiteral("a notice is not an object");
    // fromJson would turn a missing integer into 0, and "id" and "updated_at" decide whether a
    // dismissal record matches, so a made-up 0 could match or miss the wrong notice.
    for (const char *key : {"id", "created_at", "updated_at"}) {
        const json *v = member(n, key);
        if (!v || !v->is_number_integer())
            return QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key));
    }
    for (const char *key : {"title", "content"}) {
        const json *v = member(n, key);
        if (!v || !v->is_string())
            return QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
    }
    // For the optional fields null means the same as absent and passes. "show" and "tags" are not
    // checked at all: fromJson reads odd values there as hidden or untagged.
    if (const json *v = member(n, "img_url"); v && !v->is_null() && !v->is_string())
        return QStringLiteral("\"img_url\" is not a text");
    if (const json *v = member(n, "sort"); v && !v->is_null() && !v->is_number_integer())
        return QStringLiteral("\"sort\" is not an integer");
    return {};
}
} // namespace

// The strict gate in front of fromJson: it checks shapes, stops at the first problem and then
// hands the same object to the lenient reader. A missing or null "data" is accepted, so {"data":
// null} gives an empty list with total 0, not a failure.
std::optional<NoticeList> NoticeList::read(const json &object, QString *error) {
    // Writes the reason only when a pointer was given, and only on failure; on success *error
    // keeps what the caller had in it.
    const auto fail = [error](const QString &why) -> std::optional<NoticeList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const json *data = member(object, "data");
    if (data && !data->is_null() && !data->is_array())
        return fail(QStringLiteral("\"data\" is not a list"));
    if (const json *total = member(object, "total");
        total && !total->is_null() && !total->is_number_integer())
        return fail(QStringLiteral("\"total\" is not an integer"));
    if (data && data->is_array()) {
        // The checks cover the first 100 entries, so a malformed entry at index 100 or later does
        // not fail the list.
        const std::size_t count = std::min<std::size_t>(data->size(), NoticeService::maxNotices);
        for (std::size_t i = 0; i < count; ++i)
            if (const QString problem = noticeProblem((*data)[i]); !problem.isEmpty())
                return fail(problem);
    }
    return fromJson(object);
}

// Sorts of 5, unset and 1 come out as 1, 5, unset, and a notice with sort 1000 lands behind the
// unset one. Equal values compare false both ways, which std::stable_sort needs in order to keep
// the panel's order among them.
bool compareNoticesBySort(const Notice &a, const Notice &b) {
    return a.sort.value_or(999) < b.sort.value_or(999);
}

// Held by shared_ptr so that a running coroutine can take its own reference and finish even if the
// service is destroyed while it is suspended.
struct NoticeService::State {
    PanelServiceEnv env;
    std::unique_ptr<PanelClient> client;
    Clock &clock() const { return env.clockRef(); }
    PreferencesStore *prefs() const { return env.preferences; }
    std::optional<NoticeList> loadCached(bool freshOnly) const;
    bool throttled() const;
    bool dismissed(const Notice &notice) const;
};

NoticeService::NoticeService(PanelServiceEnv env) : d_(std::make_shared<State>()) {
    // The env has to be stored before the client is built, because clientOptions() is called on
    // the stored copy.
    d_->env = std::move(env);
    d_->client = std::make_unique<PanelClient>(d_->env.clientOptions());
}

NoticeService::~NoticeService() = default;

// Turns the stored text into a list, or into none when there is no store, no text, an oversized
// text or one that is no JSON object. With freshOnly the age is checked as well; without it a copy
// of any age is returned.
std::optional<NoticeList> NoticeService::State::loadCached(bool freshOnly) const {
    const std::optional<QString> text = prefs() ? prefs()->getString(cacheKey) : std::nullopt;
    if (!text)
        return std::nullopt;
    // One kept before the cache had a bound is not read back.
    if (text->size() > maxCacheChars) {
        log(QStringLiteral("[NOTICE] 缓存公告过大 (%1 字符)，已丢弃").arg(text->size()));
        // The fetch time stays behind, so the throttle can still hold with no copy to show.
        // fetchNotices allows for that by going on to the panel.
        prefs()->remove(cacheKey);
        return std::nullopt;
    }
    // The last argument turns parse exceptions off: broken text yields a discarded value, which is
    // no object and ends in the branch below.
    const json decoded = json::parse(text->toStdString(), nullptr, false);
    if (!decoded.is_object()) {
        log(QStringLiteral("[NOTICE] 读取缓存公告失败: FormatException"));
        return std::nullopt;
    }
    if (freshOnly) {
        // A time later than now (a clock set back) counts as fresh.
        const json *at = member(decoded, "cached_at");
        // The age must be under 1,800,000 ms: a copy aged 1,799,999 ms is still fresh, one aged
        // exactly 1,800,000 ms is not. Without an integer "cached_at" the copy counts as stale.
        if (!at || !at->is_number_integer() || clock().nowMs() - at->get<qint64>() >= freshMs)
            return std::nullopt;
    }
    return NoticeList::fromJson(decoded);
}

// No stored time means no throttle. The time is written only after a good answer that was small
// enough to cache, so a failed request does not hold the next one back.
bool NoticeService::State::throttled() const {
    const std::optional<qint64> last = prefs() ? prefs()->getInt(fetchTimeKey) : std::nullopt;
    return last && clock().nowMs() - *last < throttleMs;
}

// Ignores age, so the list may be much older than the freshness limit.
std::optional<NoticeList> NoticeService::loadCachedNotices() const {
    return d_->loadCached(false);
}

std::optional<NoticeList> NoticeService::loadFreshCachedNotices() const {
    return d_->loadCached(true);
}

bool NoticeService::isRefreshThrottled() const {
    return d_->throttled();
}

bool NoticeService::isNoticeDismissed(const Notice &notice) const {
    return d_->dismissed(notice);
}

QCoro::Task<PanelResult<NoticeList>> NoticeService::fetchNotices(bool forceRefresh) {
    // Keeps State alive across the suspensions below; after the first co_await the code must go
    // through d and not through this, which may be gone by then.
    std::shared_ptr<State> d = d_;
    // A forced refresh skips both cache looks but can still end at the stored copy if the panel
    // fails. The fresh look normally covers the throttle, as both times are written together and 5
    // minutes lie within 30. The second look matters when the copy has no usable "cached_at", or
    // when its write failed while that of the fetch time succeeded.
    if (!forceRefresh) {
        if (std::optional<NoticeList> fresh = d->loadCached(true)) {
            log(QStringLiteral("[NOTICE] 使用缓存的公告数据"));
            co_return std::move(*fresh);
        }
        // Within the throttle the cache answers; without one the panel does.
        if (d->throttled())
            if (std::optional<NoticeList> cached = d->loadCached(false)) {
                log(QStringLiteral("[NOTICE] 刷新过于频繁，使用缓存"));
                co_return std::move(*cached);
            }
    }
    // The token is asked for only once the cache has not answered. Without one the refusal carries
    // no text and the stored copy is not used as a fallback.
    std::optional<QString> token;
    if (d->env.token)
        token = co_await d->env.token();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[NOTICE] 用户未登录，无法获取公告"));
        co_return PanelRefusal{};
    }
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/notice/fetch");
    // The address is only for the log line; the request itself carries the path.
    const QString address = co_await panelCallAddress(d->env.address, call.path, d->env.clock, fetchLimit);
    log(QStringLiteral("[NOTICE] 获取公告列表: ") + address);
    call.extraHeaders = {{"Authorization", token->toUtf8()}};
    std::optional<HttpResult> result =
        co_await withTimeLimit(d->client->send(std::move(call)), d->clock(), fetchLimit);
    // What went wrong: for the log, and what the page says (the panel's
    // reason or the failure's user text; empty: the page's own).
    QString error;
    PanelRefusal refusal;
    // The checks go from the outside in, each relying on the one before: no result means the time
    // limit passed, error() is read only when the result is not ok, and the body only after a 200
    // that has one. All failures except the HTTP refusal leave the chain and reach the fallback at
    // the end.
    if (!result) {
        error = appMessages().noticeLoadTimeout();
        refusal.text = error;
    } else if (!result->isOk()) {
        error = result->error().toString();
        refusal = refusalOf(*result);
    } else if (result->response().status != 200 || !result->response().hasBody()) {
        // The panel refused (a token it no longer takes): no kept copy.
        log(QStringLiteral("[NOTICE] 获取公告失败: HTTP %1").arg(result->response().status));
        co_return refusalOf(*result);
    } else if (!result->response().data.is_object()) {
        error = appMessages().noticeDataMalformed();
        refusal.text = error;
    } else if (std::optional<NoticeList> read = NoticeList::read(result->response().data, &error); !read) {
        // NoticeList::read put its reason into error; the general text goes in front of it, and
        // the combined line serves both the log and the user.
        error = appMessages().noticeDataMalformed() + QStringLiteral(": ") + error;
        refusal.text = error;
    } else {
        NoticeList list = std::move(*read);
        if (PreferencesStore *prefs = d->prefs()) {
            json notices = json::array();
            // Adds up the UTF-8 bytes of each serialized notice, a count no smaller than the same
            // text's length in QString characters. The limit is 524,288: notices of 500,000 bytes
            // are stored, notices of 600,000 are not.
            qsizetype size = 0;
            for (const Notice &n : list.notices) {
                notices.push_back(n.toJson());
                size += qsizetype(notices.back().dump().size());
            }
            if (size > maxCacheChars / 2) {
                // Too large to keep: nothing is cached (an older cache goes
                // too, and no fetch time holds the next look back), so each
                // look asks the panel again and shows what it answers.
                log(QStringLiteral("[NOTICE] 公告过大 (%1 字节)，不缓存").arg(size));
                prefs->remove(cacheKey);
                prefs->remove(fetchTimeKey);
            } else {
                // Keeps the shape of the panel's answer so NoticeList::fromJson can read it back,
                // and adds "cached_at" for the freshness check. A failed write is logged and does
                // not change the answer the caller gets.
                const json cache{{"data", notices}, {"total", list.total}, {"cached_at", d->clock().nowMs()}};
                if (!prefs->setString(cacheKey, fromStd(cache.dump())))
                    log(QStringLiteral("[NOTICE] 缓存公告失败: 偏好设置写入失败"));
                if (!prefs->setInt(fetchTimeKey, d->clock().nowMs()))
                    log(QStringLiteral("[NOTICE] 更新获取时间失败: 偏好设置写入失败"));
            }
        }
        log(QStringLiteral("[NOTICE] 获取公告成功，共%1条").arg(list.total));
        co_return list;
    }
    // Reached after a timeout, a transport error or a malformed body. A stored copy of any age
    // then counts as success, so the caller sees the refusal only when there is none.
    log(QStringLiteral("[NOTICE] 获取公告失败: ") + error);
    if (std::optional<NoticeList> cached = d->loadCached(false))
        co_return std::move(*cached);
    co_return refusal;
}

// Uses the unforced fetch, so opening the dashboard repeatedly is mostly served from the cache. A
// refusal and "nothing to pop up" are different results: the second is a success holding an empty
// optional.
QCoro::Task<PanelResult<std::optional<Notice>>> NoticeService::findPopupNotice() {
    std::shared_ptr<State> d = d_;
    const PanelResult<NoticeList> list = co_await fetchNotices();
    if (!list)
        co_return PanelRefusal{list.error()};
    // The fetched list is const, so a copy is sorted. The stable sort lets the panel's order
    // decide between equal sort values.
    QList<Notice> sorted = list->notices;
    std::stable_sort(sorted.begin(), sorted.end(), compareNoticesBySort);
    for (const Notice &n : sorted) {
        // A notice without tags may pop up; one with tags needs this particular tag among them.
        // Unset and [] pass, while a list holding only other tags does not.
        const bool tagged = !n.tags || n.tags->isEmpty() || n.tags->contains(QStringLiteral("弹窗"));
        if (n.show && tagged && !d->dismissed(n))
            co_return std::optional<Notice>(n);
    }
    co_return std::optional<Notice>();
}

namespace {
// A record dismisses the notice when it names its id with an updated_at not
// older than the notice's: a notice changed after its dismissal pops up again.
bool recordDismisses(const json &record, const Notice &notice) {
    // For example, a record with id 7 and updated_at 100 dismisses notice 7 while its updatedAt is
    // 100 or less; once the panel changes it to 120, the record no longer applies.
    const json *id = member(record, "id");
    const json *updated = member(record, "updated_at");
    if (!id || !id->is_number_integer() || id->get<qint64>() != notice.id || !updated ||
        !updated->is_number_integer())
        return false;
    return updated->get<qint64>() >= notice.updatedAt;
}
} // namespace

namespace {
// The stored list of dismissal records; empty when none or unreadable.
json dismissedList(PreferencesStore *prefs) {
    // An unreadable list counts as no dismissals, so the next markNoticeDismissed replaces it with
    // a valid one.
    const std::optional<QString> text =
        prefs ? prefs->getString(NoticeService::dismissedListKey) : std::nullopt;
    if (!text)
        return json::array();
    json list = json::parse(text->toStdString(), nullptr, false);
    if (!list.is_array()) {
        log(QStringLiteral("[NOTICE] 解析已关闭公告数据失败: FormatException"));
        return json::array();
    }
    return list;
}
} // namespace

// Either store is enough: the list is searched first, then the single last record, which may name
// a notice the list does not hold.
bool NoticeService::State::dismissed(const Notice &notice) const {
    const json list = dismissedList(prefs());
    if (std::any_of(list.begin(), list.end(), [&](const json &r) { return recordDismisses(r, notice); }))
        return true;
    const std::optional<QString> text = prefs() ? prefs()->getString(dismissedKey) : std::nullopt;
    if (!text)
        return false;
    const json record = json::parse(text->toStdString(), nullptr, false);
    if (!record.is_object()) {
        log(QStringLiteral("[NOTICE] 解析已关闭公告数据失败: FormatException"));
        return false;
    }
    return recordDismisses(record, notice);
}

// Rebuilds the list from the stored one plus the single last record, leaves out older records of
// this notice, appends the new record and writes both keys. Without a store only the log line
// remains.
void NoticeService::markNoticeDismissed(const Notice &notice) {
    if (PreferencesStore *prefs = d_->prefs()) {
        const json record{
            {"id", notice.id}, {"updated_at", notice.updatedAt}, {"dismissed_at", d_->clock().nowMs()}};
        // The list keeps the others, and the last record too (a build that
        // kept only that one may have written it).
        json list = dismissedList(prefs);
        if (const std::optional<QString> last = prefs->getString(dismissedKey)) {
            // Put at the front because the loop below keeps the first record of each id, so this
            // one wins over a list entry with the same id. Unparsable text is no object and is
            // ignored.
            json previous = json::parse(last->toStdString(), nullptr, false);
            if (previous.is_object())
                list.insert(list.begin(), std::move(previous));
        }
        const auto idOf = [](const json &r) -> std::optional<qint64> {
            const json *id = r.is_object() ? member(r, "id") : nullptr;
            return id && id->is_number_integer() ? std::optional<qint64>(id->get<qint64>()) : std::nullopt;
        };
        json kept = json::array();
        // Drops entries without an integer id, repeated ids and earlier records of this notice.
        // With last record 7 and list 3, 7, 5, dismissing 5 walks 7, 3, 7, 5, keeps 7 and 3, and
        // the new record for 5 follows.
        for (json &r : list) {
            const std::optional<qint64> id = idOf(r);
            if (!id || *id == notice.id ||
                std::any_of(kept.begin(), kept.end(), [&](const json &k) { return idOf(k) == id; }))
                continue;
            kept.push_back(std::move(r));
        }
        kept.push_back(record);
        prefs->setString(dismissedKey, fromStd(record.dump()));
        // Removes from the front, so the record just appended at the end survives the cut.
        while (qsizetype(kept.size()) > maxDismissed)
            kept.erase(kept.begin());
        prefs->setString(dismissedListKey, fromStd(kept.dump()));
    }
    log(QStringLiteral("[NOTICE] 已标记公告%1为已关闭").arg(notice.id));
}

void NoticeService::clearDismissedNotices() {
    if (PreferencesStore *prefs = d_->prefs()) {
        // Both keys have to go: dismissed() consults each of them, and one left behind would keep
        // its notices from popping up.
        prefs->remove(dismissedKey);
        prefs->remove(dismissedListKey);
    }
    log(QStringLiteral("[NOTICE] 已清除所有已关闭公告记录"));
}

} // namespace kerravo
