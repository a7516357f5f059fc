#pragma once

// Helpers of the home-page modules' QML: icon glyphs by name (the Material
// Icons font).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class DashboardModulesUi : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The glyph of a name; the "help" glyph for an unknown one.
    Q_INVOKABLE static QString glyph(const QString &name);
};

} // namespace kerravo
