// A bare Qt Quick window with one Text: the reference the client's start-up
// is compared with. With KERRAVO_EXIT_AFTER_FIRST_FRAME set it quits once its
// first frame is on screen, as the client does.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 1000
    height: 680
    visible: true
    Text { anchors.centerIn: parent; text: "Kerravo" }
})");
    if (engine.rootObjects().isEmpty())
        return 1;
    if (qEnvironmentVariableIsSet("KERRAVO_EXIT_AFTER_FIRST_FRAME"))
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()))
            QObject::connect(window, &QQuickWindow::frameSwapped, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
    return app.exec();
}
