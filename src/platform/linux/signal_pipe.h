#pragma once

#include <QList>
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
    // Installs the handlers for SIGTERM and SIGINT (once). Signals that come
    // before anything follows `signalled` are held until `release`.
    bool install();
    // From now on `signalled` carries every signal; the held ones follow at
    // once (queued).
    void release();

signals:
    void signalled(int signalNumber);

private:
    SignalPipe() = default;
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool released_ = false;
    QList<int> held_;
};

} // namespace kerravo
