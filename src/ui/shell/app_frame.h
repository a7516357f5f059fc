#pragma once

// The application frame's decisions: the text scale of the build, the padding
// it hands to the pages, and the measured view size.

#include "models/theme_props.h"

#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ProviderContainer;

// The user's scale when enabled, else the platform's factor but not below
// 1.0; always within 0.8 ... 1.4.
double effectiveTextScale(const TextScale &setting, double platformFactor);
// A top padding above 30 % of the view height becomes 20.
double adjustedTopPadding(double top, double viewHeight);

class AppFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool textScaleEnabled READ textScaleEnabled WRITE setTextScaleEnabled NOTIFY inputsChanged)
    Q_PROPERTY(double userTextScale READ userTextScale WRITE setUserTextScale NOTIFY inputsChanged)
    Q_PROPERTY(
        double platformTextScale READ platformTextScale WRITE setPlatformTextScale NOTIFY inputsChanged)
    Q_PROPERTY(double textScale READ textScale NOTIFY textScaleChanged)
    Q_PROPERTY(QSizeF viewSize READ viewSize NOTIFY viewSizeChanged)

public:
    using QObject::QObject;

    bool textScaleEnabled() const { return setting_.enable; }
    void setTextScaleEnabled(bool enabled);
    double userTextScale() const { return setting_.scale; }
    void setUserTextScale(double scale);
    double platformTextScale() const { return platformFactor_; }
    void setPlatformTextScale(double factor);
    double textScale() const { return effectiveTextScale(setting_, platformFactor_); }
    QSizeF viewSize() const { return viewSize_; }

    Q_INVOKABLE static double topPadding(double top, double viewHeight) {
        return adjustedTopPadding(top, viewHeight);
    }
    // Called after the layout that measured the view (QML defers it to the
    // end of the frame); also sets viewSizeProvider of the current container.
    Q_INVOKABLE void reportViewSize(double width, double height);
    // Tests hand in their own container; null means the current one.
    void setProviders(ProviderContainer *providers) { providers_ = providers; }

signals:
    void inputsChanged();
    void textScaleChanged();
    void viewSizeChanged();

private:
    void changed(double before);

    TextScale setting_;
    double platformFactor_ = 1.0;
    QSizeF viewSize_;
    ProviderContainer *providers_ = nullptr;
};

} // namespace kerravo
