/*
 * Carries the fake-ip names between the pool and a file in the home directory. place() sets the
 * directory and load() fills the pool, whose range must be configured by then; changes reach the
 * file through a delayed write. Without a home, or with storing off, loading and saving do
 * nothing.
 */
#include "dns_fake_ip_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace kerravo::corepeer {

namespace {
// How long a fake-ip change waits before the names are written down.
constexpr std::chrono::milliseconds saveDelay{500};
} // namespace

FakeIpStore::FakeIpStore(FakeIpPool &pool, std::mutex &poolLock, LogSink log, Warn warn)
    : pool_(pool), poolLock_(poolLock), log_(std::move(log)), warn_(std::move(warn)) {}

// Writes only when a change is still waiting for its timer.
FakeIpStore::~FakeIpStore() {
    if (saveTimer_.isActive())
        save();
}

QString FakeIpStore::path() const {
    return QDir(home_).filePath(QLatin1String(fileName));
}

bool FakeIpStore::place(const QString &homeDir, bool store) {
    const bool moved = homeDir != home_;
    if (!store && !homeDir.isEmpty())
        QFile::remove(QDir(homeDir).filePath(QLatin1String(fileName)));
    store_ = store;
    home_ = homeDir;
    return moved;
}

void FakeIpStore::load() {
    if (!store_ || home_.isEmpty())
        return;
    QFile file(path());
    if (!file.exists())
        return;
    bool restored = false;
    if (file.open(QIODevice::ReadOnly) && file.size() <= 64 * 1024 * 1024) {
        const QByteArray document = file.readAll();
        // The file is read before the lock is taken, so users of the pool do not wait for the
        // disk.
        const std::lock_guard<std::mutex> hold(poolLock_);
        restored = pool_.restore(document);
    }
    if (!restored) {
        warn_(QStringLiteral("dns: the kept fake-ip names (%1) are of another range or cannot be read; "
                             "started anew")
                  .arg(path()));
        return;
    }
    log_(LogLevel::info, QStringLiteral("dns: %1 fake-ip names kept from before").arg(pool_.size()));
}

void FakeIpStore::scheduleSave() {
    if (!store_ || home_.isEmpty() || saveTimer_.isActive())
        return;
    // Later changes do not push the write back; they go out with the one already due.
    saveTimer_.startSingleShot(saveDelay, [this] { save(); });
}

void FakeIpStore::save() {
    saveTimer_.stop();
    if (!store_ || home_.isEmpty() || pool_.range().isEmpty())
        return;
    // The old copy stays in place until commit() replaces it, so an interrupted write does not
    // leave half a file.
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly)) {
        warn_(QStringLiteral("dns: cannot keep the fake-ip names in %1: %2").arg(path(), file.errorString()));
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(pool_.save());
    file.commit();
}

void FakeIpStore::forget() {
    if (!home_.isEmpty())
        QFile::remove(path());
    saveTimer_.stop();
}

} // namespace kerravo::corepeer
