#pragma once

// Gives back what released pages held: the QML engine's garbage and unused
// compiled documents, then the heap's free pages to the system (a page
// released alone lowers no resident figure otherwise).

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

    // After the pages went (on a later turn of the event loop).
    Q_INVOKABLE void release();
    int releases() const { return releases_; }
    // The embedded web views: when the last one goes, the web engine's own
    // code leaves the resident set too (it is read again from its file when
    // a view comes back), with what release() gives.
    Q_INVOKABLE void webViewOpened();
    Q_INVOKABLE void webViewClosed();
    // Drops this process's unwritten pages of the web engine's library; the
    // bytes given back.
    static qint64 dropWebEngineCode();

private:
    void releaseNow();
    QPointer<QQmlEngine> engine_;
    bool pending_ = false;
    bool dropEngineCode_ = false;
    int releases_ = 0;
    int webViews_ = 0;
};

} // namespace kerravo
