#pragma once

// Loads a QML document of the Kerravo.Ui module offscreen and collects every
// warning or error the QML engine reports while it is created.

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStringList>
#include <QUrl>
#include <QtQml/QQmlError>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

namespace kerravo::test {

struct QmlLoadResult {
    QStringList problems;
    QObject *root = nullptr;
};

inline QmlLoadResult loadQml(QQmlApplicationEngine &engine, const QString &path) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Collected while loading only: the handler holds the list itself and is
    // disconnected before it returns, as the engine outlives this call.
    auto problems = std::make_shared<QStringList>();
    const QMetaObject::Connection collecting = QObject::connect(
        &engine, &QQmlApplicationEngine::warnings, &engine, [problems](const QList<QQmlError> &warnings) {
            for (const QQmlError &w : warnings)
                *problems << w.toString();
        });
    engine.load(QUrl(QStringLiteral("qrc:/Kerravo/Ui/") + path));
    QObject::disconnect(collecting);
    QmlLoadResult result;
    result.problems = *problems;
    if (!engine.rootObjects().isEmpty())
        result.root = engine.rootObjects().constFirst();
    else
        result.problems << QStringLiteral("no root object for ") + path;
    return result;
}

} // namespace kerravo::test
