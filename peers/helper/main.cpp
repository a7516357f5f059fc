#include "core/helper_protocol.h"
#include "dataplane/tun_routes.h"
#include "helper_lock.h"
#include "helper_server.h"
#include "helper_token.h"
#include "network_right.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace {

// The system copy holds the right from its file: whatever its caller put in
// the environment (a search path, libraries, Qt's plugin and platform
// settings) goes before anything reads it. Only where the user's own token
// lies is kept.
void keepOnlyTheTokensPlace() {
    QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    ::clearenv();
    if (!home.isEmpty())
        ::setenv("HOME", home.constData(), 1);
    if (!config.isEmpty())
        ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
}

} // namespace

int main(int argc, char **argv) {
    const bool fromFile = kerravo::helper::networkright::fromFile();
    if (fromFile)
        keepOnlyTheTokensPlace();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Starts and stops the proxy core for the client."));
    parser.addHelpOption();
    QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
        QStringLiteral("port"), QString::number(kerravo::helperprotocol::defaultPort));
    const QString besideCore = QDir(app.applicationDirPath()).filePath(QStringLiteral("KerravoCore"));
    QCommandLineOption coreOption(
        QStringLiteral("core"),
        QStringLiteral("The core executable it may start (the copy installed for all users always starts "
                       "the core beside it)."),
        QStringLiteral("path"), besideCore);
    QCommandLineOption tokenOption(
        QStringLiteral("token-file"),
        QStringLiteral("The installing user's token file, created owner-only when missing."),
        QStringLiteral("path"), kerravo::helperprotocol::defaultTokenFile());
    QCommandLineOption installOption(QStringLiteral("install"),
                                     QStringLiteral("Create the token file if needed, then exit."));
    QCommandLineOption systemOption(
        QString::fromLatin1(kerravo::helper::networkright::systemCopyOption),
        QStringLiteral("As root: copy this helper and its core into the folder, owned by root, the helper "
                       "with the network administration right for the installing user alone, then exit."),
        QStringLiteral("folder"));
    QCommandLineOption userOption(
        QString::fromLatin1(kerravo::helper::networkright::userOption),
        QStringLiteral("With --install-system from a root shell: the user it is installed for."),
        QStringLiteral("user"));
    parser.addOption(systemOption);
    parser.addOption(userOption);
    parser.addOption(portOption);
    parser.addOption(coreOption);
    parser.addOption(tokenOption);
    parser.addOption(installOption);
    parser.process(app);

    if (parser.isSet(systemOption)) {
        QString error;
        const auto user = kerravo::helper::networkright::installingUser(parser.value(userOption), &error);
        if (user)
            error = kerravo::helper::networkright::installSystemCopy(parser.value(systemOption),
                                                                     QCoreApplication::applicationFilePath(),
                                                                     parser.value(coreOption), *user);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("installed in %s\n", qPrintable(parser.value(systemOption)));
        return 0;
    }

    // The copy that holds the right runs for the user it was installed for
    // alone, whoever else shares that user's group.
    if (fromFile) {
        if (const QString refusal =
                kerravo::helper::networkright::refusalForCaller(QCoreApplication::applicationFilePath());
            !refusal.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(refusal));
            return 1;
        }
    }

    // The copy for all users never starts what its caller names.
    const QString core = fromFile ? besideCore : parser.value(coreOption);
    if (fromFile && parser.isSet(coreOption) && parser.value(coreOption) != besideCore)
        std::fprintf(stderr, "--core is ignored: this copy starts %s\n", qPrintable(besideCore));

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
    // Nothing of the routing is touched before this helper holds its lock and
    // its port: a second one started meanwhile ends here and leaves the
    // running one's routing alone.
    kerravo::helper::HelperLock lock;
    if (const QString why = lock.take(parser.value(tokenOption) + QStringLiteral(".lock")); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    kerravo::helper::HelperServer server(core, token);
    if (!server.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // The core's TUN device needs the network administration right. A helper
    // that holds it hands it on to the core it starts (and to the "ip" that
    // core runs); the client never holds it.
    QString why;
    const bool right = kerravo::helper::networkright::passOn(core, &why);
    if (!why.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(why));
    server.setPassesNetworkRight(right);
    // A helper of this user that was killed could not clean up after its
    // core: do it now.
    kerravo::tunroutes::remove();
    // Tests that ask for any free port read the chosen one from here.
    std::printf("listening on %u\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
