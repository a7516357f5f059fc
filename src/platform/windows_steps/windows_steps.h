#pragma once

// The Windows-only steps (elevation, the service control tool, the registry,
// the network repair commands) as data: what runs, in which order, with which
// texts. The Windows backend executes them; here they are built and checked
// on any system.

#include "platform/helper_service.h"
#include "platform/network_recovery.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kerravo::windows {

inline constexpr char serviceName[] = "KerravoHelperService";
inline constexpr char imageName[] = "KerravoHelperService.exe";

// One program run elevated (through the shell's "runas" verb) or plainly.
struct Step {
    QString program;
    QStringList arguments;
    bool elevated = false;
    bool operator==(const Step &) const = default;
};

// The parameter text of one elevated run: each argument quoted as Windows
// programs split their command line, so no argument can become two or carry
// a command of its own. There is no shell and no joining with "&".
QString commandLine(const QStringList &arguments);

// Whether the shell's answer code reports a launched program (above 32).
bool runasSucceeded(qint64 code);

// The status query: "sc query" (a non-zero exit: not registered; "RUNNING" in
// its output and a ping: running).
Step serviceQueryStep();
// Whether the helper process runs: "tasklist" filtered by the image name.
Step processListStep();
// Direct start of the helper, elevated.
Step directStartStep(const QString &helperPath);
// The service mode, each its own elevated run: when the first status was
// presence, the running process is ended and the service deleted; then it is
// created with automatic start and started.
QList<Step> serviceModeSteps(HelperServiceStatus firstStatus, const QString &helperPath);

// One value written under the current user's hive.
struct RegistryWrite {
    QString key;
    QString name; // empty: the key's default value
    QString data;
    bool operator==(const RegistryWrite &) const = default;
};
// A URL scheme's entries: "URL Protocol" and the open command.
QList<RegistryWrite> urlSchemeWrites(const QString &scheme, const QString &executable);
// Start with Windows: the "Run" key's value named after the application.
RegistryWrite autoLaunchWrite(const QString &executable);

// The network repair: the DNS cache flush by itself; the neighbour cache and
// the socket catalogue reset only with the user's consent. Each runs as its
// own program, never through the command shell.
QList<NetworkCommand> networkCommands();

} // namespace kerravo::windows
