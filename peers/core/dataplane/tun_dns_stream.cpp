/*
 * Serves length-prefixed DNS messages on accepted TCP sockets, driven by the epoll loop of one
 * thread. watchIn() has to come before add(), because it sets the epoll descriptor that streams
 * register with. serve() then tells the answers' wake-up from a stream's event: a stream's bytes
 * are cut into queries for the handler, and each answer comes back through the mailbox to be
 * framed and sent. The mailbox alone is shared with other threads, so the stream table and the
 * streams need no lock.
 */
#include "tun_dns_stream.h"

#include "tun_packet.h"

#include <array>
#include <mutex>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::corepeer {

namespace {
// A DNS stream with nothing to do is closed after this long.
constexpr auto idleLimit = std::chrono::seconds(30);
constexpr size_t maxStreams = 64;
} // namespace

struct TunDnsStreams::Stream : TunWatched {
    Stream() : TunWatched(TunWatched::dnsStream) {}
    int fd = -1;
    quint64 id = 0;
    QString from;
    // `in` holds bytes not yet cut into whole messages, `out` framed answers the socket has not
    // taken yet.
    QByteArray in, out;
    bool ended = false;
    // Queries handed on and not yet answered; they keep a stream open after its peer has finished
    // sending.
    int pending = 0;
    quint32 events = 0;
    std::chrono::steady_clock::time_point active;
};

// The answers that come back from other threads, and the descriptor that
// wakes the stack's thread for them (closed with it).
struct TunDnsStreams::Mailbox {
    std::mutex mutex;
    std::vector<std::pair<quint64, QByteArray>> answers;
    int wake = -1;
    ~Mailbox() {
        if (wake >= 0)
            ::close(wake);
    }
    // Runs on the answering thread, whose shared pointer keeps `wake` open during the write.
    // Several posts before the stack's thread reads add up to one wake-up, which takes them all.
    void post(quint64 id, QByteArray answer) {
        const std::lock_guard lock(mutex);
        answers.emplace_back(id, std::move(answer));
        const quint64 one = 1;
        (void)::write(wake, &one, sizeof one);
    }
};

TunDnsStreams::TunDnsStreams(TunStack::DnsHandler onDns, std::atomic<quint64> &queries)
    : onDns_(std::move(onDns)), queries_(queries), mailbox_(std::make_shared<Mailbox>()) {}

TunDnsStreams::~TunDnsStreams() {
    closeAll();
}

bool TunDnsStreams::watchIn(int epoll) {
    epoll_ = epoll;
    mailbox_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &answersTag_;
    return mailbox_->wake >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, mailbox_->wake, &event) == 0;
}

