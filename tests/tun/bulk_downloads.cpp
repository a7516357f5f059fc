/*
 * Runs both ends of a bulk transfer: a server sending a computable byte pattern and a client
 * comparing what arrives with it. `listen` starts loop threads and an acceptor that deals
 * connections out to them; each loop drives its connections through `step`. `bulkDownloads`
 * divides its downloads among reader threads, which take them through connect, an optional SOCKS5
 * exchange and the HTTP answer. Both ends use non-blocking sockets and edge-triggered epoll, so a
 * socket must be worked until `EAGAIN` or remembered, or it may stall. Both build on `pattern` and
 * `answerHead`, so changes there alter sent and expected bytes together.
 */
#include "bulk_downloads.h"

#include <QStringList>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo::test {

namespace {

// The run repeats every this many bytes (a prime: no segment size divides it).
constexpr size_t period = 65521;
// Also the most that is sent or compared in one call. A piece starts at offset 65520 at the latest
// and ends by 65520 + 1048576 = 1114096, within the 1114097 bytes `pattern` makes.
constexpr size_t chunk = 1 << 20;

// The run, long enough that any offset's next `chunk` bytes lie in one piece.
const char *pattern() {
    static const std::vector<char> bytes = [] {
        std::vector<char> all(period + chunk);
        for (size_t i = 0; i < all.size(); ++i) {
            // The top byte of a 32-bit product that wraps: position 0 gives 0x00, position 1 gives
            // 0x9E, and position 65521 is 0 again. The arithmetic must stay unsigned for the wrap
            // to be defined.
            const auto at = quint32(i % period);
            all[i] = char((at * 2654435761u) >> 24);
        }
        return all;
    }();
    return bytes.data();
}

std::string answerHead(qint64 bytes) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
}

bool sendAll(int fd, const std::string &bytes) {
    // One call without a retry: a partial write counts as failure. That suits the short requests
    // it is used for, each sent when little or nothing is queued on the socket.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

qint64 nanosecondsSince(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - then)
        .count();
}

// One accepted socket and how far it has come. `sent` at -1 means the request is still being read,
// a non-empty `answer` means header bytes are left, `sent` below `size` means body is left, and
// `ended` means only the client's close is awaited. The body is never copied in here; it goes out
// straight from `pattern`.
struct Connection {
    int fd;
    std::string head;
    std::string answer;  // the header, then the body
    qint64 size = 0;     // of the body
    qint64 sent = -1;    // body bytes sent (-1: the request is not in)
    bool ended = false;  // shut down for writing: waits for the client's end
    bool posted = false; // to go on after the loop's other connections
    bool closed = false; // over while posted: freed when its post is taken
};

// What a connection is sent at most in one turn of its loop before the
// loop's other connections get theirs (as a web server bounds each turn).
constexpr qint64 turnBytes = 256 * 1024;

// What the loop does next: `over` closes the connection, `waits` leaves it to a later epoll event,
// and `more` has to be called again by the loop itself, because the socket never reached `EAGAIN`.
enum class Step { over, waits, more };

