#include "tls_layer.h"

#include <QHash>
#include <QHostAddress>
#include <mutex>

#include <deque>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kerravo::corepeer {

namespace {
// Sessions the nodes offered, by the key of the connections that may resume
// them; each is handed out once (a TLS 1.3 ticket is meant for one use). A
// node carries many connections at once (a web page opens dozens), and each
// that finds no session makes a full hand-shake: a key keeps as many as that.
class SessionCache {
public:
    static SessionCache &instance() {
        static SessionCache cache;
        return cache;
    }
    // Takes ownership of `session`.
    void put(const QByteArray &key, SSL_SESSION *session) {
        const std::lock_guard lock(mutex_);
        auto &kept = sessions_[key];
        kept.push_back(session);
        ++count_;
        while (kept.size() > perKey) {
            SSL_SESSION_free(kept.front());
            kept.pop_front();
            --count_;
        }
        if (sessions_.size() > keys || count_ > total)
            dropAllButLocked(key);
    }
    // A session for `key` (the caller frees it), or null.
    SSL_SESSION *take(const QByteArray &key) {
        const std::lock_guard lock(mutex_);
        const auto it = sessions_.find(key);
        if (it == sessions_.end() || it->empty())
            return nullptr;
        SSL_SESSION *session = it->back();
        it->pop_back();
        --count_;
        return session;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        dropAllButLocked({});
    }

private:
    static constexpr std::size_t perKey = 128;
    static constexpr qsizetype keys = 256;
    static constexpr std::size_t total = 1024;
    void dropAllButLocked(const QByteArray &keep) {
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it.key() == keep) {
                ++it;
                continue;
            }
            for (SSL_SESSION *session : *it)
                SSL_SESSION_free(session);
            count_ -= it->size();
            it = sessions_.erase(it);
        }
    }
    std::mutex mutex_;
    QHash<QByteArray, std::deque<SSL_SESSION *>> sessions_;
    std::size_t count_ = 0;
};

// Where a connection's session key is kept for the new-session call.
int sessionKeyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int keepSession(SSL *ssl, SSL_SESSION *session) {
    const auto *key = static_cast<const QByteArray *>(SSL_get_ex_data(ssl, sessionKeyIndex()));
    if (!key || key->isEmpty() || !SSL_SESSION_is_resumable(session))
        return 0;
    SessionCache::instance().put(*key, session);
    return 1; // the cache holds the reference now
}

// One client context for every connection of the process: loading the trust
// store is costly, and a context is safe to share between threads once set up.
SSL_CTX *clientContext() {
    static SSL_CTX *context = [] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, keepSession);
        return ctx;
    }();
    return context;
}

QString sslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return QStringLiteral("connection closed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}
} // namespace

struct TlsLayer::Handles {
    SSL *ssl = nullptr;
    QByteArray sessionKey; // empty: sessions are neither kept nor resumed
    BIO *in = nullptr;     // wire bytes from the node
    BIO *out = nullptr;    // wire bytes for the node
    ~Handles() {
        if (ssl)
            SSL_free(ssl); // frees both memory buffers
    }
};

