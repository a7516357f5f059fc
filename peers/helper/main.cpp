#include "core/helper_protocol.h"
#include "dataplane/tun_routes.h"
#include "helper_server.h"
#include "helper_token.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The core's TUN device needs the network administration right. A helper
// that holds it (running as root, or given it as a file capability) hands it
// on to the core it starts; the client never holds it.
void passNetworkRightOn() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    const unsigned bit = 1u << CAP_NET_ADMIN;
    if (!(data[0].permitted & bit))
        return;
    data[0].inheritable |= bit;
    if (syscall(SYS_capset, &header, data) == 0)
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Starts and stops the proxy core for the client."));
    parser.addHelpOption();
    QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
        QStringLiteral("port"), QString::number(kerravo::helperprotocol::defaultPort));
    QCommandLineOption coreOption(QStringLiteral("core"), QStringLiteral("The core executable it may start."),
                                  QStringLiteral("path"),
                                  QDir(app.applicationDirPath()).filePath(QStringLiteral("KerravoCore")));
    QCommandLineOption tokenOption(
        QStringLiteral("token-file"),
        QStringLiteral("The installing user's token file, created owner-only when missing."),
        QStringLiteral("path"), kerravo::helperprotocol::defaultTokenFile());
    QCommandLineOption installOption(QStringLiteral("install"),
                                     QStringLiteral("Create the token file if needed, then exit."));
    parser.addOption(portOption);
    parser.addOption(coreOption);
    parser.addOption(tokenOption);
    parser.addOption(installOption);
    parser.process(app);

    QString tokenError;
    const QByteArray token = kerravo::helper::loadOrCreateToken(parser.value(tokenOption), &tokenError);
    if (token.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(tokenError));
        return 1;
    }
    if (parser.isSet(installOption))
        return 0;

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    passNetworkRightOn();
    // A helper that was killed could not clean up after its core: do it now.
    kerravo::tunroutes::remove();
    kerravo::helper::HelperServer server(parser.value(coreOption), token);
    if (!server.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Tests that ask for any free port read the chosen one from here.
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