// Moves a connection on as far as it goes now, or a turn's share of it.
Step step(Connection &c) {
    char bytes[512];
    while (c.sent < 0) {
        const ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return Step::over;
        if (n < 0)
            return Step::waits;
        c.head.append(bytes, size_t(n));
        if (c.head.find("\r\n\r\n") != std::string::npos) {
            // The number after the first slash is the body size: "GET /1000 HTTP/1.1" gives 1000.
            // A path without a leading number gives 0, thus a header with no body.
            c.size = std::atoll(c.head.c_str() + c.head.find('/') + 1);
            c.sent = 0;
            c.answer = answerHead(c.size);
        }
    }
    while (!c.answer.empty()) {
        const ssize_t n = ::send(c.fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN ? Step::waits : Step::over;
        // A partial send keeps the rest, so the next call resumes at the first unsent header byte.
        c.answer.erase(0, size_t(n));
    }
    // The end of the turn is fixed on entry. While the socket keeps taking bytes, a body of 600000
    // goes out in turns of 262144, 262144 and 75712; the last one leaves through the loop
    // condition and not as `more`.
    for (const qint64 turnEnd = c.sent + turnBytes; c.sent < c.size;) {
        if (c.sent >= turnEnd)
            return Step::more;
        const ssize_t n = ::send(c.fd, pattern() + c.sent % qint64(period),
                                 size_t(std::min<qint64>({c.size - c.sent, turnEnd - c.sent, qint64(chunk)})),
                                 MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN ? Step::waits : Step::over;
        c.sent += n;
    }
    // `step` can come back here many times while it waits for the client, so the flag keeps the
    // shutdown to one call.
    if (!c.ended) {
        ::shutdown(c.fd, SHUT_WR);
        c.ended = true;
    }
    // Closed once the client has closed, so no reset cuts what it still reads.
    for (;;) {
        const ssize_t n = ::recv(c.fd, bytes, sizeof bytes, 0);
        if (n <= 0)
            return n < 0 && errno == EAGAIN ? Step::waits : Step::over;
    }
}

int connectTo(const BulkWay &way) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (way.mark)
        setsockopt(fd, SOL_SOCKET, SO_MARK, &way.mark, sizeof way.mark);
    // Set before the connect, since TCP settles its window scaling during the handshake.
    if (way.receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &way.receiveBuffer, sizeof way.receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(way.socksPort ? way.socksPort : way.port);
    to.sin_addr.s_addr = htonl(way.socksPort ? INADDR_LOOPBACK : way.address.toIPv4Address());
    // A non-blocking connect normally reports `EINPROGRESS`; how it ended is read later through
    // `SO_ERROR`, once epoll reports the socket.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The SOCKS5 greeting (no authentication) and connect to the way's host, in one.
std::string socksRequest(const BulkWay &way) {
    const std::string host = way.socksHost.toStdString();
    // Greeting 05 01 00, then connect 05 01 00 with address type 03, a name preceded by its
    // length. That length is one byte, so the host can have at most 255. For "direct.test" it is
    // 11 and the whole request is 8 + 11 + 2 = 21 bytes.
    std::string request{'\x05', '\x01', '\x00', '\x05', '\x01', '\x00', '\x03', char(host.size())};
    request += host;
    // The port goes high byte first: 8080 becomes 1F 90.
    request += char(way.port >> 8);
    request += char(way.port & 0xff);
    return request;
}
// The SOCKS5 answers to it: the greeting's (2 bytes) and the connect's (10).
constexpr size_t socksAnswerBytes = 12;

} // namespace

// One epoll set and the thread that serves it. `wake` is an eventfd in the same set, there only to
// end a wait without a timeout.
struct BulkServer::Loop {
    int epoll = -1, wake = -1;
    std::thread thread;
};

BulkServer::BulkServer() = default;

BulkServer::~BulkServer() {
    // The order matters. The flag is set before anything is woken, the shutdown gets the acceptor
    // out of `accept4`, and joining it first means no connection is added to a loop that is
    // ending. The listener is closed last, so its number can't be reused while the acceptor might
    // still use it. After a failed `listen` there is no thread to join.
    stopping_ = true;
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto &loop : loops_) {
        const quint64 one = 1;
        (void)::write(loop->wake, &one, sizeof one);
    }
    for (auto &loop : loops_)
        loop->thread.join();
    if (listener_ >= 0)
        ::close(listener_);
}

bool BulkServer::listen(quint16 port, int threads) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::listen(listener_, 1024) != 0)
        return false;
    pattern(); // made before any thread sends from it
    // `threads` has to be at least 1, since the acceptor takes a remainder by the number of loops.
    // All loops are in place before the acceptor starts, so it reads `loops_` without a lock.
    for (int i = 0; i < threads; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        // A null pointer tells the wake descriptor from a connection in `run`.
        event.data.ptr = nullptr;
        epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &event);
        // Takes the bare pointer because the `unique_ptr` is moved into `loops_` next; the `Loop`
        // itself stays where it is on the heap.
        loop->thread = std::thread([this, l = loop.get()] { run(*l); });
        loops_.push_back(std::move(loop));
    }
    acceptor_ = std::thread([this] {
        for (size_t next = 0; !stopping_; ++next) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            Loop &loop = *loops_[next % loops_.size()];
            // From the moment it is in the epoll set it belongs to that loop's thread, which frees
            // it when `step` says it is over.
            auto *c = new Connection{fd};
            epoll_event event{};
            // Both directions are registered once and never changed. Adding a descriptor reports
            // what is already ready, so a request that came in before this call is not lost.
            event.events = EPOLLIN | EPOLLOUT | EPOLLET;
            event.data.ptr = c;
            epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event);
        }
    });
    return true;
}

