/*
 * Turns SIGINT and SIGTERM into a callback on the Qt event loop through a non-blocking socket
 * pair: the handler writes a byte to one end, and a notifier on the other end runs the callback.
 * The descriptors sit at file level because a signal handler receives no object pointer.
 */
#include "app/stop_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kerravo {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Nothing to do on failure: the pipe is full and a stop is already queued.
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
}
} // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Drained first: leftover bytes would fire the notifier again, and signals queued together
        // end in one call.
        while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
        }
        if (onStop_)
            onStop_();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals() {
    // Default handling returns before the descriptors close, so a late signal cannot write to a
    // closed one.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    for (int &fd : pipeFds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

} // namespace kerravo
