#pragma once

// The text scale factor of the current build of the application root, for the
// views that scale their sizes with the text.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ThemeColorCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application root creates the theme colour cache.")

    Q_PROPERTY(qreal textScaleFactor READ textScaleFactor CONSTANT)

public:
    explicit ThemeColorCache(qreal textScaleFactor = 1.0, QObject *parent = nullptr)
        : QObject(parent), textScaleFactor_(textScaleFactor) {}

    qreal textScaleFactor() const { return textScaleFactor_; }

private:
    qreal textScaleFactor_;
};

} // namespace kerravo
