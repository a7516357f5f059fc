#pragma once

// The address check of the resources page's edit dialog.

#include "ui/pages/traffic/traffic_rules.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class GeoUrlCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;
    Q_INVOKABLE QString error(const QString &text) const { return geoUrlError(text); }
    Q_INVOKABLE QString warning(const QString &text) const { return geoUrlWarning(text); }
};

} // namespace kerravo
