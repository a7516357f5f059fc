#pragma once

// The window follows the appearance settings: the theme record (mode, seed
// colour, variant, pure black, text scale), the stored language and the
// desktop's light or dark preference. QML reaches the text scale through the
// singleton `Appearance`; the start-up calls `follow` once the providers exist.

#include "models/app_setting.h"
#include "models/theme_props.h"
#include "runtime/subscription.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class DesktopColorScheme;
class ProviderContainer;

// What the window shows for the settings.
struct AppearanceChoice {
    quint32 seed = defaultPrimaryColor;
    // The accents' colour: the stored primary colour, else the default.
    quint32 accent = defaultPrimaryColor;
    bool dark = false;
    bool pureBlack = false;
    ColorSchemeVariant variant = ColorSchemeVariant::content;
    TextScale textScale;
    // The catalogue to load ("en", "zh_CN", ...).
    QString localeName;
};
AppearanceChoice appearanceOf(const ThemeProps &theme, const AppSettingProps &app, bool systemDark,
                              const QString &systemLocale);

class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool textScaleEnabled READ textScaleEnabled NOTIFY changed)
    Q_PROPERTY(double userTextScale READ userTextScale NOTIFY changed)

public:
    explicit Appearance(QObject *parent) : QObject(parent) {}
    static Appearance *instance();
    static Appearance *create(QQmlEngine *, QJSEngine *) { return instance(); }

    bool textScaleEnabled() const { return choice_.textScale.enable; }
    double userTextScale() const { return choice_.textScale.scale; }

    // Applies the settings now and after every change of them; the
    // desktop's light or dark preference is the system brightness the
    // "system" theme mode follows.
    void follow(ProviderContainer &providers, DesktopColorScheme &desktop);
    void apply(const AppearanceChoice &choice);

signals:
    void changed();

private:
    AppearanceChoice choice_;
    std::vector<Subscription> subs_;
    QMetaObject::Connection desktopChanges_;
};

} // namespace kerravo
