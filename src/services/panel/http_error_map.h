#pragma once

#include "services/panel/http_types.h"

#include <QList>
#include <QNetworkReply>
#include <QSslError>

namespace kerravo {

// What the client knew when a reply failed.
struct ReplyFailure {
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
    QString qtText;              // QNetworkReply::errorString()
    QList<QSslError> sslErrors;  // certificate errors seen during the handshake
    bool headerReceived = false; // the answer's head had arrived
    QString host;
};

// The one table from Qt's network and TLS errors to this client's errors,
// with the canonical texts that the classifiers match.
HttpError mapReplyFailure(const ReplyFailure &failure);

} // namespace kerravo
