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

// The engine as the application sets it up: Material style, and the module's
// qmldir found in the resources.
inline void prepareEngine(QQmlApplicationEngine &engine) {
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return true;
    }();
    (void)styled;
    engine.addImportPath(QStringLiteral("qrc:/"));
}

inline QmlLoadResult loadQml(QQmlApplicationEngine &engine, const QString &path) {
    prepareEngine(engine);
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

// Collects the engine's warnings from its creation on, for as long as it
// lives: for checks after a document has run for a while (bindings that fail
// on a later change, pages pushed after the load).
class QmlProblemWatch {
public:
    explicit QmlProblemWatch(QQmlEngine &engine) {
        connection_ = QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                                       [problems = problems_](const QList<QQmlError> &warnings) {
                                           for (const QQmlError &w : warnings)
                                               *problems << w.toString();
                                       });
    }
    ~QmlProblemWatch() { QObject::disconnect(connection_); }
    QmlProblemWatch(const QmlProblemWatch &) = delete;
    QmlProblemWatch &operator=(const QmlProblemWatch &) = delete;

    // What the engine reported, plus what the load itself found.
    QStringList problems(const QmlLoadResult &load) const {
        QStringList all = *problems_;
        for (const QString &p : load.problems)
            if (!all.contains(p))
                all << p;
        return all;
    }

private:
    std::shared_ptr<QStringList> problems_ = std::make_shared<QStringList>();
    QMetaObject::Connection connection_;
};

} // namespace kerravo::test
