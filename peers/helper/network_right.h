#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace kerravo::helper {

// The network administration right TUN mode needs. The helper holds it when it
// runs as root, or when its file carries it as a file capability: the system
// copy that the installing step below makes.
namespace networkright {

inline constexpr char systemCopyOption[] = "install-system";
// The user the system copy is installed for, when an administrator runs the
// step from a root shell (through the elevation prompt, the prompt says who).
inline constexpr char userOption[] = "user";

// The mode of the system copy of the helper: owned by root and the installing
// user's group, run by them alone.
inline constexpr unsigned systemHelperMode = 0750;

// Beside the system copy of the helper, root's: the id of the user it was
// installed for. A group is often shared; the copy runs for this user alone.
inline constexpr char installedForSuffix[] = ".user";

// Whether this process holds the right in its permitted set.
bool held();
// Whether it holds it though it is not root's: from the file capability of
// the system copy. Such a helper trusts nothing its caller chose.
bool fromFile();
// Hands the right on to the programs this process starts (an ambient
// capability). A helper running as a user with only the file capability does
// so only for a core that no other user can change (owned by root, writable
// by root only, in folders writable by root only); otherwise it drops the
// right and `why` says so. True when the right is passed on.
bool passOn(const QString &corePath, QString *why);
// Owned by root and writable by root only, and so is every folder above it.
bool onlyRootCanChange(const QString &path);
// Why the system copy at `helperPath` must not run for the calling user (it
// was installed for another one, or its record of that user is missing or
// may be changed by others); empty when it may.
QString refusalForCaller(const QString &helperPath);

// The user the elevation prompt ran the install step for (PKEXEC_UID), or
// the one `option` names (a number or a login name). Empty with `error` set
// when neither says, or they differ.
std::optional<uid_t> installingUser(const QString &option, QString *error);

// Run as root (through the desktop's elevation prompt): copies `helperPath` and
// `corePath` into `dir` (created when missing, root's, 0755). The core copy is
// root's and writable by root only; the helper copy is owned by root and the
// primary group of `user`, mode 0750, so that no one else may run it, and
// carries the right as a file capability. An older copy in its place is
// replaced whole. Beside it the user's id is recorded (`installedForSuffix`),
// owned by root. The error text, empty on success.
QString installSystemCopy(const QString &dir, const QString &helperPath, const QString &corePath, uid_t user);

} // namespace networkright
} // namespace kerravo::helper
