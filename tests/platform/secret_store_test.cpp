#include "platform/linux/linux_secret_store.h"
#include "platform/memory_secret_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kerravo;

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QByteArray secret = "hunter2-password";
    const QByteArray sealed = store->protect(secret);
    EXPECT_FALSE(sealed.contains(secret));
    EXPECT_NE(store->protect(secret), sealed); // a fresh nonce each time
    EXPECT_EQ(store->unprotect(sealed), secret);

    QByteArray tampered = sealed;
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
        EXPECT_FALSE(onDisk.contains("auth_token"));
    }
    auto again = openFileStore(home.path());
    ASSERT_TRUE(again);
    // The same key seals across runs, so values sealed earlier still open.
    EXPECT_EQ(test::runTask(again->readSecret("auth_token")), std::optional<QString>("Bearer s3cr3t-token"));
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
        QFile::remove(store->keyFilePath());
    }
    auto store = openFileStore(home.path());
    ASSERT_TRUE(store);
    EXPECT_FALSE(*test::runTask(store->readSecret("auth_token")));
    const QStringList aside = QDir(home.path()).entryList({"secrets.dat.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(QDir(home.path()).filePath(aside[0])), oldSecrets);
}

TEST(SecretStoreTest, MemoryFakeSealsReversiblyAndRejectsForeignText) {
    MemorySecretStore store;
    const QByteArray sealed = store.protect("pw");
    EXPECT_NE(sealed, QByteArray("pw"));
    EXPECT_EQ(store.unprotect(sealed), QByteArray("pw"));
    EXPECT_FALSE(store.unprotect("pw"));
    EXPECT_EQ(test::runTask(store.writeSecret("k", "v")), true);
    EXPECT_EQ(test::runTask(store.readSecret("k")), std::optional<QString>("v"));
}

} // namespace
