#pragma once

#include <QString>

namespace kerravo::helper {

// The network administration right TUN mode needs. The helper holds it when it
// runs as root, or when its file carries it as a file capability: the system
// copy that the installing step below makes.
namespace networkright {

inline constexpr char systemCopyOption[] = "install-system";

// Whether this process holds the right in its permitted set.
bool held();
// Hands the right on to the programs this process starts (an ambient
// capability). A helper running as a user with only the file capability does
// so only for a core that no other user can change (owned by root, writable
// by root only, in folders writable by root only); otherwise it drops the
// right and `why` says so. True when the right is passed on.
bool passOn(const QString &corePath, QString *why);
// Owned by root and writable by root only, and so is every folder above it.
bool onlyRootCanChange(const QString &path);

// Run as root (through the desktop's elevation prompt): copies `helperPath` and
// `corePath` into `dir` (created when missing), owned by root and writable by
// root only, and gives the helper copy the right as a file capability. The
// error text, empty on success.
QString installSystemCopy(const QString &dir, const QString &helperPath, const QString &corePath);

} // namespace networkright
} // namespace kerravo::helper
