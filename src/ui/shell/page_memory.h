#pragma once

// Gives back what released pages held: the QML engine's garbage and unused
// compiled documents, then the heap's free pages to the system (a page
// released alone lowers no resident figure otherwise).

#include "runtime/clock.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class PageMemory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PageMemory(QQmlEngine *engine, QObject *parent = nullptr);
    static PageMemory *create(QQmlEngine *engine, QJSEngine *) { return new PageMemory(engine); }

    // Once the change settled: the window drew it, and what the pictures and
    // texts of the pages it left held is free (a later call moves the moment).
    Q_INVOKABLE void release();
    // The embedded web views: once a view's page loaded, and when the last
    // view goes, the web engine's own code leaves the resident set too, with
    // what release() gives (what its start-up and loads ran is read again
    // from its file only if it runs again).
    Q_INVOKABLE void webViewOpened();
    Q_INVOKABLE void webViewLoaded();
    Q_INVOKABLE void webViewClosed();
    // Drops this process's unwritten pages of the web engine's library; the
    // bytes given back.
    static qint64 dropWebEngineCode();
    // For the whole process, before the first window: a large block (a
    // picture the software renderer keeps of a surface, a decoded image)
    // goes back to the system the moment it is freed, not into the heap.
    static void returnLargeBlocksWhenFreed();

private:
    void releaseNow();
    QPointer<QQmlEngine> engine_;
    ClockTimer settle_;
    bool dropEngineCode_ = false;
    int webViews_ = 0;
};

} // namespace kerravo
