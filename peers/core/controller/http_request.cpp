/*
 * Turns the raw bytes of one connection into HttpRequest values, however the bytes are cut up on
 * arrival. HttpRequestReader::read() is called again as the caller's buffer grows: it parses the
 * head once, remembers the body length, and reports Ready when the whole body is there. take()
 * then hands the request out and resets the reader, so it must come between a Ready and the next
 * read(). A refused request leaves its status and text in the reader, to be answered by the
 * caller.
 */
#include "http_request.h"

#include <QStringDecoder>

namespace kerravo::corepeer {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isTokenChar(char c) {
    static constexpr QByteArrayView extra("!#$%&'*+-.^_`|~");
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

// Where the head ends (past its empty line) and how long that empty line is.
qsizetype headEnd(const QByteArray &buffer, qsizetype &separator) {
    // The earlier of the two endings wins. A head ended by bare line feeds may be followed by a
    // body holding "\r\n\r\n", which must not be taken for the end of the head. With neither
    // present the result is -1.
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        separator = 4;
        return crlf;
    }
    separator = 2;
    return lf;
}
} // namespace

// Escapes are undone into bytes first and the UTF-8 is decoded over the whole, because one
// character may span several escapes: "%C3%A9" becomes the bytes C3 A9, then a single "é".
std::optional<QString> percentDecode(QByteArrayView text, bool plusIsSpace) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be present: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
            // passes.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            bytes.append(' ');
        } else {
            bytes.append(c);
        }
    }
    // Stateless makes a sequence cut off at the end an error, where a stateful decoder would wait
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError() || decoded.contains(QChar(0)))
        return std::nullopt;
    return decoded;
}

QByteArray HttpRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers)
        if (key == name)
            return value;
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    for (const auto &header : headers)
        if (header.first == name)
            return true;
    return false;
}

std::optional<QString> HttpRequest::queryValue(const QString &key) const {
    for (const auto &[name, value] : query)
        if (name == key)
            return value;
    return std::nullopt;
}

