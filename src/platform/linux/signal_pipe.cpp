/*
 * Carries termination signals from an asynchronous handler into Qt's event loop. onSignal writes
 * one byte to one end of a socket pair, and onReadable, woken by the notifier, drains the other
 * end; what it reads before release goes to held_ instead. install makes the socket pair before it
 * registers the handlers, so a handler has a valid descriptor to write to.
 */
#include "platform/linux/signal_pipe.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kerravo {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int number) {
    // write may change errno while the interrupted code still has to read its own value, so it is
    // put back afterwards.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe: one write; a full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(pipeFds[0], &byte, 1);
    errno = saved;
}
} // namespace

SignalPipe &SignalPipe::instance() {
    static SignalPipe *pipe = new SignalPipe; // lives for the process, like the handlers
    return *pipe;
}

bool SignalPipe::install() {
    if (notifier_)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0)
        return false;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void SignalPipe::onReadable() {
    unsigned char bytes[16];
    ssize_t n = 0;
    // The socket is non-blocking, so read returns -1 once it is empty and the loop ends instead of
    // stalling the event loop.
    while ((n = ::read(pipeFds[1], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (released_)
                emit signalled(bytes[i]);
            else
                held_.append(bytes[i]);
        }
}

void SignalPipe::release() {
    if (released_)
        return;
    released_ = true;
    const QList<int> held = std::exchange(held_, {});
    for (const int number : held)
        QMetaObject::invokeMethod(
            this, [this, number] { emit signalled(number); }, Qt::QueuedConnection);
}

} // namespace kerravo
