#pragma once

// The desktop's light or dark preference, which the theme's "system" mode
// follows: the desktop portal's "color-scheme" setting (GNOME, KDE and the
// others that run the portal), watched for changes; where no portal answers,
// GNOME's own setting read once through gsettings.

#include "models/enums.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusMessage;

namespace kerravo {

// The portal's value: 1 prefers dark; 0 (no preference) and 2 (prefers
// light) are light.
Brightness brightnessOfPortalValue(uint value);
// gsettings' printed value of org.gnome.desktop.interface color-scheme
// ("'prefer-dark'", "'default'", "'prefer-light'"); none for anything else.
std::optional<Brightness> brightnessOfGnomeSetting(const QString &printed);

class DesktopColorScheme : public QObject {
    Q_OBJECT

public:
    // `bus`: the session bus the portal is on; `gsettings`: the program that
    // reads GNOME's setting where no portal answers (empty: none).
    DesktopColorScheme(QDBusConnection bus, QString gsettings, QObject *parent = nullptr);

    // The application's: the session bus and the system's gsettings.
    static DesktopColorScheme &application();

    Brightness brightness() const { return brightness_; }

signals:
    void brightnessChanged(Brightness brightness);

private slots:
    void onSettingChanged(const QDBusMessage &message);

private:
    std::optional<Brightness> readPortal();
    std::optional<Brightness> readGnomeSetting() const;
    void take(Brightness brightness);

    QDBusConnection bus_;
    QString gsettings_;
    Brightness brightness_ = Brightness::light;
};

} // namespace kerravo
