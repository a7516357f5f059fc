#include "core/helper_protocol.h"
#include "core_peer.h"
#include "dataplane/heap_bounds.h"
#include "link_client.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {
kerravo::corepeer::LinkClient *activeLink = nullptr;

// A failure nothing caught: the client hears of it as a crash event before
// the process ends.
[[noreturn]] void onTerminate() {
    QString message = QStringLiteral("core terminated");
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            message += QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    if (activeLink)
        activeLink->reportCrash(message);
    std::abort();
}
} // namespace

// Started with the client's port as its one argument; the one-time secret it
// must present comes in the environment and is cleared at once, so nothing
// this process starts inherits it.
int main(int argc, char **argv) {
    // Every loop of the core (the link's and the relay loops) only waits on
    // sockets and timers: Qt's own poll loop does that with less work per
    // wake-up than the GLib one.
    qputenv("QT_NO_GLIB", "1");
    kerravo::corepeer::boundHeaps();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const uint port = args.size() == 2 ? args[1].toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: KerravoCore <port>\n");
        return 2;
    }
    const QByteArray secret = qgetenv(kerravo::helperprotocol::secretVariable);
    qunsetenv(kerravo::helperprotocol::secretVariable);

    kerravo::corepeer::CorePeer peer;
    kerravo::corepeer::LinkClient link(peer, secret);
    activeLink = &link;
    std::set_terminate(onTerminate);
    // Without its client the core has nothing to do: it ends with the link.
    QObject::connect(
        &link, &kerravo::corepeer::LinkClient::finished, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    link.connectTo(static_cast<quint16>(port));
    return app.exec();
}
