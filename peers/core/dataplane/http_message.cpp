/*
 * Reads the head of an HTTP/1.x message and works out from it where the body ends, whether the
 * connection stays open and which fields go on to the next hop. parseHttpHead fills an HttpHead,
 * and the other functions take their answers from it without changing it. Field names are compared
 * without regard to case. For the body, a transfer coding is looked at before any Content-Length.
 */
#include "http_message.h"

#include <QByteArrayList>

namespace kerravo::corepeer {

namespace {
bool sameName(const QByteArray &a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool listsToken(const QByteArray &value, const QByteArray &token) {
    for (const QByteArray &part : value.split(','))
        if (sameName(part.trimmed(), token))
            return true;
    return false;
}

bool isHopByHop(const QByteArray &name) {
    // Transfer-Encoding is not among these, so a chunked message keeps the field that tells how
    // its body is delimited.
    static const QByteArrayList names{"connection", "proxy-connection", "keep-alive", "proxy-authorization",
                                      "te",         "trailer",          "upgrade"};
    for (const QByteArray &hop : names)
        if (sameName(name, hop))
            return true;
    return false;
}

// A Content-Length of digits only; several must agree (as a comma list or
// repeated fields). -1 when there is none, -2 when it is malformed.
qint64 contentLength(const HttpHead &head) {
    qint64 length = -1;
    for (const auto &[name, value] : head.fields) {
        if (!sameName(name, "content-length"))
            continue;
        for (const QByteArray &part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            // Eighteen digits always fit a qint64, so the conversion below cannot overflow. An
            // empty part, as in "5,", is malformed too.
            bool ok = !digits.isEmpty() && digits.size() <= 18;
            for (const char c : digits)
                ok = ok && c >= '0' && c <= '9';
            if (!ok)
                return -2;
            const qint64 n = digits.toLongLong();
            // "5, 5" gives 5, while "5, 6" gives -2.
            if (length >= 0 && n != length)
                return -2;
            length = n;
        }
    }
    return length;
}

// The last transfer coding named; empty without Transfer-Encoding.
QByteArray lastCoding(const HttpHead &head) {
    // Later fields and parts overwrite earlier ones: "gzip, Chunked" gives "chunked", in lower
    // case because the callers compare it exactly.
    QByteArray last;
    for (const auto &[name, value] : head.fields)
        if (sameName(name, "transfer-encoding"))
            for (const QByteArray &part : value.split(','))
                if (!part.trimmed().isEmpty())
                    last = part.trimmed().toLower();
    return last;
}
} // namespace

QByteArray HttpHead::value(const QByteArray &name) const {
    // An empty field and a missing one look alike here; has() tells them apart.
    for (const auto &[n, v] : fields)
        if (sameName(n, name))
            return v;
    return {};
}

bool HttpHead::has(const QByteArray &name) const {
    for (const auto &field : fields)
        if (sameName(field.first, name))
            return true;
    return false;
}

bool HttpHead::lists(const QByteArray &name, const QByteArray &token) const {
    for (const auto &[n, v] : fields)
        if (sameName(n, name) && listsToken(v, token))
            return true;
    return false;
}

bool parseHttpHead(const QByteArray &text, HttpHead &head) {
    QByteArrayList lines = text.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QByteArray &first = lines.value(0);
    const qsizetype a = first.indexOf(' ');
    // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, so the third part keeps "Not Found"
    // whole. A line with a single space is refused.
    const qsizetype b = a < 0 ? -1 : first.indexOf(' ', a + 1);
    if (a <= 0 || b < 0)
        return false;
    // Written before the fields are checked: after a false return the head may be half filled.
    head.first[0] = first.left(a);
    head.first[1] = first.mid(a + 1, b - a - 1);
    head.first[2] = first.mid(b + 1);
    head.fields.clear();
    // An empty line has no colon and fails, so the text must not end with a line break.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A field without a name, or folded onto the line before, is not HTTP/1.1's.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t') || line.left(colon).contains(' '))
            return false;
        head.fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

HttpBody requestBody(const HttpHead &request) {
    const QByteArray coding = lastCoding(request);
    // A coding together with a Content-Length is refused, as the two could name different ends for
    // one body.
    if (!coding.isEmpty())
        return coding == "chunked" && !request.has("content-length") ? HttpBody{HttpBody::Chunked}
                                                                     : HttpBody{HttpBody::Invalid};
    const qint64 length = contentLength(request);
    if (length == -2)
        return {HttpBody::Invalid};
    // Zero and a missing length (-1) both mean no body.
    if (length > 0)
        return {HttpBody::Length, length};
    return {};
}

HttpBody responseBody(const HttpHead &response, const QByteArray &method) {
    const int status = response.status();
    // Such an answer may still state a length, but no body follows; waiting for one would stall
    // the connection.
    if (method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304)
        return {};
    const QByteArray coding = lastCoding(response);
    // Unlike in a request, a Content-Length beside the coding is ignored.
    if (!coding.isEmpty())
        return coding == "chunked" ? HttpBody{HttpBody::Chunked} : HttpBody{HttpBody::UntilClose};
    const qint64 length = contentLength(response);
    if (length == -2)
        return {HttpBody::Invalid};
    if (length >= 0)
        return {length ? HttpBody::Length : HttpBody::None, length};
    return {HttpBody::UntilClose};
}

bool keepsAlive(const HttpHead &head, bool proxyField) {
    // A request's version is its third word, a response's its first.
    const QByteArray &version = head.first[0].startsWith("HTTP/") ? head.first[0] : head.first[2];
    const auto says = [&](const QByteArray &token) {
        return head.lists("connection", token) || (proxyField && head.lists("proxy-connection", token));
    };
    // Tested first, so "close" wins over a "keep-alive" beside it.
    if (says("close"))
        return false;
    if (version == "HTTP/1.1")
        return true;
    return version == "HTTP/1.0" && says("keep-alive");
}

QByteArray endToEndFields(const HttpHead &head, bool upgrade) {
    // Gathered before anything is written, since Connection may come after the fields it names.
    QByteArrayList listed;
    for (const auto &[name, value] : head.fields)
        if (sameName(name, "connection"))
            for (const QByteArray &part : value.split(','))
                listed.append(part.trimmed());
    QByteArray out;
    for (const auto &[name, value] : head.fields) {
        // Must precede the checks below, which would drop Upgrade both as hop-by-hop and as listed
        // in Connection.
        if (upgrade && sameName(name, "upgrade")) {
            out += name + ": " + value + "\r\n";
            continue;
        }
        if (isHopByHop(name))
            continue;
        bool named = false;
        for (const QByteArray &token : listed)
            named = named || sameName(name, token);
        if (!named)
            out += name + ": " + value + "\r\n";
    }
    return out;
}

bool asksWebSocket(const HttpHead &request) {
    return request.lists("connection", "upgrade") && request.lists("upgrade", "websocket");
}

} // namespace kerravo::corepeer
