/*
 * Checks how the Linux secret store seals values, keeps named secrets on disk and treats a key
 * that is lost or withheld. Part of the tests use a key file in a temporary home, the others a
 * fake key service whose state the test sets. Reopening a store on the same home stands for a new
 * run of the program. The in-memory store used as a test double is checked last.
 */
#include "platform/linux/linux_secret_store.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kerravo;

namespace {

// A file that cannot be opened reads as empty, so a test that looks for the absence of some text
// must also check that there was content.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Key file mode leaves the desktop's secret service out, so the result does not depend on the
// machine. A null pointer means that opening gave no store.
std::unique_ptr<LinuxSecretStore> openFileStore(const QString &home) {
    auto store = test::runTask(LinuxSecretStore::open(home, LinuxSecretStore::Mode::keyFileOnly));
    return store ? std::move(*store) : nullptr;
}

TEST(SecretStoreTest, KeyFileBackendSealsWithAUserOnlyKey) {
    QTemporaryDir home;
    auto store = openFileStore(home.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->keyHolder(), LinuxSecretStore::KeyHolder::keyFile);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store->keyFilePath()).constData(), &info), 0);
    // The mask drops the file type bits that `st_mode` also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QByteArray secret = "hunter2-password";
    const QByteArray sealed = store->protect(secret);
    EXPECT_FALSE(sealed.contains(secret));
    EXPECT_NE(store->protect(secret), sealed); // a fresh nonce each time
    EXPECT_EQ(store->unprotect(sealed), secret);

    QByteArray tampered = sealed;
    // Flipping a single bit must be enough for `unprotect` to refuse the value instead of
    // returning altered plain text.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
    EXPECT_FALSE(store->unprotect(tampered));
    EXPECT_FALSE(store->unprotect("plain text"));
    EXPECT_FALSE(store->unprotect({}));
}

TEST(SecretStoreTest, NamedSecretsSurviveAReopenAndNeverSitInTheClear) {
    QTemporaryDir home;
    {
        auto store = openFileStore(home.path());
        ASSERT_TRUE(store);
        EXPECT_EQ(test::runTask(store->writeSecret("auth_token", "Bearer s3cr3t-token")), true);
        EXPECT_EQ(test::runTask(store->writeSecret("saved_password", "pa55")), true);
        EXPECT_EQ(test::runTask(store->removeSecret("saved_password")), true);
        const QByteArray onDisk = readAll(store->secretsPath());
        EXPECT_FALSE(onDisk.isEmpty());
        EXPECT_FALSE(onDisk.contains("s3cr3t"));
        // The names are hidden as well as the values, so the file does not show which secrets
        // exist.
        EXPECT_FALSE(onDisk.contains("auth_token"));
    }
    auto again = openFileStore(home.path());
    ASSERT_TRUE(again);
    // The same key seals across runs, so values sealed earlier still open.
    EXPECT_EQ(test::runTask(again->readSecret("auth_token")), std::optional<QString>("Bearer s3cr3t-token"));
    // The outer optional says that the task answered, the inner one that there is no such secret.
    // The removal has thus survived the reopen too.
    EXPECT_EQ(*test::runTask(again->readSecret("saved_password")), std::nullopt);
}

