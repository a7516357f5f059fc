// The theme's "system" mode follows the desktop: the desktop portal's
// colour-scheme setting on a private session bus (a stand-in portal on it),
// GNOME's setting through gsettings where no portal answers.

#include "models/theme_props.h"
#include "platform/linux/desktop_color_scheme.h"
#include "support/run_task.h"
#include "support/state_world.h"
#include "ui/shell/theme/appearance.h"
#include "ui/shell/theme/theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// The portal's settings interface with one value.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The reader's first question is answered with 1, which it must take as dark. Later changes
    // are sent as signals and leave this value alone.
    std::atomic<uint> value{1};

public slots:
    // Exported to the bus as a slot, so it runs in the thread the portal object lives in, the
    // test's own.
    QDBusVariant Read(const QString &group, const QString &key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant());
        // Older portals wrap the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(value))));
    }
};

// A session bus of the test's own (dbus-daemon), gone with it.
struct PrivateBus {
    QProcess daemon;
    QString address;
    PrivateBus() {
        // With --nofork the daemon stays the process started here, so the destructor can end it.
        // It prints its address on standard output, where the constructor reads it.
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        // If the daemon does not start or prints nothing within 10 seconds, the address stays
        // empty, and the test checks for that.
        if (daemon.waitForStarted() && daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
};

} // namespace

TEST(DesktopColorScheme, ThePortalsValueAndItsChanges) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    StandInPortal portal;
    QDBusConnection portalSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal"));
    ASSERT_TRUE(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllSlots));
    // The reader waits for the portal's answer: it is made in a thread of its
    // own while this one answers.
    QThread readerThread;
    readerThread.start();
    QObject readerHome;
    // Calls invoked on this object from the test's thread are now queued to the reader's thread,
    // which is its only purpose.
    readerHome.moveToThread(&readerThread);
    std::atomic<DesktopColorScheme *> made{nullptr};
    std::atomic<bool> initialDark{false};
    QList<Brightness> seen; // on this thread
    // Returns at once. The lambda uses the test's locals by reference, so the test must wait for
    // it before going on.
    QMetaObject::invokeMethod(&readerHome, [&] {
        auto *scheme = new DesktopColorScheme(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("client")), QString());
        // The portal object is the context, so the lambda runs in this thread although the signal
        // comes from the other one, and the list needs no lock.
        QObject::connect(scheme, &DesktopColorScheme::brightnessChanged, &portal,
                         [&seen](Brightness b) { seen << b; });
        // Stored before the pointer: once this thread sees the pointer set, the first brightness
        // is there too.
        initialDark = scheme->brightness() == Brightness::dark;
        made = scheme;
    });
    // This thread must handle events while it waits, or the portal's Read would go unanswered and
    // the reader would be stuck.
    ASSERT_TRUE(test::waitUntil([&] { return made.load() != nullptr; }));
    EXPECT_TRUE(initialDark);

    const auto announce = [&](const char *group, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QString::fromLatin1(group) << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(portalSide.send(signal));
    };
    // Another group's key of the same name changes nothing.
    announce("org.example.other", 0);
    // The reader started out dark, so 2 (light) and then 1 (dark) are both changes and both must
    // be heard, in that order.
    announce("org.freedesktop.appearance", 2);
    announce("org.freedesktop.appearance", 1);
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (QList<Brightness>{Brightness::light, Brightness::dark}));

    {
        // The theme's "system" mode shows it, and follows it.
        test::StateWorld world;
        Config config;
        config.themeProps.themeMode = AppThemeMode::system;
        ProviderContainer &providers = world.makeProviders(config);
        // The theme takes the current value first, dark after the last announcement, and then
        // follows the 0 sent below, which counts as light.
        Appearance::instance()->follow(providers, *made.load());
        EXPECT_TRUE(Theme::instance()->dark());
        announce("org.freedesktop.appearance", 0);
        ASSERT_TRUE(test::waitUntil([&] { return !Theme::instance()->dark(); }));
        EXPECT_EQ(providers.systemBrightnessProvider().state(), Brightness::light);
        // The reader is deleted in the thread it lives in. The blocking call makes sure it is gone
        // before the providers and the world leave this scope.
        QMetaObject::invokeMethod(
            &readerHome, [&] { delete made.load(); }, Qt::BlockingQueuedConnection);
    }
    // The thread must have ended before its QThread object is destroyed at the end of the test.
    readerThread.quit();
    readerThread.wait();
    // Qt keeps connections by name for the whole process, so both are dropped by name, this one
    // only after its reader is deleted.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    portalSide.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    // The theme is one shared instance, so it is left light for the tests that follow.
    Theme::instance()->setDark(false);
}

TEST(DesktopColorScheme, GnomesSettingWhereNoPortalAnswers) {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    ASSERT_FALSE(gsettings.isEmpty());
    QTemporaryDir config;
    // gsettings keeps its values in a file under the test's own folder.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const struct {
        const char *value;
        Brightness expected;
    } cases[] = {{"prefer-dark", Brightness::dark},
                 {"default", Brightness::light},
                 {"prefer-light", Brightness::light}};
    for (const auto &c : cases) {
        QProcess set;
        set.start(gsettings, {"set", "org.gnome.desktop.interface", "color-scheme", c.value});
        ASSERT_TRUE(set.waitForFinished() && set.exitCode() == 0) << c.value;
        // No connection is registered under "none", so it is not connected and the reader has to
        // turn to gsettings. It is made after the command has finished, so it finds the new value.
        DesktopColorScheme scheme(QDBusConnection(QStringLiteral("none")), gsettings);
        EXPECT_EQ(scheme.brightness(), c.expected) << c.value;
    }
    qunsetenv("GSETTINGS_BACKEND");
    qunsetenv("XDG_CONFIG_HOME");
    // Neither a portal nor gsettings: light.
    EXPECT_EQ(DesktopColorScheme(QDBusConnection(QStringLiteral("none")), QString()).brightness(),
              Brightness::light);
    // gsettings prints a string in quotes with a line break after it, and the function takes that
    // raw output. Text it does not know gives no value, which is different from light.
    EXPECT_EQ(brightnessOfGnomeSetting(QStringLiteral("'prefer-dark'\n")), Brightness::dark);
    EXPECT_EQ(brightnessOfGnomeSetting(QStringLiteral("No such key")), std::nullopt);
}

#include "desktop_color_scheme_test.moc"
