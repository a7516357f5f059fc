// The home page on screen and idle, as the idle-cost benchmark runs it
// (idle_cpu.sh): signed in with a valid plan, one group, the proxy stopped,
// in a window of the client's size with the shell's theme. Services are
// stand-ins; the page, its modules and their animations are the client's.

#include "l10n/message_lookup.h"
#include "runtime/event_bus.h"
#include "state/debouncer.h"
#include "ui/pages/dashboard/dashboard_page_state.h"
#include "ui/shell/app_style.h"

#include "bench_window.h"
#include "support/quiet_services.h"

#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    // Styled and drawn the way the client is.
    useAppStyle();
    MessageLookup().load(QStringLiteral("en"));

    EventBus bus;
    DashboardServices services = test::quiet<DashboardServices>();
    DashboardCollaborators &c = services.sw;
    c.log = [](const QString &) {};
    c.isLoggedIn = [] { return true; };
    c.subscriptionInfo = []() -> std::optional<json> {
        return json{
            {"plan_id", 1}, {"expired_at", 4102444800LL}, {"u", 1}, {"d", 1}, {"transfer_enable", 1000}};
    };
    c.isImportingSubscription = [] { return false; };
    c.hasProfiles = [] { return true; };
    c.groups = [] {
        Group g;
        g.name = QStringLiteral("Proxy");
        g.all.append(Proxy{QStringLiteral("Tokyo"), QStringLiteral("Shadowsocks"), std::nullopt});
        return QList<Group>{g};
    };
    services.page.bus = &bus;
    services.page.coreStatus = [] { return CoreStatus::connected; };
    services.page.appName = [] { return QStringLiteral("Kerravo"); };
    DashboardPageServices::install(services);

    QQmlApplicationEngine engine;
    if (!bench::openPageWindow(engine, R"(
    StackView { anchors.fill: parent; initialItem: "qrc:/Kerravo/Ui/pages/dashboard/DashboardPage.qml" }
)"))
        return 1;
    const int code = app.exec();
    return code;
}