TEST(SecretStoreTest, SecretsSealedWithALostKeyAreKeptAsideNotOverwritten) {
    QTemporaryDir home;
    QByteArray oldSecrets;
    {
        auto store = openFileStore(home.path());
        ASSERT_TRUE(store);
        test::runTask(store->writeSecret("auth_token", "t"));
        oldSecrets = readAll(store->secretsPath());
        // Only the key is lost. The secrets file stays and can no longer be opened with any key
        // the next store makes.
        QFile::remove(store->keyFilePath());
    }
    auto store = openFileStore(home.path());
    ASSERT_TRUE(store);
    EXPECT_FALSE(*test::runTask(store->readSecret("auth_token")));
    const QStringList aside = QDir(home.path()).entryList({"secrets.dat.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    // The bytes set aside are the old file unchanged, so they could still be opened if the key
    // came back.
    EXPECT_EQ(readAll(QDir(home.path()).filePath(aside[0])), oldSecrets);
}

// A desktop secret service that answers as told.
struct FakeKeyService final : MasterKeyService {
    // Starts without a key, like a service on a first run. `writeKey` switches it to `found`, so
    // the next open gets the stored key back.
    State state = State::missing;
    QByteArray key;
    int writes = 0;
    QCoro::Task<Read> readKey() override {
        co_return Read{state, state == State::found ? key : QByteArray()};
    }
    QCoro::Task<bool> writeKey(QByteArray k) override {
        ++writes;
        key = k;
        state = State::found;
        co_return true;
    }
};

mode_t modeOf(const QString &path) {
    struct stat info {};
    // A file that cannot be examined gives 0, which no expected mode here equals.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Makes a store through the service, then reopens it in each state that yields no key, and at last
// with the key available again. The write count and the folder listing show whether a refused open
// changed anything.
TEST(SecretStoreTest, AKeyTheServiceDoesNotHandOverIsAnErrorNeverANewKey) {
    using State = MasterKeyService::State;
    QTemporaryDir home;
    FakeKeyService service;
    QByteArray sealed, secretsOnDisk;
    {
        auto opened = test::runTask(LinuxSecretStore::open(home.path(), &service));
        ASSERT_TRUE(opened && opened->store);
        EXPECT_EQ(opened->store->keyHolder(), LinuxSecretStore::KeyHolder::secretService);
        // In the empty home a missing key is made and handed to the service once.
        EXPECT_EQ(service.writes, 1);
        ASSERT_EQ(test::runTask(opened->store->writeSecret("auth_token", "t")), true);
        sealed = opened->store->protect("pw");
        secretsOnDisk = readAll(opened->store->secretsPath());
        EXPECT_EQ(modeOf(opened->store->secretsPath()), 0600u);
    }
    const QStringList before = QDir(home.path()).entryList(QDir::Files);

    // Slow, locked, gone or answering "no such key": no store, no new key, nothing moved.
    for (State state : {State::unreachable, State::missing, State::absent}) {
        service.state = state;
        auto opened = test::runTask(LinuxSecretStore::open(home.path(), &service));
        ASSERT_TRUE(opened);
        // `missing` led to a new key above, but this home already holds secrets sealed with the
        // old one, so the same answer is now an error.
        EXPECT_FALSE(opened->store) << int(state);
        EXPECT_EQ(opened->failure, LinuxSecretStore::OpenFailure::keyUnreachable);
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), before);
        EXPECT_EQ(readAll(QDir(home.path()).filePath("secrets.dat")), secretsOnDisk);
    }
    // Still the one write from the first open: none of the three refusals replaced the key.
    EXPECT_EQ(service.writes, 1);

    service.state = State::found;
    auto opened = test::runTask(LinuxSecretStore::open(home.path(), &service));
    ASSERT_TRUE(opened && opened->store);
    EXPECT_EQ(test::runTask(opened->store->readSecret("auth_token")), std::optional<QString>("t"));
    EXPECT_EQ(opened->store->unprotect(sealed), QByteArray("pw"));

    // A first run while the service does not answer makes no key either.
    QTemporaryDir fresh;
    // Unlike `missing`, `unreachable` leaves open whether a key exists, so even an empty home gets
    // none.
    service.state = State::unreachable;
    auto none = test::runTask(LinuxSecretStore::open(fresh.path(), &service));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->store);
    EXPECT_TRUE(QDir(fresh.path()).entryList(QDir::Files).isEmpty());
}

TEST(SecretStoreTest, MemoryFakeSealsReversiblyAndRejectsForeignText) {
    MemorySecretStore store;
    const QByteArray sealed = store.protect("pw");
    EXPECT_NE(sealed, QByteArray("pw"));
    EXPECT_EQ(store.unprotect(sealed), QByteArray("pw"));
    // Text that this store did not seal is refused, not returned as it is.
    EXPECT_FALSE(store.unprotect("pw"));
    EXPECT_EQ(test::runTask(store.writeSecret("k", "v")), true);
    EXPECT_EQ(test::runTask(store.readSecret("k")), std::optional<QString>("v"));
}

} // namespace