void BulkServer::run(Loop &loop) {
    std::array<epoll_event, 64> ready{};
    // Connections whose turn ended with more to send: their sockets take
    // more, which no event tells again.
    std::vector<Connection *> posted, taking;
    // Runs one step and settles what becomes of the connection. A connection still listed in
    // `posted` is only marked closed, because freeing it here would leave that list with a
    // dangling pointer.
    const auto take = [&](Connection *c) {
        switch (step(*c)) {
        case Step::more:
            // An event can reach a connection that is already posted; the check keeps it from
            // being listed, and later freed, twice.
            if (!c->posted) {
                c->posted = true;
                posted.push_back(c);
            }
            break;
        case Step::waits:
            break;
        case Step::over:
            // Out of the set first: a copy of the descriptor in a child
            // the rig is starting would keep it there past the close.
            epoll_ctl(loop.epoll, EPOLL_CTL_DEL, c->fd, nullptr);
            ::close(c->fd);
            if (c->posted)
                c->closed = true;
            else
                delete c;
            break;
        }
    };
    while (!stopping_) {
        // With connections posted the wait only polls, so new events are picked up between turns
        // without delaying the transfers; with none it sleeps until a socket or `wake` has
        // something.
        const int n = epoll_wait(loop.epoll, ready.data(), int(ready.size()), posted.empty() ? -1 : 0);
        for (int i = 0; i < n; ++i)
            if (auto *c = static_cast<Connection *>(ready[size_t(i)].data.ptr))
                take(c);
        // Swapped out before the pass, so a connection that ends its turn with `more` goes into
        // the emptied `posted` and comes up again only after the next look at epoll.
        taking.swap(posted);
        for (Connection *c : taking) {
            // Cleared before `take`, so the connection can be posted again, or freed at once if
            // this step ends it.
            c->posted = false;
            if (c->closed)
                delete c;
            else
                take(c);
        }
        taking.clear();
    }
    for (Connection *c : posted)
        if (c->closed)
            delete c;
    ::close(loop.epoll);
    ::close(loop.wake);
}

// Lists only the counts that aren't zero, as in "2 failed, 1 with a wrong byte"; with no faults
// the text is empty.
QString BulkResult::faults() const {
    QStringList all;
    if (failed)
        all << QStringLiteral("%1 failed").arg(failed);
    if (cutShort)
        all << QStringLiteral("%1 cut short").arg(cutShort);
    if (corrupt)
        all << QStringLiteral("%1 with a wrong byte").arg(corrupt);
    return all.join(QStringLiteral(", "));
}

