/*
 * Checks PreferencesStore, a JSON key-value file in which each change is written at once, and
 * AppPath, which works out the program's folders. The store tests go through
 * PreferencesStore::open, which gives either a store or a failure with the path of the file it put
 * aside, and then compare the store's answers with the bytes on disk. The AppPath tests build real
 * folder trees in temporary directories, including an older nested layout that has to be moved.
 */
#include "state/app_path.h"
#include "state/file_aside.h"
#include "state/preferences_store.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

const QString prefix = QStringLiteral("Kerravo.");

// A file that can't be opened reads as empty here, the same as a file without content.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE requires a function returning void; when it fails, it leaves this helper and not the
// calling test.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets its own temporary folder, which is deleted with the fixture, so no file is left
// for the next test.
struct PreferencesStoreTest : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.filePath("shared_preferences.json"); }
};

TEST_F(PreferencesStoreTest, KeysCarryThePrefixAndForeignKeysAreKeptButNotSeen) {
    writeAll(path(), R"({"other.key":"theirs","Kerravo.panel_type":"XBoard"})");
    auto opened = PreferencesStore::open(path(), prefix);
    ASSERT_TRUE(opened.store);
    auto &store = *opened.store;
    // The prefix is stripped from the names handed out, and a key in the file without it is not
    // listed.
    EXPECT_EQ(store.keys(), QStringList{"panel_type"});
    EXPECT_FALSE(store.getString("other.key"));
    EXPECT_TRUE(store.setString("config", "{}"));
    EXPECT_TRUE(store.setBool("panel_auto_detect", true));
    EXPECT_TRUE(store.setStringList("cached_base_urls", {"a", "b"}));
    EXPECT_TRUE(store.remove("panel_type"));

    // Comparing parsed JSON keeps key order and spacing out of the test. The key that belongs to
    // someone else must survive the rewrites, and no separate save call is needed.
    const json onDisk = json::parse(readAll(path()).toStdString());
    EXPECT_EQ(onDisk, json::parse(R"({"other.key":"theirs","Kerravo.config":"{}",
        "Kerravo.panel_auto_detect":true,"Kerravo.cached_base_urls":["a","b"]})"));

    // A second store has only the file to read from, so these values can't come from the first
    // one's memory.
    auto reopened = PreferencesStore::open(path(), prefix);
    ASSERT_TRUE(reopened.store);
    EXPECT_EQ(reopened.store->getString("config"), QString("{}"));
    EXPECT_EQ(reopened.store->getBool("panel_auto_detect"), true);
    EXPECT_EQ(reopened.store->getStringList("cached_base_urls"), (QStringList{"a", "b"}));
    // A value of another type reads as absent.
    EXPECT_FALSE(reopened.store->getString("panel_auto_detect"));
}

