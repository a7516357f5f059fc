#pragma once

#include "platform/command_runner.h"
#include "platform/system_proxy.h"

#include <QString>

#include <optional>

namespace kerravo {

// The system proxy of a Linux desktop: GNOME's settings (through the gsettings
// tool, schema org.gnome.system.proxy), KDE's kioslaverc where KDE is present,
// and a small environment file for shells ("proxy.env" in the home folder).
//
// Before it changes anything it records the previous values in
// "system-proxy.json" in the home folder; the record is removed only once they
// are back. So a run that was killed while the proxy was on leaves the record,
// and the next start (clearStale) puts the settings back.
class LinuxSystemProxy : public SystemProxy {
public:
    struct Options {
        // Where the record and the environment file live (the application home).
        QString stateDir;
        CommandRunner *runner = nullptr; // null: ProcessCommandRunner::instance()
        QString gsettingsProgram = QStringLiteral("gsettings");
        // KDE's proxy file; empty: $XDG_CONFIG_HOME/kioslaverc.
        QString kdeConfigFile;
        // Whether KDE counts as present even without its proxy file (empty:
        // when XDG_CURRENT_DESKTOP names KDE).
        std::optional<bool> kdeDesktop;
    };

    explicit LinuxSystemProxy(Options options);

    QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) override;
    QCoro::Task<bool> stopProxy() override;
    QCoro::Task<bool> clearStale() override;

    QString recordPath() const;
    QString environmentFilePath() const;
    QString kdeConfigFile() const;

    // The lines of the environment file for a port and bypass list.
    static QByteArray environmentFileText(int port, const QStringList &bypassDomain);

private:
    QCoro::Task<bool> restore(const char *why);
    bool kdePresent() const;
    CommandRunner &runner() const;

    Options options_;
};

// GVariant text forms as the gsettings tool reads and writes them.
namespace gvariant {
QString string(const QString &value);
QString stringList(const QStringList &values);
// The text inside a printed string value ('x' or "x"), or nothing.
std::optional<QString> parseString(const QString &printed);
} // namespace gvariant

} // namespace kerravo