TlsLayer::TlsLayer(const QString &serverName, const QStringList &alpn, bool verify, const QString &node)
    : ssl_(std::make_unique<Handles>()) {
    ssl_->ssl = SSL_new(clientContext());
    if (!node.isEmpty()) {
        ssl_->sessionKey =
            (node + QLatin1Char('\n') + serverName + QLatin1Char('\n') + alpn.join(QLatin1Char(',')) +
             (verify ? QLatin1String("\nverify") : QLatin1String("")))
                .toUtf8();
        SSL_set_ex_data(ssl_->ssl, sessionKeyIndex(), &ssl_->sessionKey);
        if (SSL_SESSION *session = SessionCache::instance().take(ssl_->sessionKey)) {
            SSL_set_session(ssl_->ssl, session);
            SSL_SESSION_free(session);
        }
    }
    ssl_->in = BIO_new(BIO_s_mem());
    ssl_->out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(ssl_->in, -1);
    SSL_set_bio(ssl_->ssl, ssl_->in, ssl_->out);
    SSL_set_connect_state(ssl_->ssl);
    const QByteArray name = serverName.toUtf8();
    const bool isAddress = !QHostAddress(serverName).isNull();
    if (!name.isEmpty() && !isAddress)
        SSL_set_tlsext_host_name(ssl_->ssl, name.constData());
    if (verify) {
        SSL_set_verify(ssl_->ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM *param = SSL_get0_param(ssl_->ssl);
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
        else if (!name.isEmpty())
            SSL_set1_host(ssl_->ssl, name.constData());
    } else {
        SSL_set_verify(ssl_->ssl, SSL_VERIFY_NONE, nullptr);
    }
    QByteArray protos;
    for (const QString &proto : alpn) {
        const QByteArray p = proto.toLatin1();
        if (!p.isEmpty() && p.size() < 256)
            protos += char(p.size()) + p;
    }
    if (!protos.isEmpty())
        SSL_set_alpn_protos(ssl_->ssl, reinterpret_cast<const unsigned char *>(protos.constData()),
                            static_cast<unsigned>(protos.size()));
}

TlsLayer::~TlsLayer() {
    // Streams through a node mostly end by closing, without TLS's closing
    // message, and the library then takes the connection's session for bad:
    // the last session the node gave (often its only one) could never be
    // resumed. A stream that failed keeps that verdict.
    if (done_ && error().isEmpty())
        SSL_set_shutdown(ssl_->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

bool TlsLayer::resumed() const {
    return done_ && SSL_session_reused(ssl_->ssl) == 1;
}

void TlsLayer::forgetSessions() {
    SessionCache::instance().clear();
}

bool TlsLayer::failWithSsl(const QString &what) {
    const long verified = SSL_get_verify_result(ssl_->ssl);
    if (verified != X509_V_OK && !done_)
        return fail(QStringLiteral("TLS %1: certificate not trusted (%2)")
                        .arg(what, QString::fromLatin1(X509_verify_cert_error_string(verified))));
    return fail(QStringLiteral("TLS %1: %2").arg(what, sslErrorText()));
}

bool TlsLayer::drainWire(QByteArray &out) {
    // Straight from the memory buffer into `out`, which grows once.
    while (const size_t pending = BIO_ctrl_pending(ssl_->out)) {
        const qsizetype at = out.size();
        out.resize(at + qsizetype(pending));
        const int n = BIO_read(ssl_->out, out.data() + at, int(pending));
        out.resize(at + std::max(n, 0));
        if (n <= 0)
            break;
    }
    return true;
}

QByteArray TlsLayer::start() {
    QByteArray out;
    step(out);
    return out;
}

bool TlsLayer::step(QByteArray &reply) {
    if (done_)
        return true;
    const int r = SSL_do_handshake(ssl_->ssl);
    drainWire(reply);
    if (r == 1) {
        done_ = true;
        if (!held_.isEmpty()) {
            const QByteArray held = std::exchange(held_, QByteArray());
            return encode(held, reply);
        }
        return true;
    }
    const int code = SSL_get_error(ssl_->ssl, r);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return true;
    return failWithSsl(QStringLiteral("hand-shake failed"));
}

bool TlsLayer::encode(QByteArrayView plain, QByteArray &out) {
    if (!done_) {
        held_ += plain;
        return true;
    }
    qsizetype offset = 0;
    while (offset < plain.size()) {
        const int chunk = int(std::min<qsizetype>(plain.size() - offset, 1 << 20));
        const int n = SSL_write(ssl_->ssl, plain.data() + offset, chunk);
        if (n <= 0)
            return failWithSsl(QStringLiteral("write failed"));
        offset += n;
        drainWire(out);
    }
    return true;
}

bool TlsLayer::decode(QByteArrayView wire, QByteArray &plain, QByteArray &reply) {
    if (closed_)
        return true;
    if (!wire.isEmpty() && BIO_write(ssl_->in, wire.data(), int(wire.size())) != int(wire.size()))
        return fail(QStringLiteral("TLS buffer failed"));
    if (!done_) {
        if (!step(reply))
            return false;
        if (!done_)
            return true;
    }
    // Decrypted in place into `plain`: the records' plain text is never
    // longer than the wire bytes that hold them, so one growth fits what
    // this input brings (and a record left over from before).
    const qsizetype room = wire.size() + 16 * 1024 + 256;
    while (true) {
        const qsizetype at = plain.size();
        if (plain.capacity() - at < 16 * 1024)
            plain.reserve(at + room);
        plain.resize(plain.capacity());
        const int n =
            SSL_read(ssl_->ssl, plain.data() + at, int(std::min<qsizetype>(plain.size() - at, 1 << 30)));
        plain.resize(at + std::max(n, 0));
        if (n > 0)
            continue;
        drainWire(reply); // post-hand-shake messages may want an answer
        const int code = SSL_get_error(ssl_->ssl, n);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
            return true;
        if (code == SSL_ERROR_ZERO_RETURN) {
            // The node closed: it may wait for our close before it ends the TCP stream.
            closed_ = true;
            SSL_shutdown(ssl_->ssl);
            drainWire(reply);
            return true;
        }
        return failWithSsl(QStringLiteral("read failed"));
    }
}

} // namespace kerravo::corepeer
