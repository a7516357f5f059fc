#pragma once

// What the home page's core chip shows for the core's status: the text, its
// tone (a Theme tone name), the icon, the spinner while connecting and
// whether a tap opens the core's management.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class DashboardCoreChip : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // "connected", "connecting" or anything else (not connected), as the page
    // state's `coreStatus` names it.
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // "primary", "warning" or "danger".
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    // The icon's name; empty while connecting, when the spinner shows.
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)

public:
    explicit DashboardCoreChip(QObject *parent = nullptr) : QObject(parent) {}

    QString status() const { return status_; }
    void setStatus(const QString &status);

    QString text() const;
    QString tone() const;
    QString icon() const;
    bool busy() const { return status_ == u"connecting"; }
    bool tappable() const { return !busy(); }

signals:
    void changed();

private:
    QString status_;
};

} // namespace kerravo