TEST_F(PreferencesStoreTest, MissingFileOpensEmptyAndIsCreatedByTheFirstChange) {
    auto opened = PreferencesStore::open(path(), prefix);
    ASSERT_TRUE(opened.store);
    EXPECT_TRUE(opened.store->keys().isEmpty());
    // Opening alone writes nothing; the file appears with the first setter.
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(opened.store->setInt("n", 3));
    EXPECT_TRUE(QFile::exists(path()));
    // Readable and writable by the user alone, also after a rewrite.
    const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The mask keeps the owner, group and other digits and drops the 0x0700 one, in which Qt
    // repeats the rights of the current user. What remains must be 0x6000.
    EXPECT_EQ(QFile::permissions(path()) & 0x7077, userOnly & 0x7077);
    // Opens the file to group and others on purpose, giving 0x6044 under the mask. The next change
    // must bring it back to 0x6000 instead of copying the rights it finds.
    QFile::setPermissions(path(), userOnly | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    EXPECT_TRUE(opened.store->setInt("n", 4));
    EXPECT_EQ(QFile::permissions(path()) & 0x7077, userOnly & 0x7077);
}

TEST_F(PreferencesStoreTest, UnreadableFileGivesNoStoreAndIsKeptAsideWithATimeStamp) {
    ManualClock clock;
    // With time standing still, the stamp in the file name equals the one the test computes later,
    // and both cases get the same stamp.
    Clock::setInstance(&clock);
    struct Case {
        QByteArray content;
        PreferencesStore::OpenFailure failure;
    };
    // The first content is cut off and isn't JSON; the second is valid JSON with an array at the
    // top, where the store needs an object.
    for (const Case &c : {Case{"{\"Kerravo.config\": ", PreferencesStore::OpenFailure::unreadable},
                          Case{"[1,2]", PreferencesStore::OpenFailure::notAnObject}}) {
        writeAll(path(), c.content);
        auto opened = PreferencesStore::open(path(), prefix);
        EXPECT_FALSE(opened.store);
        EXPECT_EQ(opened.failure, c.failure);
        EXPECT_FALSE(QFile::exists(path()));
        ASSERT_FALSE(opened.keptAsidePath.isEmpty());
        // Only the start is compared, as the second file has the same stamp and needs something
        // more in its name to differ from the first.
        EXPECT_TRUE(opened.keptAsidePath.startsWith(path() + ".unreadable-" + asideTimeStamp()));
        EXPECT_EQ(readAll(opened.keptAsidePath), c.content);
    }
    // Two failures in the same second keep both files.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.unreadable-*"}).size(), 2);
    // The instance is shared by the whole process, while this clock is a local that ends with the
    // test.
    Clock::setInstance(nullptr);
}

TEST_F(PreferencesStoreTest, SaveInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
    auto opened = PreferencesStore::open(path(), prefix);
    ASSERT_TRUE(opened.store);
    auto &store = *opened.store;
    ASSERT_TRUE(store.setString("config", "old"));
    const QByteArray before = readAll(path());

    bool reachedGate = false;
    // The gate is handed the content about to be saved, and returning false stops the save before
    // the old file is replaced.
    store.setCommitGateForTest([&](const std::string &content) {
        reachedGate = content.find("new") != std::string::npos;
        return false;
    });
    EXPECT_FALSE(store.setString("config", "new"));
    EXPECT_TRUE(reachedGate);
    EXPECT_EQ(readAll(path()), before);
    // A failed save must leave the value in memory as it was too, or the store would report
    // something the file doesn't hold.
    EXPECT_EQ(store.getString("config"), QString("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shared_preferences.json"});
}

TEST(AppPathTest, FoldersAndTheirFallBacks) {
    QTemporaryDir dir;
    // The arguments are the program's folder, the support folder and the download folder, in that
    // order; the last two are optional.
    const AppPath normal({dir.filePath("bin"), dir.filePath("support"), dir.filePath("dl")});
    EXPECT_EQ(normal.homeDirPath(), dir.filePath("support/Kerravo"));
    EXPECT_TRUE(QDir(normal.homeDirPath()).exists());
    EXPECT_EQ(normal.downloadDirPath(), dir.filePath("dl"));
    EXPECT_EQ(normal.sharedPreferencesPath(), dir.filePath("support/Kerravo/shared_preferences.json"));
    EXPECT_EQ(normal.profilesPath(), dir.filePath("support/Kerravo/profiles"));
    EXPECT_EQ(normal.corePath(), dir.filePath("bin/KerravoCore"));

    // Without a support folder the home becomes "data" beside the program, and without a download
    // folder the downloads go inside that home.
    const AppPath fallback({dir.filePath("bin"), std::nullopt, std::nullopt});
    EXPECT_EQ(fallback.homeDirPath(), dir.filePath("bin/data"));
    EXPECT_EQ(fallback.downloadDirPath(), dir.filePath("bin/data/downloads"));
    EXPECT_TRUE(QDir(fallback.downloadDirPath()).exists());
    EXPECT_EQ(fallback.providersRootPath(), dir.filePath("bin/data/profiles/providers"));
}

TEST(AppPathTest, AFormerNestedHomeMovesUpOnceAndNothingStoredIsLost) {
    const auto write = [](const QString &path, const QByteArray &bytes) {
        // QFile doesn't create missing parent folders, so they have to be made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const auto read = [](const QString &path) {
        QFile f(path);
        // The marker tells a missing file from an empty one when a comparison fails.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    struct Case {
        const char *name;
        bool homeHoldsPreferences; // a newer start already wrote the new home
    };
    for (const Case c : {Case{"first start", false}, Case{"already moved", true}}) {
        QTemporaryDir dir;
        // Earlier versions: ~/.local/share/Kerravo/Kerravo/Kerravo.
        const QString former = dir.filePath("share/Kerravo/Kerravo/Kerravo");
        write(former + "/shared_preferences.json", "old prefs");
        write(former + "/profiles/1.yaml", "proxies: []");
        // Directory listings leave out dot files unless asked for them, so a move based on a plain
        // listing would lose this one.
        write(former + "/.hidden", "h");
        if (c.homeHoldsPreferences)
            write(dir.filePath("share/Kerravo/shared_preferences.json"), "new prefs");
        // The fourth argument is the support folder of the older layout. The former home is the
        // Kerravo folder inside it, two levels below the new home.
        const AppPath paths({dir.filePath("bin"), dir.filePath("share"), dir.filePath("dl"),
                             dir.filePath("share/Kerravo/Kerravo")});
        EXPECT_EQ(paths.homeDirPath(), dir.filePath("share/Kerravo")) << c.name;
        if (!c.homeHoldsPreferences) {
            EXPECT_EQ(read(paths.sharedPreferencesPath()), "old prefs") << c.name;
            EXPECT_EQ(read(paths.homeDirPath() + "/profiles/1.yaml"), "proxies: []") << c.name;
            EXPECT_EQ(read(paths.homeDirPath() + "/.hidden"), "h") << c.name;
            // The emptied folders of the old layout must go as well, not just the files in them.
            EXPECT_FALSE(QDir(dir.filePath("share/Kerravo/Kerravo")).exists()) << c.name;
        } else {
            // A home in use is never overwritten; the former folder stays as it was.
            EXPECT_EQ(read(paths.sharedPreferencesPath()), "new prefs") << c.name;
            EXPECT_EQ(read(former + "/shared_preferences.json"), "old prefs") << c.name;
        }
    }
}

} // namespace
