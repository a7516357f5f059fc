/*
 * Holds a payment payload and works out from its text alone whether it is shown as a picture, and
 * from which address.
 */
#include "ui/pages/store/qr_payload.h"

#include "ui/pages/store/store_rules.h"
#include "ui/widgets/qr_code_item.h"
#include "ui/widgets/web_address.h"

namespace kerravo {

void QrPayload::setPayload(const QString &payload) {
    if (payload == payload_)
        return;
    payload_ = payload;
    emit changed();
}

bool QrPayload::isImage() const {
    return qrPayloadIsPicture(payload_);
}

QUrl QrPayload::imageUrl() const {
    // A picture payload with an unopenable address gives an empty URL while isImage stays true.
    if (!isImage() || !isOpenableWebUrl(payload_))
        return QUrl();
    return QUrl(payload_.trimmed());
}

} // namespace kerravo
