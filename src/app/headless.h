#pragma once

namespace kerravo {

// Runs the proxy from the stored configuration without a window (TUN off)
// until SIGINT or SIGTERM; the process's exit code.
int runHeadless(int argc, char **argv);

// The platform's major version, which the core receives at its set-up.
int platformMajorVersion();

} // namespace kerravo
