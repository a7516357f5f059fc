/*
 * Checks that a proxy node can carry a request to a URL. The URL's host is dialled through the
 * node, one HTTP request is written to the stream, and the answer is read until its first line is
 * in. The short probe forwards to the long one, which also reports a time and a status through
 * optional pointers.
 */
#include "data_plane.h"
#include "probe_request.h"
#include "socket_io.h"
#include "stream_codec.h"

#include <QPointer>

namespace kerravo::corepeer {

bool DataPlane::unifiedDelay() const {
    const auto it = config_.find("unified-delay");
    return it != config_.end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<bool> DataPlane::probe(nlohmann::json node, QUrl url, int timeoutMs) {
    const bool ok = co_await probe(std::move(node), std::move(url), timeoutMs, nullptr, nullptr);
    co_return ok;
}

QCoro::Task<bool> DataPlane::probe(nlohmann::json node, QUrl url, int timeoutMs, qint64 *readyUs,
                                   int *status) {
    QPointer<DataPlane> self(this);
    const Deadline deadline = Deadline::after(timeoutMs);
    const bool tls = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || (!tls && url.scheme() != QLatin1String("http")))
        co_return false;
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
    std::unique_ptr<NodeStream> stream = co_await dial(std::move(node), url.host(), port, timeoutMs);
    // The object may be gone once the dial resumes, so self is tested first.
    if (!self || !stream)
        co_return false;
    if (readyUs)
        *readyUs = deadline.clock.monotonicUs();
    // No TLS is spoken here: for https a dialled stream already counts as success, and status
    // stays unwritten.
    if (tls)
        co_return true;
    if (!stream->write(probeRequest(url)))
        co_return false;
    QByteArray head;
    // One newline completes the status line; the 8192 bound ends the loop when none comes.
    while (!head.contains('\n') && head.size() < 8192) {
        const auto got = co_await stream->read(deadline);
        if (!got)
            co_return false;
        head += *got;
    }
    if (status)
        *status = statusOfHead(head);
    co_return head.startsWith("HTTP/");
}

} // namespace kerravo::corepeer