// Takes ownership of `fd`, which must be non-blocking: serveStream() reads until nothing is left
// and would otherwise hold up the thread.
void TunDnsStreams::add(int fd, const QString &from) {
    if (streams_.size() >= maxStreams) {
        ::close(fd);
        return;
    }
    auto *stream = new Stream;
    stream->fd = fd;
    stream->id = nextId_++;
    stream->from = from;
    stream->active = std::chrono::steady_clock::now();
    streams_[stream->id] = stream;
    epoll_event event{};
    event.events = stream->events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = stream;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void TunDnsStreams::serve(TunWatched *tag, quint32 events) {
    if (tag == &answersTag_) {
        // Reading resets the counter before the answers are taken, so one posted in between raises
        // it again and is not left waiting.
        quint64 count = 0;
        (void)::read(mailbox_->wake, &count, sizeof count);
        takeAnswers();
        return;
    }
    serveStream(static_cast<Stream *>(tag), events);
}

void TunDnsStreams::serveStream(Stream *stream, quint32 events) {
    if (events & EPOLLERR) {
        close(stream);
        return;
    }
    if (events & EPOLLOUT)
        flush(stream);
    if (!stream->ended && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
        std::array<char, 16384> chunk;
        for (;;) {
            const ssize_t n = ::read(stream->fd, chunk.data(), chunk.size());
            if (n == 0)
                stream->ended = true;
            if (n <= 0)
                break;
            stream->in.append(chunk.data(), n);
            stream->active = std::chrono::steady_clock::now();
            // One message at most 64 KiB with its length: more is not DNS.
            if (stream->in.size() > 2 * 65537) {
                close(stream);
                return;
            }
        }
        const auto *p = reinterpret_cast<const quint8 *>(stream->in.constData());
        qsizetype at = 0;
        while (stream->in.size() - at >= 2) {
            const int size = tunpacket::load16(p + at);
            if (size == 0) {
                close(stream);
                return;
            }
            // An incomplete message stays in `in` for the next read. With 40 bytes there and a
            // length of 29, one query is cut, `at` becomes 31 and 9 bytes remain.
            if (stream->in.size() - at - 2 < size)
                break;
            QByteArray query = stream->in.mid(at + 2, size);
            at += 2 + size;
            ++stream->pending;
            queries_.fetch_add(1, std::memory_order_relaxed);
            std::weak_ptr<Mailbox> weak = mailbox_;
            const quint64 id = stream->id;
            // The callback holds the id and a weak pointer, so a late answer touches neither a
            // deleted stream nor a mailbox that is gone.
            onDns_(std::move(query), stream->from, [weak, id](QByteArray answer) {
                if (const auto box = weak.lock())
                    box->post(id, std::move(answer));
            });
        }
        // Removed once after the loop, since `p` and `at` refer to the buffer as it was.
        stream->in.remove(0, at);
    }
    // A peer gone whole takes no answer any more.
    if ((events & EPOLLHUP) || (stream->ended && stream->pending == 0 && stream->out.isEmpty())) {
        close(stream);
        return;
    }
    // Epoll is level-triggered: an ended stream still watched for input, or an empty one for
    // output, would wake the thread without pause.
    const quint32 wanted = (stream->ended ? 0u : quint32(EPOLLIN | EPOLLRDHUP)) |
                           (stream->out.isEmpty() ? 0u : quint32(EPOLLOUT));
    if (wanted != stream->events) {
        epoll_event event{};
        event.events = stream->events = wanted;
        event.data.ptr = stream;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, stream->fd, &event);
    }
}

void TunDnsStreams::flush(Stream *stream) {
    while (!stream->out.isEmpty()) {
        const ssize_t n = ::send(stream->fd, stream->out.constData(), static_cast<size_t>(stream->out.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        stream->out.remove(0, n);
    }
}

// Deletes `stream`, so callers must not touch it afterwards.
void TunDnsStreams::close(Stream *stream) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, stream->fd, nullptr);
    ::close(stream->fd);
    streams_.erase(stream->id);
    delete stream;
}

void TunDnsStreams::takeAnswers() {
    std::vector<std::pair<quint64, QByteArray>> answers;
    {
        const std::lock_guard lock(mailbox_->mutex);
        answers.swap(mailbox_->answers);
    }
    for (auto &[id, answer] : answers) {
        const auto found = streams_.find(id);
        // Closed meanwhile; ids are not reused, so its answer cannot reach another stream.
        if (found == streams_.end())
            continue;
        Stream *stream = found->second;
        --stream->pending;
        stream->active = std::chrono::steady_clock::now();
        // An empty answer, or one too long for the two-byte length, sends nothing but still counts
        // as answered.
        if (!answer.isEmpty() && answer.size() <= 65535) {
            quint8 size[2];
            tunpacket::store16(size, static_cast<quint16>(answer.size()));
            stream->out.append(reinterpret_cast<const char *>(size), 2);
            stream->out.append(answer);
        }
        flush(stream);
        // No events means no reading: this only closes a finished stream or updates what epoll
        // watches.
        serveStream(stream, 0);
    }
}

void TunDnsStreams::sweep() {
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because close() erases from the map being walked.
    std::vector<Stream *> idle;
    for (const auto &[id, stream] : streams_)
        if (now - stream->active > idleLimit)
            idle.push_back(stream);
    for (Stream *stream : idle)
        close(stream);
}

void TunDnsStreams::closeAll() {
    for (auto &[id, stream] : std::unordered_map<quint64, Stream *>(streams_))
        close(stream);
}

} // namespace kerravo::corepeer
