#pragma once

// Loads a QML document of the Kerravo.Ui module offscreen and collects every
// warning or error the QML engine reports while it is created.

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStringList>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

namespace kerravo::test {

struct QmlLoadResult {
    QStringList problems;
    QObject *root = nullptr;
};

inline QmlLoadResult loadQml(QQmlApplicationEngine &engine, const QString &path) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QmlLoadResult result;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, &engine,
                     [&result](const QList<QQmlError> &warnings) {
                         for (const QQmlError &w : warnings)
                             result.problems << w.toString();
                     });
    engine.load(QUrl(QStringLiteral("qrc:/Kerravo/Ui/") + path));
    if (!engine.rootObjects().isEmpty())
        result.root = engine.rootObjects().constFirst();
    else
        result.problems << QStringLiteral("no root object for ") + path;
    return result;
}

} // namespace kerravo::test
