// The help pages' window for the web-memory benchmark (web_memory.sh): the
// ticket list with the floating customer-service button, idle, in a window of
// the client's size with the shell's theme. With KERRAVO_BENCH_WEB_URL set
// (an https address) the website page is pushed with it a second after the
// first frame, which loads the web engine. Services are stand-ins; the pages
// and the web view are the client's.

#include "l10n/message_lookup.h"
#include "runtime/clock.h"
#include "support/quiet_services.h"
#include "ui/pages/support/support_services.h"
#include "ui/shell/app_style.h"

#include "bench_window.h"

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

namespace {

QCoro::Task<PanelResult<QList<Ticket>>> sampleTickets() {
    QList<Ticket> tickets;
    for (qint64 id = 1; id <= 3; ++id) {
        Ticket t;
        t.id = id;
        t.subject = QStringLiteral("Ticket %1").arg(id);
        t.level = 1;
        t.status = id == 3 ? 1 : 0;
        t.createdAt = 1767139200 + id * 3600;
        t.updatedAt = t.createdAt;
        tickets << t;
    }
    co_return tickets;
}

} // namespace

int main(int argc, char **argv) {
    // As the client: the web engine is loaded from QML only when a page shows it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // Styled and drawn the way the client is.
    useAppStyle();
    MessageLookup().load(QStringLiteral("en"));

    SupportServices services = test::quiet<SupportServices>();
    services.fetchTickets = [] { return sampleTickets(); };
    services.webViewAvailable = [] { return true; };
    services.log = [](const QString &) {};
    PageServices<SupportServices>::install(services);

    QQmlApplicationEngine engine;
    QQuickWindow *window = bench::openPageWindow(engine, R"(
    function openWebsite(url) {
        stack.push("qrc:/Kerravo/Ui/pages/support/WebsiteViewPage.qml", { url: url })
    }
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: "qrc:/Kerravo/Ui/pages/support/TicketListPage.qml"
    }
    CustomerServiceButton { anchors.fill: parent; stack: stack }
)");
    if (!window)
        return 1;
    const QString url = qEnvironmentVariable("KERRAVO_BENCH_WEB_URL");
    if (!url.isEmpty()) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [window, url] {
                Clock::instance().singleShot(Clock::Duration(1000), [window, url] {
                    QMetaObject::invokeMethod(window, "openWebsite", Q_ARG(QVariant, url));
                });
            },
            Qt::SingleShotConnection);
    }
    return app.exec();
}
