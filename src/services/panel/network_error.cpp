/*
 * Turns a failed HTTP call, or an error of another kind, into a category, a message for the user
 * and a technical detail. Both classifiers are chains of tests in which the first match wins, so
 * their order decides errors that fit several categories. The describe functions are the way to a
 * displayable text: for an HTTP error they prefer the message in the server's answer, otherwise
 * they classify and add advice to switch networks where the category suggests interference.
 */
#include "services/panel/network_error.h"

#include "l10n/app_messages.h"

#include <QStringList>

namespace kerravo {

namespace {

// Checked before the other lists and before the error's kind, so an entry here overrides them:
// "Connection refused" is reported as blocking and not as an unavailable server. The mixed case is
// harmless, as containsAny lowers each pattern.
const QStringList kTlsBlockPatterns{
    QStringLiteral("Connection terminated during handshake"),
    QStringLiteral("Connection reset by peer"),
    QStringLiteral("Connection refused"),
    QStringLiteral("Software caused connection abort"),
    QStringLiteral("An established connection was aborted"),
    QStringLiteral("CERTIFICATE_VERIFY_FAILED"),
    QStringLiteral("SSLV3_ALERT_HANDSHAKE_FAILURE"),
    QStringLiteral("SSL_ERROR_HANDSHAKE_FAILURE"),
    QStringLiteral("TLSV1_ALERT_ACCESS_DENIED"),
    QStringLiteral("WRONG_VERSION_NUMBER"),
    QStringLiteral("BAD_RECORD_MAC"),
    QStringLiteral("DECRYPTION_FAILED"),
};

const QStringList kPrematureClosePatterns{
    QStringLiteral("Connection closed before full header was received"),
    QStringLiteral("Connection closed while receiving data"),
    QStringLiteral("Unexpected end of file"),
    QStringLiteral("Connection closed"),
    QStringLiteral("Stream closed"),
    QStringLiteral("broken pipe"),
    QStringLiteral("Connection unexpectedly closed"),
    QStringLiteral("The client closed the connection"),
    QStringLiteral("Remote end closed"),
};

const QStringList kDnsFailurePatterns{
    QStringLiteral("Failed host lookup"),
    QStringLiteral("No address associated with hostname"),
    QStringLiteral("getaddrinfo failed"),
    QStringLiteral("Name or service not known"),
    QStringLiteral("Temporary failure in name resolution"),
    QStringLiteral("nodename nor servname provided"),
};

// `lowerText` must already be in lower case; the patterns are lowered here, on each comparison.
bool containsAny(const QString &lowerText, const QStringList &patterns) {
    for (const QString &p : patterns)
        if (lowerText.contains(p.toLower()))
            return true;
    return false;
}

// Unlike containsAny, this does not lower the words: they must be written in lower case, or they
// cannot match.
bool containsAnyOf(const QString &lowerText, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (lowerText.contains(QLatin1String(w)))
            return true;
    return false;
}

// Gathers the kind's name, the message, the underlying error and the response's status text into
// one string, so a pattern is found whichever part carries it. Lower case is what containsAny
// expects.
QString searchText(const HttpError &e) {
    QStringList parts{httpErrorKindText(e.kind)};
    if (!e.message.isEmpty())
        parts << e.message;
    if (e.underlying)
        parts << e.underlying->toString();
    if (e.response && !e.response->statusText.isEmpty())
        parts << e.response->statusText;
    return parts.join(QLatin1Char(' ')).toLower();
}

NetworkErrorInfo info(NetworkErrorType kind, QString user, QString detail) {
    return {kind, std::move(user), std::move(detail)};
}

} // namespace

QString networkErrorTypeText(NetworkErrorType type) {
    // The enum value is used directly as an index, so the names table must follow the enumerators'
    // order and cover each of them.
    return QStringLiteral("NetworkErrorType.") +
           QLatin1String(EnumNames<NetworkErrorType>::names[static_cast<std::size_t>(type)]);
}

// The text patterns come first because the error's kind is coarser: a failed name lookup may
// arrive as a plain connectionError, which on its own would read as an unavailable server. Within
// one kind, the test with an extra condition precedes the general one.
NetworkErrorInfo classifyHttpClientError(const HttpError &e) {
    using T = NetworkErrorType;
    const QString text = searchText(e);
    const QString underlyingText = e.underlying ? e.underlying->toString() : QString();
    const QString underlyingLower = underlyingText.toLower();
    // Compares the text in its original case, hence the three spellings: "HandshakeException" has
    // a capital H and would not match "handshake". An underlying error of kind tls counts whatever
    // its text says.
    const bool handshake = e.underlying && (e.underlying->kind == UnderlyingError::Kind::tls ||
                                            underlyingText.contains(QLatin1String("HandshakeException")) ||
                                            underlyingText.contains(QLatin1String("handshake")) ||
                                            underlyingText.contains(QLatin1String("HANDSHAKE")));
    // Wider than the pattern list, but limited to HTTP protocol errors: "Unexpected end of input"
    // is caught here, while the list has just "Unexpected end of file".
    const bool prematureClose =
        e.underlying && e.underlying->kind == UnderlyingError::Kind::httpProtocol &&
        containsAnyOf(underlyingLower, {"closed before", "connection closed", "unexpected end"});
    // Has an effect only together with the connectionTimeout kind, where it separates suspected
    // blocking from an ordinary timeout.
    const bool timedOutSocket = e.underlying && e.underlying->kind == UnderlyingError::Kind::socket &&
                                (e.underlying->text.contains(QLatin1String("timed out")) ||
                                 e.underlying->text.contains(QLatin1String("Connection timed out")));
    // Weighed only for a connectionError, after the DNS patterns. The full phrase "No address
    // associated with hostname" has therefore already been classified as a DNS failure.
    const bool noNetwork = containsAnyOf(underlyingLower, {"network is unreachable", "no route to host",
                                                           "no internet", "no address associated"});

    if (containsAny(text, kTlsBlockPatterns) || handshake)
        return info(T::gfwBlocked, appMessages().netBlocked(),
                    QStringLiteral("TLS handshake terminated - possible GFW interference"));
    if (containsAny(text, kPrematureClosePatterns) || prematureClose)
        return info(T::gfwInterference, appMessages().netInterfered(),
                    QStringLiteral("Connection closed prematurely - possible GFW interference"));
    // Must stay above the connectionError tests, which would otherwise claim lookup failures.
    if (containsAny(text, kDnsFailurePatterns))
        return info(T::dnsPollution, appMessages().netDnsFailed(),
                    QStringLiteral("DNS resolution failed - possible DNS pollution"));
    // Goes before the plain timeout test of the same kind: a socket error saying "timed out" gives
    // gfwBlocked, and a connectionTimeout without one gives timeout.
    if (e.kind == HttpErrorKind::connectionTimeout && timedOutSocket)
        return info(T::gfwBlocked, appMessages().netBlocked(),
                    QStringLiteral("Connection timeout with GFW characteristics"));
    if (e.kind == HttpErrorKind::connectionTimeout)
        return info(T::timeout, appMessages().netConnectTimeout(), QStringLiteral("Connection timeout"));
    if (e.kind == HttpErrorKind::receiveTimeout)
        return info(T::timeout, appMessages().netReceiveTimeout(), QStringLiteral("Receive timeout"));
    if (e.kind == HttpErrorKind::sendTimeout)
        return info(T::timeout, appMessages().netSendTimeout(), QStringLiteral("Send timeout"));
    if (e.kind == HttpErrorKind::connectionError && noNetwork)
        return info(T::noConnection, appMessages().netNoConnection(),
                    QStringLiteral("No network connection available"));
    // Takes the connection errors left over once the no-network wording has been ruled out.
    if (e.kind == HttpErrorKind::connectionError)
        return info(T::serverUnavailable, appMessages().netConnectFailed(),
                    QStringLiteral("Connection error - server may be unavailable"));
    // Reached when neither the texts nor the kind settled it. A 503 counts as an unavailable
    // server, while a 404 falls through to unknown.
    if (e.response && e.response->status >= 500)
        return info(T::serverUnavailable, appMessages().netServerUnavailable(),
                    QStringLiteral("Server error: HTTP ") + QString::number(e.response->status));
    return info(T::unknown, appMessages().netUnknown(), QStringLiteral("Unclassified network error"));
}

// Has no error kind to go by, so the type name and the text are joined and searched as one
// lower-case string.
NetworkErrorInfo classifyNetworkError(const OtherError &e) {
    using T = NetworkErrorType;
    const QString text = (e.typeName + QLatin1Char(' ') + e.text).toLower();
    if (containsAnyOf(text, {"handshakeexception", "connection terminated during handshake"}))
        return info(T::gfwBlocked, appMessages().netBlocked(),
                    QStringLiteral("HandshakeException - possible GFW block"));
    // The type name alone is not enough: a SocketException also needs one of these phrases, and
    // otherwise goes on to the tests below.
    if (text.contains(QLatin1String("socketexception")) &&
        containsAnyOf(text, {"connection reset", "connection refused", "software caused connection abort",
                             "broken pipe"}))
        return info(T::gfwBlocked, appMessages().netBlocked(),
                    QStringLiteral("SocketException with GFW characteristics"));
    if (text.contains(QLatin1String("socketexception")) &&
        containsAnyOf(text, {"no route to host", "network is unreachable", "network unreachable"}))
        return info(T::noConnection, appMessages().netNoConnection(),
                    QStringLiteral("SocketException - no route to host"));
    // The type name suffices here. Standing before the timeout test, it also claims an
    // HttpException whose text mentions a timeout.
    if (containsAnyOf(text, {"httpexception", "connection closed before full header"}))
        return info(T::gfwInterference, appMessages().netInterfered(),
                    QStringLiteral("HttpException - possible GFW interference"));
    if (text.contains(QLatin1String("timeout")))
        return info(T::timeout, appMessages().netTimeoutRetryLater(), QStringLiteral("Timeout exception"));
    return info(T::unknown, appMessages().netUnknown(), QStringLiteral("Unknown error type: ") + e.typeName);
}

// Adds the hint for the three categories another network may get round; a timeout, a missing
// connection or an unavailable server keeps its message unchanged.
QString withSwitchNetworkHint(const NetworkErrorInfo &i) {
    using T = NetworkErrorType;
    if (i.kind == T::gfwBlocked || i.kind == T::gfwInterference || i.kind == T::dnsPollution)
        return appMessages().netWithSwitchHint(i.userMessage);
    return i.userMessage;
}

QString describeHttpClientError(const HttpError &e) {
    if (e.response && e.response->data.is_object()) {
        const auto it = e.response->data.find("message");
        // is_string must come before get_ref, which throws on a value of another type. An empty
        // message counts as none and leads to the classification.
        if (it != e.response->data.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
            return fromStd(it->get_ref<const std::string &>());
    }
    return withSwitchNetworkHint(classifyHttpClientError(e));
}

// No server answer is consulted for this error type, so the text comes from the classification
// alone.
QString describeHttpClientError(const OtherError &e) {
    return withSwitchNetworkHint(classifyNetworkError(e));
}

} // namespace kerravo
