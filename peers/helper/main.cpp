#include "core/helper_protocol.h"
#include "dataplane/tun_routes.h"
#include "helper_server.h"
#include "helper_token.h"
#include "network_right.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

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
    QCommandLineOption systemOption(
        QString::fromLatin1(kerravo::helper::networkright::systemCopyOption),
        QStringLiteral("As root: copy this helper and its core into the folder, owned by root, the helper "
                       "with the network administration right, then exit."),
        QStringLiteral("folder"));
    parser.addOption(systemOption);
    parser.addOption(portOption);
    parser.addOption(coreOption);
    parser.addOption(tokenOption);
    parser.addOption(installOption);
    parser.process(app);

    if (parser.isSet(systemOption)) {
        const QString error = kerravo::helper::networkright::installSystemCopy(
            parser.value(systemOption), QCoreApplication::applicationFilePath(), parser.value(coreOption));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("installed in %s\n", qPrintable(parser.value(systemOption)));
        return 0;
    }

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
    // The core's TUN device needs the network administration right. A helper
    // that holds it hands it on to the core it starts (and to the "ip" that
    // core runs); the client never holds it.
    QString why;
    const bool right = kerravo::helper::networkright::passOn(parser.value(coreOption), &why);
    if (!why.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(why));
    // A helper that was killed could not clean up after its core: do it now.
    kerravo::tunroutes::remove();
    kerravo::helper::HelperServer server(parser.value(coreOption), token);
    server.setPassesNetworkRight(right);
    if (!server.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Tests that ask for any free port read the chosen one from here.
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
