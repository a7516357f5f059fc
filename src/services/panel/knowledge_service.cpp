/*
 * Fetches the panel's knowledge base over HTTP and turns the answers into categories and articles.
 * The category list goes through one coroutine on the shared state, which gets the token, sends
 * the call, checks the envelope and reads the categories; the fallback fetch runs it once per
 * language until one has content. A list is read strictly, one malformed article refusing that
 * language's whole answer, while a single article is read leniently from several answer shapes.
 * Settings and client live in a state object that running fetches share, so they do not depend on
 * the service object staying alive.
 */
#include "services/panel/knowledge_service.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"

namespace kerravo {

namespace {
void log(const QString &line) {
    debugLine(line);
}
} // namespace

// Reads leniently: a key that is missing or of another type leaves its field at the default, so
// this does not fail. List answers go through articleReads first, which is where strictness comes
// from; fetchArticle calls this directly.
KnowledgeArticle KnowledgeArticle::fromJson(const json &object) {
    KnowledgeArticle a;
    if (const json *id = member(object, "id"); id && id->is_number_integer())
        a.id = id->get<qint64>();
    if (const json *t = member(object, "title"); t && t->is_string())
        a.title = jsonText(*t);
    // "content" is consulted when "body" is missing or is no string, so a null "body" beside a
    // text "content" gives the content.
    if (const json *b = member(object, "body"); b && b->is_string())
        a.body = jsonText(*b);
    else if (const json *c = member(object, "content"); c && c->is_string())
        a.body = jsonText(*c);
    if (const json *c = member(object, "category"); c && c->is_string())
        a.category = jsonText(*c);
    // The value counts seconds since the epoch; a fraction is cut off before the date is built.
    if (const json *u = member(object, "updated_at"); u && u->is_number())
        a.updatedAt = QDateTime::fromSecsSinceEpoch(truncatedInt(*u)).toLocalTime();
    return a;
}

namespace {
// Whether one article reads as the panel's form: each key, when present and
// not null, of its type, and its times within a representable date.
bool articleReads(const json &a) {
    // Missing and null count alike. The checks below rely on this running first: once it is false,
    // member() is known to give a non-null pointer, which they dereference.
    const auto absent = [&a](const char *key) {
        const json *v = member(a, key);
        return !v || v->is_null();
    };
    // A number written with a fraction, such as 3.0, is parsed as floating point and so does not
    // pass as an integer.
    const auto integer = [&a, &absent](const char *key) {
        return absent(key) || member(a, key)->is_number_integer();
    };
    const auto text = [&a, &absent](const char *key) { return absent(key) || member(a, key)->is_string(); };
    const auto time = [&a, &absent](const char *key) {
        if (absent(key))
            return true;
        const json &v = *member(a, key);
        // 100,000,000 days of 86,400 seconds are 8,640,000,000,000 seconds, allowed on either side
        // of the epoch. The qint64 cast keeps the product from overflowing a 32-bit int.
        constexpr qint64 limit = qint64(100'000'000) * 86'400;
        return v.is_number_integer() && v.get<qint64>() <= limit && v.get<qint64>() >= -limit;
    };
    // Mirrors the choice in fromJson: "content" is checked when "body" is missing or null. With a
    // text "body", a "content" of the wrong type does not matter, as it would not be read.
    const bool body = absent("body") ? text("content") : member(a, "body")->is_string();
    return integer("id") && text("title") && body && text("category") && integer("category_id") &&
           time("updated_at") && time("created_at");
}
} // namespace

// Held by shared_ptr so that a coroutine suspended in a request can keep its own reference.
// Destroying the service then drops one reference, and the options and client last until the fetch
// ends.
struct KnowledgeService::State {
    Options options;
    std::unique_ptr<PanelClient> client;
    // The categories of one language, or the failure (`error` says it for
    // the log).
    struct Outcome {
        PanelResult<QList<KnowledgeCategory>> categories;
        QString error;
    };
    // Static and given the state by value: the coroutine frame owns that reference across each
    // co_await, with no `this` to outlive.
    static QCoro::Task<Outcome> categories(std::shared_ptr<State> d, QString language);
};

KnowledgeService::KnowledgeService(Options options) : d_(std::make_shared<State>()) {
    d_->options = std::move(options);
    // Must follow the move above and read d_->options, since the parameter has been moved from by
    // then.
    d_->client = std::make_unique<PanelClient>(d_->options.env.clientOptions());
}

KnowledgeService::~KnowledgeService() = default;

// Expects any spelling starting with "zh", so both "zh-CN" and "zh-TW" fall back to English alone.
QStringList KnowledgeService::fallbackLanguages(const QString &language) {
    if (language.startsWith(QLatin1String("zh")))
        return {QStringLiteral("en")};
    return {QStringLiteral("en"), QStringLiteral("zh-CN")};
}

// Panel language tags use a hyphen, so the locale's underscore is replaced before the comparison
// that drops duplicates. An empty locale gives [zh-CN, en], "en" gives [en, zh-CN] and "ja_JP"
// gives [ja-JP, en, zh-CN].
QStringList KnowledgeService::languageOrder(const QString &locale) {
    QString first = locale.isEmpty() ? QStringLiteral("zh_CN") : locale;
    first.replace(QLatin1Char('_'), QLatin1Char('-'));
    QStringList order{first};
    for (const QString &l : fallbackLanguages(first))
        if (!order.contains(l))
            order << l;
    return order;
}

bool KnowledgeService::addCategoryEntry(QList<KnowledgeCategory> &categories, const QString &name,
                                        const json &value, std::size_t room) {
    // An entry that is no list is skipped without failing the answer; true here means "carry on",
    // not "added".
    if (!value.is_array())
        return true;
    KnowledgeCategory category{name, {}};
    const std::size_t count = entriesToRead(value, room, QStringLiteral("[KNOWLEDGE] 文章列表"));
    for (std::size_t i = 0; i < count; ++i) {
        const json &entry = value[i];
        // The category is still local at this point, so a refusal leaves `categories` as it was.
        // Elements past `count` are not examined and cannot cause one.
        if (!entry.is_object() || !articleReads(entry))
            return false;
        category.articles << KnowledgeArticle::fromJson(entry);
    }
    // A category without articles is left out, which lets the fallback fetch treat a language of
    // empty categories as having no content.
    if (!category.articles.isEmpty())
        categories << category;
    return true;
}

QCoro::Task<PanelResult<QList<KnowledgeCategory>>> KnowledgeService::fetchCategoriesWithFallback() {
    // Keeps the state alive through the whole loop, as the service may be destroyed while a
    // request is pending.
    std::shared_ptr<State> d = d_;
    const QStringList order = languageOrder(d->options.locale ? d->options.locale() : QString());
    log(QStringLiteral("[KNOWLEDGE] 语言尝试顺序: [") + order.join(QStringLiteral(", ")) + QLatin1Char(']'));
    // Set once a language answered: no content then is an empty list, and
    // every language failing is the last one's failure.
    bool answered = false;
    PanelRefusal failure;
    for (const QString &language : order) {
        State::Outcome outcome = co_await State::categories(d, language);
        if (!outcome.categories) {
            log(QStringLiteral("[KNOWLEDGE] 语言 ") + language + QStringLiteral(" 请求失败: ") +
                outcome.error);
            // Overwritten by each failing language, so the last reason is the one returned. The
            // loop goes on, because another language may still answer.
            failure.text = outcome.categories.error();
            continue;
        }
        answered = true;
        if (!outcome.categories->isEmpty()) {
            log(QStringLiteral("[KNOWLEDGE] 使用语言 %1 获取到 %2 个分类")
                    .arg(language)
                    .arg(outcome.categories->size()));
            co_return std::move(outcome.categories);
        }
        log(QStringLiteral("[KNOWLEDGE] 语言 ") + language + QStringLiteral(" 没有内容，尝试下一个语言"));
    }
    // One answer is enough to make the result a success: if ja-JP fails, en is empty and zh-CN
    // fails, the caller gets an empty list and not the zh-CN failure.
    if (!answered)
        co_return failure;
    log(QStringLiteral("[KNOWLEDGE] 所有语言都没有内容"));
    co_return QList<KnowledgeCategory>();
}

// Tries this one language and drops the outcome's log text; the caller gets the refusal alone.
// Nothing of the service is touched after the co_await.
QCoro::Task<PanelResult<QList<KnowledgeCategory>>> KnowledgeService::fetchCategories(QString language) {
    State::Outcome outcome = co_await State::categories(d_, std::move(language));
    co_return std::move(outcome.categories);
}

QCoro::Task<KnowledgeService::State::Outcome> KnowledgeService::State::categories(std::shared_ptr<State> d,
                                                                                  QString language) {
    std::optional<QString> token;
    if (d->options.env.token)
        token = co_await d->options.env.token();
    // No token provider, no token and an empty token all end here, before any request is sent. The
    // refusal carries no text.
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[KNOWLEDGE] 用户未登录"));
        co_return Outcome{PanelRefusal{}, QStringLiteral("no token")};
    }
    // The "t" value is the clock's current milliseconds, so calls made at different times have
    // different queries.
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/knowledge/fetch");
    call.query = {{QStringLiteral("language"), language},
                  {QStringLiteral("t"), QString::number(d->options.env.clockRef().nowMs())}};
    call.extraHeaders = {{"Authorization", token->toUtf8()}};
    // Has to come before the send, which moves `call` away.
    log(QStringLiteral("[KNOWLEDGE] 获取知识库列表: ") + call.path + QStringLiteral("?language=") + language);
    const HttpResult result = co_await d->client->send(std::move(call));
    if (!result.isOk())
        co_return Outcome{refusalOf(result), result.error().toString()};
    const HttpResponse &response = result.response();
    if (response.hasBody())
        log(QStringLiteral("[KNOWLEDGE] 响应数据: ") + bodySummary(response));
    // "status" is optional: an answer without the key is accepted on HTTP 200 and an object body,
    // but when the key is there it must say success.
    if (response.status != 200 || !response.data.is_object() ||
        (hasKey(response.data, "status") && !statusIsSuccess(response.data)))
        co_return Outcome{refusalOf(result),
                          QStringLiteral("HTTP %1: ").arg(response.status) + bodySummary(response)};
    // Stays empty when "data" is missing or no object. That is returned as a success without
    // content, so the fallback fetch moves on to the next language.
    QList<KnowledgeCategory> categories;
    const json *data = member(response.data, "data");
    if (data && data->is_object()) {
        // The panel's order of the categories, which the decoded answer (a
        // sorted map) has lost: their names as the body lists them.
        std::vector<std::string> order;
        // The final false turns parse exceptions off; a body that does not parse yields a
        // discarded value, which fails the is_object test below and leaves `order` empty.
        const ordered_json body = ordered_json::parse(
            response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
        if (body.is_object())
            if (const auto listed = body.find("data"); listed != body.end() && listed->is_object())
                for (auto it = listed->begin(); it != listed->end(); ++it)
                    if (data->contains(it.key()))
                        order.push_back(it.key());
        // The listed names are used when they cover every category. Otherwise, say 0 names listed
        // for 3 categories, the sorted map's order is taken so that none is lost.
        if (order.size() != data->size()) {
            order.clear();
            for (auto it = data->begin(); it != data->end(); ++it)
                order.push_back(it.key());
        }
        // The categories together hold no more than the list cap of articles.
        std::size_t held = 0;
        for (const std::string &name : order) {
            // This check also keeps panelListCap - held below from wrapping around, both being
            // unsigned. With a cap of 100 and 70 held, the next category could add at most 30.
            if (held >= panelListCap) {
                log(QStringLiteral("[KNOWLEDGE] 文章已达上限 %1 篇，其余分类未读取").arg(panelListCap));
                break;
            }
            const qsizetype before = categories.size();
            if (!addCategoryEntry(categories, fromStd(name), data->at(name), panelListCap - held))
                co_return Outcome{PanelRefusal{}, appMessages().articleDataMalformed()};
            // addCategoryEntry also returns true for entries it skips. Without comparing sizes,
            // back() would be the previous category and its articles would be counted twice.
            if (categories.size() > before)
                held += std::size_t(categories.back().articles.size());
        }
    }
    co_return Outcome{std::move(categories), QString()};
}

// Tries the answer shapes from the most direct to the least: the article as the body itself, as
// "data", inside the category lists of "data", then as the first element of a "data" list.
QCoro::Task<PanelResult<KnowledgeArticle>> KnowledgeService::fetchArticle(qint64 id) {
    std::shared_ptr<State> d = d_;
    std::optional<QString> token;
    if (d->options.env.token)
        token = co_await d->options.env.token();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[KNOWLEDGE] 用户未登录"));
        co_return PanelRefusal{};
    }
    PanelCall call;
    call.path = QStringLiteral("/api/v1/user/knowledge/fetch");
    call.query = {{QStringLiteral("id"), QString::number(id)}};
    call.extraHeaders = {{"Authorization", token->toUtf8()}};
    log(QStringLiteral("[KNOWLEDGE] 获取文章详情: ") + call.path + QStringLiteral("?id=") +
        QString::number(id));
    const HttpResult result = co_await d->client->send(std::move(call));
    if (!result.isOk()) {
        const QString error = result.error().toString();
        log(QStringLiteral("[KnowledgeService] 获取文章详情失败: ") + error);
        co_return refusalOf(result);
    }
    const HttpResponse &response = result.response();
    if (!response.hasBody())
        co_return refusalOf(result);
    log(QStringLiteral("[KNOWLEDGE] 文章详情响应: ") + bodySummary(response));
    const json &body = response.data;
    if (!body.is_object())
        co_return PanelRefusal{};
    if (response.status != 200 || (hasKey(body, "status") && !statusIsSuccess(body)))
        co_return refusalOf(result);
    const auto present = [](const json *v) { return v && !v->is_null(); };
    // Both keys are required, so an envelope that merely has an "id" of its own is not taken for
    // the article.
    if (present(member(body, "id")) && present(member(body, "title")))
        co_return KnowledgeArticle::fromJson(body);
    const json *data = member(body, "data");
    if (data && data->is_object()) {
        if (present(member(*data, "id")))
            co_return KnowledgeArticle::fromJson(*data);
        // Without an "id" key, "data" is taken as a map of categories and its lists are searched.
        // A null "id" skips the search and ends in the refusal below.
        if (!member(*data, "id"))
            for (const json &value : *data) {
                if (!value.is_array())
                    continue;
                for (const json &entry : value)
                    if (entry.is_object()) {
                        const json *entryId = member(entry, "id");
                        // JSON numbers compare by value, so 7 matches 7.0, but the text "7" does
                        // not match.
                        if (entryId && *entryId == json(id))
                            co_return KnowledgeArticle::fromJson(entry);
                    }
            }
        co_return PanelRefusal{messageOr(body, QString())};
    }
    // Emptiness is tested first because front() on an empty list is undefined.
    if (data && data->is_array() && !data->empty() && data->front().is_object())
        co_return KnowledgeArticle::fromJson(data->front());
    co_return PanelRefusal{messageOr(body, QString())};
}

} // namespace kerravo
