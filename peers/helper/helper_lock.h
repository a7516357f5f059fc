#pragma once

#include <QString>

namespace kerravo::helper {

// Held by one helper of a user at a time, for as long as it runs: a file
// lock beside the user's token, which only that user (and root) can take,
// naming the helper that holds it.
class HelperLock {
public:
    HelperLock() = default;
    ~HelperLock();
    HelperLock(const HelperLock &) = delete;
    HelperLock &operator=(const HelperLock &) = delete;

    // Takes the lock on `path` (created owner-only when missing) and writes
    // this process's id into it. A lock whose helper is gone (the process it
    // names runs no longer, or runs another program) is taken over, whatever
    // else was left holding the file; one that a running helper holds is
    // waited for a few seconds, as a helper asked to quit lets it go once
    // its core stopped. Why it could not, or empty.
    QString take(const QString &path);

private:
    int fd_ = -1;
};

} // namespace kerravo::helper
