/*
 * Finds out whether the desktop prefers dark or light and tells listeners when that changes. The
 * constructor subscribes to the portal's change signal, then reads the current value from the
 * portal, and runs gsettings only when the portal yields nothing. Later signals go through the
 * same number conversion and end in take(), which guards the one cached brightness and emits only
 * on a real change. Both reads block the calling thread, with a time limit on each wait.
 */
#include "platform/linux/desktop_color_scheme.h"

#include "runtime/log.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace kerravo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// A desktop without a portal must not hold up the start.
constexpr int portalTimeoutMs = 1000;
constexpr int gsettingsTimeoutMs = 2000;

// The portal wraps the value in one variant, or two (Read of older portals).
std::optional<uint> portalNumber(QVariant value) {
    // Each pass takes off one wrapper, so a bare 1, a variant holding 1 and a variant within a
    // variant holding 1 all end as 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A value that is no number gives nothing instead of 0, because 0 would be taken for a real
    // answer of "light" and keep the gsettings fallback from running.
    return ok ? std::optional<uint>(number) : std::nullopt;
}

} // namespace

Brightness brightnessOfPortalValue(uint value) {
    return value == 1 ? Brightness::dark : Brightness::light;
}

std::optional<Brightness> brightnessOfGnomeSetting(const QString &printed) {
    // gsettings ends its output with a newline, which has to go before comparing; the single
    // quotes are part of the printed value and stay.
    const QString value = printed.trimmed();
    if (value == QLatin1String("'prefer-dark'"))
        return Brightness::dark;
    if (value == QLatin1String("'default'") || value == QLatin1String("'prefer-light'"))
        return Brightness::light;
    return std::nullopt;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QString gsettings, QObject *parent)
    : QObject(parent), bus_(std::move(bus)), gsettings_(std::move(gsettings)) {
    // Subscribing comes before the first read, so a change made between the two still arrives as a
    // signal.
    if (bus_.isConnected())
        // The whole message: its arguments are read here (group, key, value).
        bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage)));
    std::optional<Brightness> found = readPortal();
    if (!found)
        found = readGnomeSetting();
    // Set directly and not through take(): nobody can be connected during construction, so there
    // is no change to announce.
    brightness_ = found.value_or(Brightness::light);
}

DesktopColorScheme &DesktopColorScheme::application() {
    // Created on first use and never deleted, so it does not depend on the order in which statics
    // are destroyed. Without gsettings on the PATH the second argument is empty, which turns the
    // fallback off.
    static auto *scheme =
        new DesktopColorScheme(QDBusConnection::sessionBus(), QStandardPaths::findExecutable("gsettings"));
    return *scheme;
}

std::optional<Brightness> DesktopColorScheme::readPortal() {
    if (!bus_.isConnected())
        return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    const QDBusMessage answer = bus_.call(call, QDBus::Block, portalTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    const std::optional<uint> number = portalNumber(answer.arguments().constFirst());
    if (!number)
        return std::nullopt;
    return brightnessOfPortalValue(*number);
}

std::optional<Brightness> DesktopColorScheme::readGnomeSetting() const {
    if (gsettings_.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(gsettings_,
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), colorSchemeKey});
    // A program that could not be started also ends up here, since waitForFinished() returns false
    // for it as well as for a timeout.
    if (!process.waitForFinished(gsettingsTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished(gsettingsTimeoutMs);
        return std::nullopt;
    }
    return brightnessOfGnomeSetting(QString::fromUtf8(process.readAllStandardOutput()));
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal is sent for other portal settings too, so group and key are compared. The size
    // check stands first because the indexes need three arguments.
    if (arguments.size() < 3 || arguments[0].toString() != appearanceGroup ||
        arguments[1].toString() != colorSchemeKey)
        return;
    if (const std::optional<uint> number = portalNumber(arguments[2]))
        take(brightnessOfPortalValue(*number));
}

void DesktopColorScheme::take(Brightness brightness) {
    // Different portal values can mean the same brightness: a change from 0 to 2 is light both
    // times and emits nothing.
    if (brightness == brightness_)
        return;
    // Stored before the signal goes out, so a slot that calls brightness() already gets the new
    // value.
    brightness_ = brightness;
    appLine(QStringLiteral("[Theme] desktop colour scheme: ") +
            (brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")));
    emit brightnessChanged(brightness);
}

} // namespace kerravo
