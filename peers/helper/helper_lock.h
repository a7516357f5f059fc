#pragma once

#include <QString>

namespace kerravo::helper {

// Held by one helper of a user at a time, for as long as it runs: a file
// lock beside the user's token, which only that user (and root) can take.
class HelperLock {
public:
    HelperLock() = default;
    ~HelperLock();
    HelperLock(const HelperLock &) = delete;
    HelperLock &operator=(const HelperLock &) = delete;

    // Takes the lock on `path` (created owner-only when missing) without
    // waiting. Why it could not, or empty.
    QString take(const QString &path);

private:
    int fd_ = -1;
};

} // namespace kerravo::helper
