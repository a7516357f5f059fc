#pragma once

#include <QString>

namespace kerravo {

// Hides the secrets of one log or message text before it is stored or shown:
// the value after "Authorization", a token key ("token", "auth_data",
// "access_token", ...), a password key, a gift-card code ("giftcard", "code",
// "兑换码"), and the path and query of a subscription address (one that names a
// subscription, carries a token or embeds another address), and the local part
// of an e-mail address but for its first letter. Every logger calls
// it; later layers call it for their own texts. Texts without secrets come back
// unchanged.
QString redactSecrets(const QString &text);

// The address with its path, query and fragment hidden ("https://host:port/***"),
// for callers that know the address is a subscription address.
QString redactUrl(const QString &url);

} // namespace kerravo
