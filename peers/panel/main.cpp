// KerravoPanel --dialect xboard|v2board|xiao --state FILE [--port N] [--tls-dir DIR]
// Its first line on standard output is the base address it serves.

#include "panel_api.h"
#include "panel_http.h"
#include "tls_material.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

using namespace kerravo::panel;

namespace {

// Picks the folder PanelApi reads subscription templates from. An unset KERRAVO_SHARED_DIR and an
// empty one count the same: both fall back to the path compiled in as
// KERRAVO_PANEL_TEMPLATES_DEFAULT. Whether the folder exists is not tested here; main() checks the
// one file the dialect needs.
QString templateDir() {
    const QString shared = qEnvironmentVariable("KERRAVO_SHARED_DIR");
    if (!shared.isEmpty())
        return QDir(shared).filePath(QStringLiteral("fixtures/panel-templates"));
    return QStringLiteral(KERRAVO_PANEL_TEMPLATES_DEFAULT);
}

// Reports a failed start on standard error, since the first line on standard output is reserved
// for the base address. Returns 2, so a caller can tell a bad argument, state file or TLS setup
// from a failed listen, which returns 1.
int usage(const char *why) {
    std::fprintf(stderr, "KerravoPanel: %s\n", why);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local panel server speaking the panel web API."));
    parser.addHelpOption();
    QCommandLineOption dialectOption(QStringLiteral("dialect"), QStringLiteral("xboard, v2board or xiao."),
                                     QStringLiteral("dialect"));
    QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("The state file (JSON)."),
                                   QStringLiteral("file"));
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption tlsOption(QStringLiteral("tls-dir"),
                                 QStringLiteral("Serve HTTPS; the CA certificate to trust is written here."),
                                 QStringLiteral("dir"));
    parser.addOptions({dialectOption, stateOption, portOption, tlsOption});
    // Ends the process itself on --help or an unknown option, so nothing below runs in those
    // cases.
    parser.process(app);

    const auto dialect = parseDialect(parser.value(dialectOption));
    if (!dialect)
        return usage("--dialect must be xboard, v2board or xiao");
    if (!parser.isSet(stateOption))
        return usage("--state FILE is required");
    bool ok = false;
    // toUInt() clears `ok` for text that is no unsigned number, such as "-1" or "abc". 70000
    // parses well, so the range needs its own test before the cast to quint16 below, which would
    // turn it into 4464.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return usage("bad --port");

    QString error;
    const QString statePath = QFileInfo(parser.value(stateOption)).absoluteFilePath();
    auto state = PanelApi::loadState(statePath, &error);
    if (!state)
        return usage(error.toUtf8().constData());

    std::optional<QSslConfiguration> tls;
    if (parser.isSet(tlsOption)) {
        const auto material = makeTlsMaterial(&error);
        if (!material)
            return usage(error.toUtf8().constData());
        QDir dir(parser.value(tlsOption));
        // Creates missing parents too and succeeds when the folder is already there.
        if (!dir.mkpath(QStringLiteral(".")))
            return usage("cannot create --tls-dir");
        QSaveFile ca(dir.filePath(QStringLiteral("ca.crt")));
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a client
        // reading ca.crt sees either the old certificate or the whole new one.
        if (!ca.open(QIODevice::WriteOnly) || ca.write(material->caCertificatePem) < 0 || !ca.commit())
            return usage("cannot write the CA certificate");
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The server's own certificate comes first, then the CA that follows it in the chain; the
        // private key set next belongs to the first.
        config.setLocalCertificateChain(
            {QSslCertificate(material->serverCertificatePem), QSslCertificate(material->caCertificatePem)});
        config.setPrivateKey(QSslKey(material->serverKeyPem, QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
        config.setProtocol(QSsl::TlsV1_2OrLater);
        tls = config;
    }

    // Without its template every subscription is refused (500); the rest of
    // the API still serves, so this is said once here rather than ending.
    const QString templates = templateDir();
    const QString templatePath = QDir(templates).filePath(PanelApi::templateFile(*dialect));
    if (!QFileInfo(templatePath).isReadable())
        std::fprintf(stderr,
                     "KerravoPanel: no subscription template at %s (the templates come from "
                     "KERRAVO_SHARED_DIR/fixtures/panel-templates): subscriptions answer 500\n",
                     QFile::encodeName(templatePath).constData());
    // `state` is moved from here and must not be read afterwards.
    PanelApi api(*dialect, std::move(*state), statePath, templates);
    api.announce = [](const QString &line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    // The handler holds `api` by reference. `api` is declared first and so destroyed last, which
    // keeps it alive for as long as the server can call it.
    PanelHttpServer server([&api](const HttpRequest &r) { return api.handle(r); }, tls);
    // With port 0 the system chooses, so the address is built from `bound`, not from `port`.
    const quint16 bound = server.listenLocal(static_cast<quint16>(port));
    if (bound == 0) {
        std::fprintf(stderr, "KerravoPanel: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    const QString base = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? u"https" : u"http").arg(bound);
    api.setBaseUrl(base);
    std::printf("%s\n", base.toUtf8().constData());
    // Standard output is buffered when it is a pipe; without the flush a program waiting for the
    // address would see nothing while exec() runs.
    std::fflush(stdout);
    return app.exec();
}