bool HttpRequest::headerHasToken(QByteArrayView name, QByteArrayView token) const {
    // Goes on past the first match of the name, since a list header may be repeated over several
    // lines.
    for (const auto &[key, value] : headers) {
        if (key != name)
            continue;
        for (const QByteArray &part : value.split(','))
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

bool HttpRequest::keepAlive() const {
    // "close" wins even when "keep-alive" is also sent. Without either, HTTP/1.1 stays open and
    // HTTP/1.0 closes.
    if (headerHasToken("connection", "close"))
        return false;
    return !http10 || headerHasToken("connection", "keep-alive");
}

HttpRequestReader::Result HttpRequestReader::fail(int status, QString text) {
    errorStatus_ = status;
    errorText_ = std::move(text);
    return Result::Failed;
}

HttpRequestReader::Result HttpRequestReader::read(QByteArray &buffer) {
    if (!headDone_) {
        // Empty lines before a request line are passed over.
        qsizetype lead = 0;
        while (lead < buffer.size() && (buffer[lead] == '\r' || buffer[lead] == '\n'))
            ++lead;
        if (lead > 0)
            buffer.remove(0, lead);
        if (buffer.isEmpty())
            return Result::NeedMore;
        // Set only once something other than line breaks has come, so blank lines alone do not
        // count as a started request.
        started_ = true;
        qsizetype separator = 0;
        const qsizetype end = headEnd(buffer, separator);
        // Too large is decided in two ways: the end was found past the limit, or it is still
        // missing with more than the limit buffered. A head of exactly 16384 bytes is accepted.
        if (end < 0 || end > maxHeadBytes) {
            if (end > maxHeadBytes || buffer.size() > maxHeadBytes)
                return fail(431, QStringLiteral("request headers too large"));
            return Result::NeedMore;
        }
        // The parser works on a view into `buffer`, so the head is removed only afterwards. On
        // failure it has already stored the status and text.
        if (!parseHead(QByteArrayView(buffer).first(end)))
            return Result::Failed;
        buffer.remove(0, end + separator);
        headDone_ = true;
    }
    // Later calls come straight here while the body is incomplete. Without a body the length is 0
    // and the request is ready at once; bytes beyond it stay in `buffer` for the next request.
    if (buffer.size() < bodyLength_)
        return Result::NeedMore;
    request_.body = buffer.left(bodyLength_);
    buffer.remove(0, bodyLength_);
    return Result::Ready;
}

bool HttpRequestReader::refuse(int status, QString text) {
    fail(status, std::move(text));
    return false;
}

bool HttpRequestReader::parseHead(QByteArrayView head) {
    QList<QByteArrayView> lines;
    // The `<=` yields at least one line even for an empty head, which `lines.first()` below relies
    // on.
    for (qsizetype start = 0; start <= head.size();) {
        qsizetype nl = head.indexOf('\n', start);
        if (nl < 0)
            nl = head.size();
        QByteArrayView line = head.sliced(start, nl - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = nl + 1;
    }

    // Exactly one space between the parts: a doubled space gives a fourth, empty part and a 400.
    const QList<QByteArray> requestLine = lines.first().toByteArray().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty())
        return refuse(400, QStringLiteral("malformed request line"));
    for (char c : requestLine[0])
        if (!isTokenChar(c))
            return refuse(400, QStringLiteral("malformed method"));
    if (requestLine[2] == "HTTP/1.0")
        request_.http10 = true;
    else if (requestLine[2] != "HTTP/1.1")
        return refuse(505, QStringLiteral("HTTP version not supported"));
    request_.method = requestLine[0];

    const QByteArray &target = requestLine[1];
    if (!target.startsWith('/'))
        return refuse(400, QStringLiteral("the request target must be a path"));
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    // Split before decoding, so that an escaped slash stays inside its segment. Empty segments are
    // dropped, which makes "/proxies/" equal to "/proxies".
    for (const QByteArray &segment : path.split('/')) {
        if (segment.isEmpty())
            continue;
        const auto decoded = percentDecode(segment, false);
        if (!decoded)
            return refuse(400, QStringLiteral("bad percent-encoding in the path"));
        request_.segments.append(*decoded);
    }
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first '=' divides: "a=b=c" gives "a" and "b=c", and a bare "a" gets an empty
        // value.
        const qsizetype eq = pair.indexOf('=');
        const auto key = percentDecode(eq < 0 ? pair : pair.left(eq), true);
        const auto value = percentDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1), true);
        if (!key || !value)
            return refuse(400, QStringLiteral("bad percent-encoding in the query"));
        request_.query.append({*key, *value});
    }

    std::optional<qsizetype> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400, QStringLiteral("folded header lines are not accepted"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return refuse(400, QStringLiteral("malformed header line"));
        for (char c : line.first(colon))
            if (!isTokenChar(c))
                return refuse(400, QStringLiteral("malformed header name"));
        if (request_.headers.size() >= maxHeaders)
            return refuse(431, QStringLiteral("too many request headers"));
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        // The body's end is known only from Content-Length, so an encoded body could not be told
        // from the request after it.
        if (name == "transfer-encoding")
            return refuse(411, QStringLiteral("a request body needs a Content-Length"));
        if (name == "content-length") {
            bool ok = !value.isEmpty();
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            // At most 18 digits always fit a qlonglong; a longer value becomes -1 and is refused
            // as malformed. The digit check above also keeps out signs, which toLongLong would
            // accept.
            const qlonglong n = ok && value.size() <= 18 ? value.toLongLong(&ok) : -1;
            if (!ok || n < 0)
                return refuse(400, QStringLiteral("malformed Content-Length"));
            // Repeats of the same length pass; differing ones would leave the body's end
            // ambiguous.
            if (length && *length != n)
                return refuse(400, QStringLiteral("conflicting Content-Length headers"));
            if (n > maxBodyBytes)
                return refuse(413, QStringLiteral("request body too large"));
            length = n;
        }
        request_.headers.append({name, value});
    }
    bodyLength_ = length.value_or(0);
    return true;
}

HttpRequest HttpRequestReader::take() {
    HttpRequest out = std::move(request_);
    // A fresh object is needed because parseHead appends to the segments, query and headers and
    // sets `http10` only to true.
    request_ = HttpRequest();
    headDone_ = false;
    started_ = false;
    bodyLength_ = 0;
    return out;
}

} // namespace kerravo::corepeer
