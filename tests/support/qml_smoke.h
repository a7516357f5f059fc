#pragma once

// The offscreen QML fixture every page test shares: the engine set up as the
// application sets it up, every warning or error the QML engine reports, the
// shell's theme for a scope, items found by object name, frames rendered on
// the manual clock, and windows grabbed to PNG files.

#include "l10n/message_lookup.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/window_look.h"
#include "ui/shell/app_style.h"
#include "ui/shell/theme/color_utils.h"
#include "ui/shell/theme/theme.h"
#include "ui/widgets/remote_images.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QtQml/QQmlError>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Screenshot tests need a real X server (xcb), where Qt Quick renders fully.
#define KERRAVO_SKIP_WITHOUT_X_SERVER()                                                                      \
    if (QGuiApplication::platformName() != QLatin1String("xcb"))                                             \
    GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)"

namespace kerravo::test {

struct QmlLoadResult {
    QStringList problems;
    QObject *root = nullptr;
};

// The engine as the application sets it up: its style and renderer, and the
// module's qmldir found in the resources.
inline void prepareEngine(QQmlApplicationEngine &engine) {
    useAppStyle();
    engine.addImportPath(QStringLiteral("qrc:/"));
    // As the application's engine.
    RemoteImages::install(engine);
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
    QStringList problems(const QmlLoadResult &load = {}) const {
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

// Walks the visual tree, which holds the delegates of repeaters and views too.
inline QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Whether an item of the tree that is visible shows `text` as its text (a
// Text, a Label, a button).
inline bool showsText(QQuickItem *item, const QString &text) {
    if (!item || !item->isVisible())
        return false;
    if (item->property("text").toString() == text)
        return true;
    for (QQuickItem *child : item->childItems())
        if (showsText(child, text))
            return true;
    return false;
}

// The contrast ratio (1 to 21) of a text colour on a fill.
inline double contrastOf(const QColor &text, const QColor &fill) {
    return color::ratioOfTones(color::lstarFromArgb(text.rgba()), color::lstarFromArgb(fill.rgba()));
}

// The language for a scope, by its stored name; English again afterwards.
class LanguageScope {
public:
    explicit LanguageScope(const QString &name) { MessageLookup().load(name); }
    ~LanguageScope() { MessageLookup().load(QStringLiteral("en")); }
    LanguageScope(const LanguageScope &) = delete;
    LanguageScope &operator=(const LanguageScope &) = delete;
};

inline int countItems(QQuickItem *item, const QString &name) {
    if (!item)
        return 0;
    int n = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        n += countItems(child, name);
    return n;
}

// Lets queued calls and bindings run; no time passes.
inline void processEvents(int rounds = 5) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// Real frames for about `ms`, so a window renders and its entrance animations
// finish; the manual clock, when given, moves on with each frame so the
// pages' own timers run as they would.
inline void renderFrames(int ms, ManualClock *clock = nullptr) {
    QDeadlineTimer frames(ms);
    do {
        if (clock)
            clock->advance(Clock::Duration(20));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (!frames.hasExpired());
}

// The shell's theme for a scope; light again afterwards, also when a failed
// check leaves the test early.
class ThemeScope {
public:
    explicit ThemeScope(bool dark) { Theme::instance()->setDark(dark); }
    ~ThemeScope() { Theme::instance()->setDark(false); }
    ThemeScope(const ThemeScope &) = delete;
    ThemeScope &operator=(const ThemeScope &) = delete;
};

inline QString themeName(bool dark) {
    return dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// build/screenshots, beside the programs' bin/.
inline QString screenshotDir() {
    const QString dir = QDir::cleanPath(binDir() + QStringLiteral("/../screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// An application window in the shell's look and surface colour whose stack
// ("stack") opens on `page`, a document under qrc:/Kerravo/Ui/: a page as the
// running application shows it.
inline QByteArray pageWindowDocument(const QString &page, QSize size) {
    return QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
                          "import Kerravo.Ui\n"
                          "ApplicationWindow { width: %1; height: %2; visible: true; "
                          "color: Theme.surface; %4"
                          "StackView { id: stack; objectName: \"stack\"; anchors.fill: parent; "
                          "initialItem: \"qrc:/Kerravo/Ui/%3\" } DialogHost {} }")
        .arg(size.width())
        .arg(size.height())
        .arg(page, QLatin1String(shellWindowLook))
        .toUtf8();
}

// One engine with its problem watch and the window or item it shows.
class QmlUi {
public:
    QQmlApplicationEngine engine;
    QmlProblemWatch watch{engine};
    QmlLoadResult load;
    QQuickWindow *window = nullptr; // the document's window, or the host of an item

    QmlUi() { prepareEngine(engine); }
    ~QmlUi() {
        // The item belongs to the engine, not to the host window.
        if (hosted_)
            hosted_->setParentItem(nullptr);
    }
    QmlUi(const QmlUi &) = delete;
    QmlUi &operator=(const QmlUi &) = delete;

    // A document of the module, as it is; a window when it is one.
    QObject *open(const QString &path) {
        load = loadQml(engine, path);
        window = qobject_cast<QQuickWindow *>(load.root);
        return load.root;
    }
    // A document whose root is an item, laid out in a plain window of `size`
    // so views make their delegates.
    QQuickItem *openInWindow(const QString &path, QSize size) {
        load = loadQml(engine, path);
        auto *item = qobject_cast<QQuickItem *>(load.root);
        if (!item)
            return nullptr;
        host_ = std::make_unique<QQuickWindow>();
        host_->resize(size);
        item->setParentItem(host_->contentItem());
        item->setSize(size);
        host_->show();
        window = host_.get();
        hosted_ = item;
        return item;
    }
    // A page as the first page of the application window of `size`.
    QQuickWindow *openPage(const QString &page, QSize size) {
        return openDocument(pageWindowDocument(page, size));
    }
    // A document written by the test whose root is a window.
    QQuickWindow *openDocument(const QByteArray &qml) {
        engine.loadData(qml);
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().constLast());
        if (!window)
            load.problems << QStringLiteral("no window for the document");
        return window;
    }

    // Looks in the window (its content and popups) or in the opened item.
    QQuickItem *item(const QString &name) const {
        if (window)
            return findItem(window->contentItem(), name);
        return findItem(qobject_cast<QQuickItem *>(load.root), name);
    }
    QStringList problems() const { return watch.problems(load); }
    std::string report() const { return problems().join(QLatin1Char('\n')).toStdString(); }

    // Grabs the window into the screenshot folder as NAME.png.
    bool saveScreenshot(const QString &name) const {
        if (!window)
            return false;
        const QImage image = window->grabWindow();
        return !image.isNull() &&
               image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    std::unique_ptr<QQuickWindow> host_;
    QQuickItem *hosted_ = nullptr;
};

} // namespace kerravo::test