BulkResult bulkDownloads(const BulkWay &way, int count, qint64 each, int readers, BulkTimes *times,
                         int quietMs) {
    struct Download {
        int fd = -1;
        enum { connecting, greeted, reading } step = connecting;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point asked; // the HTTP request sent
        std::string answer;                          // the SOCKS answer as it comes
        qint64 got = 0;                              // of the HTTP answer
        bool corrupt = false;
    };
    const std::string socks = socksRequest(way);
    const std::string request =
        "GET /" + std::to_string(each) + " HTTP/1.1\r\nHost: " + way.socksHost.toStdString() + "\r\n\r\n";
    const std::string head = answerHead(each);
    const auto headBytes = qint64(head.size());
    std::vector<std::thread> threads;
    std::atomic<qint64> total{0};
    std::atomic<int> failed{0}, cutShort{0}, corrupt{0};
    // No more readers than downloads, but at least one: 3 downloads with 8 readers use 3 threads,
    // and 0 downloads use one that finds nothing to do.
    readers = std::max(1, std::min(count, readers));
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            const int epoll = epoll_create1(EPOLL_CLOEXEC);
            std::vector<Download> mine;
            // Deals the downloads out in strides: of 10 with 4 readers, reader 1 gets 1, 5 and 9.
            // The vector is filled before any address in it goes to epoll, because growing it
            // later would move the entries.
            for (int i = r; i < count; i += readers)
                mine.emplace_back();
            size_t open = 0;
            for (Download &d : mine) {
                d.since = std::chrono::steady_clock::now();
                // A connect that fails at once is counted here and never enters `open`, so the
                // loop below doesn't wait for it.
                if ((d.fd = connectTo(way)) < 0) {
                    ++failed;
                    continue;
                }
                epoll_event event{};
                event.events = EPOLLIN | EPOLLOUT | EPOLLET;
                event.data.ptr = &d;
                epoll_ctl(epoll, EPOLL_CTL_ADD, d.fd, &event);
                ++open;
            }
            // `clean`: the answer ended as a stream ends, not by a failure.
            const auto end = [&](Download &d, bool clean) {
                // A clean close still fails the download if it comes before the HTTP stage. Too
                // many bytes count as corrupt, and a download can be both corrupt and failed or
                // cut short.
                if (!clean || d.step != Download::reading)
                    ++failed;
                else if (d.got < headBytes + each)
                    ++cutShort;
                if (d.corrupt || d.got > headBytes + each)
                    ++corrupt;
                total += d.got;
                epoll_ctl(epoll, EPOLL_CTL_DEL, d.fd, nullptr);
                ::close(d.fd);
                // Marks the entry as finished for the timeout pass, which ends only downloads that
                // still have a descriptor.
                d.fd = -1;
                --open;
            };
            // Whether `n` bytes read at the answer's offset `at` are the ones sent there.
            const auto expected = [&](const char *bytes, qint64 n, qint64 at) {
                // A read can span header and body, so the two parts are compared apart. With
                // `each` at 1000 the header is 60 bytes: a read of 100 at offset 0 checks 60
                // against the header and 40 against the start of the pattern.
                if (at < headBytes) {
                    const qint64 inHead = std::min(n, headBytes - at);
                    if (std::memcmp(bytes, head.data() + at, size_t(inHead)) != 0)
                        return false;
                    bytes += inHead;
                    n -= inHead;
                    at += inHead;
                }
                // Bytes past the expected end aren't compared; `end` finds them by the count in
                // `got`.
                n = std::min(n, headBytes + each - at);
                return n <= 0 ||
                       std::memcmp(bytes, pattern() + (at - headBytes) % qint64(period), size_t(n)) == 0;
            };
            std::vector<char> buffer(chunk);
            std::array<epoll_event, 64> ready{};
            while (open > 0) {
                // The wait covers this reader's downloads together: an event on one starts it
                // anew, and a wait that brings none ends those still open as failed.
                const int n = epoll_wait(epoll, ready.data(), int(ready.size()), quietMs);
                if (n <= 0) {
                    for (Download &d : mine)
                        if (d.fd >= 0)
                            end(d, false);
                    break;
                }
                for (int i = 0; i < n; ++i) {
                    Download &d = *static_cast<Download *>(ready[size_t(i)].data.ptr);
                    if (d.fd < 0)
                        continue;
                    if (d.step == Download::connecting) {
                        int error = 0;
                        socklen_t size = sizeof error;
                        getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                        // Writable with no pending error means connected. With neither an error
                        // nor `EPOLLOUT` the connect is still under way, and a later event brings
                        // it back here.
                        if (error != 0 || !(ready[size_t(i)].events & EPOLLOUT)) {
                            if (error != 0)
                                end(d, false);
                            continue;
                        }
                        if (times) {
                            times->connectNs += nanosecondsSince(d.since);
                            ++times->connects;
                        }
                        // Restarts the clock for the SOCKS answer. `asked` is final only for a
                        // direct download; through SOCKS it is set again when the HTTP request
                        // goes out.
                        d.since = std::chrono::steady_clock::now();
                        d.step = way.socksPort ? Download::greeted : Download::reading;
                        d.asked = d.since;
                        if (!sendAll(d.fd, way.socksPort ? socks : request)) {
                            end(d, false);
                            continue;
                        }
                    }
                    // Entered right after the request too, and left only at `EAGAIN` or the end,
                    // since an edge-triggered event isn't repeated for bytes left unread.
                    for (;;) {
                        const ssize_t read = ::recv(d.fd, buffer.data(), buffer.size(), 0);
                        if (read < 0 && errno == EAGAIN)
                            break;
                        if (read <= 0) {
                            end(d, read == 0);
                            break;
                        }
                        if (d.step == Download::greeted) {
                            d.answer.append(buffer.data(), size_t(read));
                            if (d.answer.size() < socksAnswerBytes)
                                continue;
                            // Bytes 0 and 1 answer the greeting, byte 2 is the version of the
                            // connect answer and byte 3 its result, where 0 is success. More than
                            // 12 bytes is an error, as nothing can follow before the HTTP request
                            // is sent.
                            if (d.answer.size() > socksAnswerBytes || d.answer[3] != 0 ||
                                !sendAll(d.fd, request)) {
                                end(d, false);
                                break;
                            }
                            if (times) {
                                times->replyNs += nanosecondsSince(d.since);
                                ++times->replies;
                            }
                            d.step = Download::reading;
                            d.asked = std::chrono::steady_clock::now();
                            continue;
                        }
                        if (d.got == 0 && times) {
                            times->firstByteNs += nanosecondsSince(d.asked);
                            ++times->firstBytes;
                        }
                        // Compared at the offset before this read, so `got` is raised only
                        // afterwards. Once a wrong byte is found, the rest is just counted.
                        if (!d.corrupt && !expected(buffer.data(), read, d.got))
                            d.corrupt = true;
                        d.got += read;
                    }
                }
            }
            ::close(epoll);
        });
    // The readers work on this call's locals by reference, so all are joined before the totals are
    // read and before it returns.
    for (std::thread &t : threads)
        t.join();
    BulkResult result;
    result.bytes = total;
    result.failed = failed;
    result.cutShort = cutShort;
    result.corrupt = corrupt;
    return result;
}

} // namespace kerravo::test
