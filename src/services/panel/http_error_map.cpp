/*
 * Turns a failed Qt reply into an HttpError with one switch on the network error code. Each branch
 * picks the error kind and the message and, except for a cancelled request, an underlying error
 * built by the small helpers above it. Some codes do not settle the text alone, so the branch also
 * looks at whether the head had arrived, the host name, the certificate errors or Qt's own text.
 * Where no fixed text applies, Qt's text is passed through.
 */
#include "services/panel/http_error_map.h"

namespace kerravo {

namespace {

using Kind = UnderlyingError::Kind;

// The type name becomes the prefix in UnderlyingError::toString(): a refused connection reads
// "SocketException: Connection refused".
UnderlyingError socketError(QString text) {
    return {Kind::socket, QStringLiteral("SocketException"), std::move(text)};
}
UnderlyingError protocolError(QString text) {
    return {Kind::httpProtocol, QStringLiteral("HttpException"), std::move(text)};
}
UnderlyingError tlsError(QString text) {
    return {Kind::tls, QStringLiteral("HandshakeException"), std::move(text)};
}

// The response stays unset, so these errors print no status even when a head had arrived.
HttpError make(HttpErrorKind kind, const QString &message, std::optional<UnderlyingError> underlying) {
    HttpError e;
    e.kind = kind;
    e.message = message;
    e.underlying = std::move(underlying);
    return e;
}

// Two errors become "first; second".
QString sslErrorsText(const QList<QSslError> &errors) {
    QStringList parts;
    for (const QSslError &e : errors)
        parts << e.errorString();
    return parts.join(QStringLiteral("; "));
}

} // namespace

HttpError mapReplyFailure(const ReplyFailure &f) {
    using E = QNetworkReply::NetworkError;
    switch (f.code) {
    // A refusal by the proxy gets the same text as one by the server, so matching code needs no
    // proxy case.
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return make(HttpErrorKind::connectionError, QStringLiteral("Connection refused"),
                    socketError(QStringLiteral("Connection refused")));
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError: {
        // Qt reports both moments of closing with one code; only headerReceived tells them apart.
        // The kind is connectionError either way, so both count as transient.
        const QString text = f.headerReceived
                                 ? QStringLiteral("Connection closed while receiving data")
                                 : QStringLiteral("Connection closed before full header was received");
        return make(HttpErrorKind::connectionError, text, protocolError(text));
    }
    case E::HostNotFoundError:
    case E::ProxyNotFoundError: {
        const QString text = QStringLiteral("Failed host lookup: '") + f.host + QStringLiteral("'");
        return make(HttpErrorKind::connectionError, text, socketError(text));
    }
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return make(HttpErrorKind::connectionTimeout, QStringLiteral("Connection timed out"),
                    socketError(QStringLiteral("Connection timed out")));
    case E::SslHandshakeFailedError:
        // The list decides whether a retry makes sense: with certificate errors the kind is
        // badCertificate, which is not transient; without them the handshake merely broke off, and
        // connectionError is.
        if (!f.sslErrors.isEmpty()) {
            const QString text = QStringLiteral("CERTIFICATE_VERIFY_FAILED: ") + sslErrorsText(f.sslErrors);
            return make(HttpErrorKind::badCertificate, text, tlsError(text));
        }
        return make(HttpErrorKind::connectionError, QStringLiteral("Connection terminated during handshake"),
                    tlsError(QStringLiteral("Connection terminated during handshake")));
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return make(HttpErrorKind::connectionError, QStringLiteral("Network is unreachable"),
                    socketError(QStringLiteral("Network is unreachable")));
    case E::UnknownNetworkError:
    case E::UnknownProxyError:
    case E::ProxyAuthenticationRequiredError: {
        // These codes are too general to name a cause, so Qt's text is searched in lower case:
        // "Network unreachable" becomes "Network is unreachable". A text with neither phrase is
        // kept with its own letter case.
        const QString lower = f.qtText.toLower();
        const QString text = lower.contains(QLatin1String("unreachable"))
                                 ? QStringLiteral("Network is unreachable")
                             : lower.contains(QLatin1String("no route")) ? QStringLiteral("No route to host")
                                                                         : f.qtText;
        return make(HttpErrorKind::connectionError, text, socketError(text));
    }
    case E::OperationCanceledError:
        return make(HttpErrorKind::cancel, QStringLiteral("The request was cancelled"), std::nullopt);
    case E::ProtocolFailure:
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
        return make(HttpErrorKind::unknown, f.qtText, protocolError(f.qtText));
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return make(HttpErrorKind::unknown, f.qtText, protocolError(f.qtText));
    default:
        break;
    }
    // Codes without a case, such as ContentNotFoundError, end here as unknown, which is not
    // transient.
    return make(HttpErrorKind::unknown, f.qtText,
                UnderlyingError{Kind::other, QStringLiteral("NetworkError"), f.qtText});
}

} // namespace kerravo
