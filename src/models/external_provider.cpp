/*
 * Ties a provider record to the core's JSON, whose keys are partly hyphenated. The subscription
 * figures need a codec of their own, since they use the core's form and not the record's usual
 * one.
 */
#include "models/external_provider.h"

#include "models/record.h"

namespace kerravo {

using record::field;

namespace {
// Adapts SubscriptionInfo's core-form reader and writer to the codec interface; OptionalCodec in
// the field table handles the optional around it.
struct CoreFormCodec : record::Codec<SubscriptionInfo> {
    template <typename V> static SubscriptionInfo read(const V &v, const char *key) {
        if (!v.isObject())
            record::failType(key, "an object", record::kindOf(v));
        auto read = SubscriptionInfo::fromCoreJson(&v.raw());
        // The reader reports failure as a result, while codecs report it by throwing, so the error
        // is passed on as a ReadError.
        if (!*read)
            throw record::ReadError(read->error());
        return **read;
    }
    static ordered_json write(const SubscriptionInfo &info) { return info.toCoreJson(); }
};
} // namespace

KERRAVO_RECORD_FIELDS(ExternalProvider, field("name", &ExternalProvider::name, record::required),
                      field("type", &ExternalProvider::type, record::required),
                      field("path", &ExternalProvider::path),
                      field("count", &ExternalProvider::count, record::required),
                      field<record::OptionalCodec<CoreFormCodec>>("subscriptionInfo", "subscription-info",
                                                                  &ExternalProvider::subscriptionInfo),
                      field("isUpdating", &ExternalProvider::isUpdating),
                      field("vehicleType", "vehicle-type", &ExternalProvider::vehicleType, record::required),
                      field("updateAt", "update-at", &ExternalProvider::updateAt, record::required));
KERRAVO_DEFINE_JSON_RECORD(ExternalProvider)

} // namespace kerravo
