#pragma once

// How a secondary page opens for the window it is in: a full page or a
// bottom sheet in the mobile view, a side sheet from the right elsewhere.

#include "models/enums.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

// showExtendPage: a page in the mobile view or when forced, else a side sheet.
SheetType extendPageSheetType(bool mobileView, bool forcePage);
// showAdaptiveSheet: a bottom sheet in the mobile view, else a side sheet.
SheetType adaptiveSheetType(bool mobileView);
// The side sheet's width: the caller's maximum (360 when none, i.e. <= 0),
// never wider than the window.
double sideSheetWidth(double maxWidth, double windowWidth);

class Sheets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QString extendPageType(bool mobileView, bool forcePage);
    Q_INVOKABLE static QString adaptiveType(bool mobileView);
    Q_INVOKABLE static double sideWidth(double maxWidth, double windowWidth) {
        return sideSheetWidth(maxWidth, windowWidth);
    }
};

} // namespace kerravo
