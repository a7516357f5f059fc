/*
 * Reads and writes profiles, their rule overrides and their traffic figures. The figures come in
 * three forms: the record's own lower-case JSON, the core's capitalised JSON and a header text.
 * Failed reads of the core's JSON come back as a failed result, while the header reader puts 0 for
 * what it cannot read.
 */
#include "models/profile.h"

#include "models/record.h"

namespace kerravo {

using record::field;

namespace {

// Dart-like integer reading: optional sign, decimal digits or "0x" and hex
// digits, white space around ignored; anything else or overflow is nothing.
std::optional<qint64> headerInteger(QStringView text) {
    text = text.trimmed();
    // The sign comes off before the prefix is looked for, so "-0x10" gives -16.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    int base = 10;
    // A bare "0x" is too short to count as a prefix: it stays decimal and is refused at the "x".
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    // toLongLong would itself take another sign or white space, so each character is checked
    // first; "+-5" is refused here.
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 magnitude = text.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    // The magnitude is at most the largest qint64, so negating it cannot overflow. The smallest
    // qint64 has a magnitude one larger and therefore counts as overflow.
    return negative ? -magnitude : magnitude;
}

// The core's capitalised form of the figures.
struct CoreSubscriptionInfoCodec : record::Codec<SubscriptionInfo> {
    template <typename V> static SubscriptionInfo read(const V &v, const char *key) {
        if (!v.isObject())
            record::failType(key, "an object", record::kindOf(v));
        SubscriptionInfo info;
        const auto figure = [&](const char *name, qint64 &out) {
            // An absent or null figure keeps the 0 the record starts with; one of another type
            // throws an error that names the capitalised key.
            if (const auto f = v.member(name); f && !f->isNull())
                out = record::Codec<qint64>::read(*f, name);
        };
        figure("Upload", info.upload);
        figure("Download", info.download);
        figure("Total", info.total);
        figure("Expire", info.expire);
        return info;
    }
    static ordered_json write(const SubscriptionInfo &info) { return info.toCoreJson(); }
};

// There are three outcomes: nothing for a null pointer or a JSON null, a record, or a failure with
// its reason. The codecs report by throwing ReadError, which is turned into a result here.
template <typename J> std::optional<ReadResult<SubscriptionInfo>> readCore(const J *object) {
    if (!object || object->is_null())
        return std::nullopt;
    try {
        return ReadResult<SubscriptionInfo>(
            CoreSubscriptionInfoCodec::read(record::JsonView<J>(*object), "subscriptionInfo"));
    } catch (const record::ReadError &e) {
        return ReadResult<SubscriptionInfo>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace

KERRAVO_RECORD_FIELDS(SubscriptionInfo, field("upload", &SubscriptionInfo::upload),
                      field("download", &SubscriptionInfo::download),
                      field("total", &SubscriptionInfo::total), field("expire", &SubscriptionInfo::expire));
KERRAVO_DEFINE_JSON_RECORD(SubscriptionInfo)

std::optional<ReadResult<SubscriptionInfo>> SubscriptionInfo::fromCoreJson(const json *object) {
    return readCore(object);
}
std::optional<ReadResult<SubscriptionInfo>> SubscriptionInfo::fromCoreJson(const ordered_json *object) {
    return readCore(object);
}

ordered_json SubscriptionInfo::toCoreJson() const {
    // Each inner list is a pair that starts with a text, so nlohmann builds an object, and
    // ordered_json keeps the keys in this order.
    return ordered_json{{"Upload", upload}, {"Download", download}, {"Total", total}, {"Expire", expire}};
}

// For example, "upload=10; download=0x1F; total=abc" gives 10, 31 and 0, and expire is 0 because
// it is absent.
SubscriptionInfo SubscriptionInfo::fromHeader(const std::optional<QString> &value) {
    SubscriptionInfo info;
    if (!value)
        return info;
    QMap<QString, std::optional<qint64>> entries;
    for (const QString &rawItem : value->split(QLatin1Char(';'))) {
        // The name has to touch its "=", since only the ends of the item are trimmed here;
        // headerInteger trims the number itself.
        const QStringList parts = rawItem.trimmed().split(QLatin1Char('='));
        if (parts.size() < 2)
            continue;
        // The last entry of a repeated name counts, even when its number cannot be read.
        entries.insert(parts[0], headerInteger(parts[1]));
    }
    // A missing name and an unreadable number both end as an empty optional, hence as 0.
    const auto figure = [&](const char *key) { return entries.value(QString::fromLatin1(key)).value_or(0); };
    info.upload = figure("upload");
    info.download = figure("download");
    info.total = figure("total");
    info.expire = figure("expire");
    return info;
}

KERRAVO_RECORD_FIELDS(OverrideRule, field("type", &OverrideRule::type),
                      field("overrideRules", &OverrideRule::overrideRules),
                      field("addedRules", &OverrideRule::addedRules));
KERRAVO_DEFINE_JSON_RECORD(OverrideRule)

KERRAVO_RECORD_FIELDS(OverrideData, field("enable", &OverrideData::enable),
                      field("rule", &OverrideData::rule));
KERRAVO_DEFINE_JSON_RECORD(OverrideData)

QStringList OverrideData::ruleTexts() const {
    QStringList out;
    // Switching the override off hides its rules here but leaves both lists in the record.
    if (!enable)
        return out;
    for (const Rule &r : rule.currentRules())
        out.append(r.value);
    return out;
}

KERRAVO_RECORD_FIELDS(Profile, field("id", &Profile::id, record::required), field("label", &Profile::label),
                      field("currentGroupName", &Profile::currentGroupName),
                      field("url", &Profile::url, record::secret),
                      field("lastUpdateDate", &Profile::lastUpdateDate),
                      field("autoUpdateDuration", &Profile::autoUpdateDuration, record::required),
                      field("subscriptionInfo", &Profile::subscriptionInfo),
                      field("autoUpdate", &Profile::autoUpdate), field("selectedMap", &Profile::selectedMap),
                      field("unfoldSet", &Profile::unfoldSet), field("overrideData", &Profile::overrideData),
                      field("isUpdating", &Profile::isUpdating, record::notJson));
KERRAVO_DEFINE_JSON_RECORD(Profile)
KERRAVO_DEFINE_SECRET_WALK(Profile)

Profile Profile::normal(const QString &url) {
    Profile p;
    // Microseconds are cut to milliseconds: 1700000000123456 becomes "1700000000123". fileName()
    // is built from this id.
    p.id = QString::number(localNow().microsSinceEpoch / 1000);
    p.url = url;
    return p;
}

} // namespace kerravo
