#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kerravo {

// Termination signals (SIGTERM, SIGINT) brought into the event loop: the
// signal handler only writes the signal's number into a socket pair, and a
// notifier on the other end emits `signalled` on the UI thread, where the
// exit may do anything.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    static SignalPipe &instance();
    // Installs the handlers for SIGTERM and SIGINT (once).
    bool install();

signals:
    void signalled(int signalNumber);

private:
    SignalPipe() = default;
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kerravo
