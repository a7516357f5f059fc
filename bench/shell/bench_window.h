#pragma once

// The window the page benchmarks show their pages in: the client's size and
// the shell's theme, with `body` (QML) as its content. Styled and drawn the
// way the client is (call useAppStyle() before); null when the document fails.

#include <QByteArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

namespace kerravo::bench {

inline QQuickWindow *openPageWindow(QQmlApplicationEngine &engine, const QByteArray &body) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kerravo.Ui
import Kerravo.Style
ApplicationWindow {
    width: 1000
    height: 680
    visible: true
    color: Theme.surface
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
)") + body + QByteArrayLiteral("\n}\n"));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    // In front, as a window the user looks at: without a window manager
    // nothing else gives it the focus.
    if (window)
        window->requestActivate();
    return window;
}

} // namespace kerravo::bench
