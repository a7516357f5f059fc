/*
 * Checks how the configuration is read, stored and recovered, from the JSON record up to whole
 * starts of the application. The record tests turn JSON into a Config and back. The store tests
 * write a preferences file into a temporary home, start a Preferences and a GlobalState over it,
 * and look at both the state in memory and the file. The file is a JSON object whose
 * "Kerravo.config" value is JSON again, held as text, so it takes two parses to reach a setting.
 * Saves are delayed on a manual clock, and the secret protection is set for the whole process, so
 * tests that set it also clear it.
 */
#include "l10n/message_registry.h"
#include "models/config.h"
#include "platform/linux/linux_secret_store.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/preferences.h"
#include "support/manual_clock.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using namespace std::chrono_literals;

namespace {

// Throws on text that is not JSON, so it is for texts a test expects to be well formed.
ordered_json parse(const std::string &text) {
    return ordered_json::parse(text);
}

// A file that cannot be opened gives an empty array, the same as an empty file; tests that need to
// know the difference ask for the file's existence.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ConfigRecordTest, DefaultConfigIsWrittenWithEveryKeyAndReadsBackEqual) {
    const auto written = Config{}.toJson();
    std::vector<std::string> keys;
    for (const auto &item : written.items())
        keys.push_back(item.key());
    // The ordered JSON type keeps the keys as they were inserted, so this comparison fixes their
    // order as well as their names.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"appSetting", "profiles", "hotKeyActions", "currentProfileId",
                                        "overrideDns", "dav", "networkProps", "vpnProps", "themeProps",
                                        "proxiesStyle", "windowProps", "patchClashConfig", "scriptProps"}));
    EXPECT_TRUE(written.at("currentProfileId").is_null());
    EXPECT_TRUE(written.at("dav").is_null());
    EXPECT_EQ(*Config::fromJson(written), Config{});
    // An empty object reads as the default too: a missing key is no error.
    EXPECT_EQ(*Config::fromJson(ordered_json::object()), Config{});
    // Through the text as stored.
    EXPECT_EQ(*Config::fromJson(parse(written.dump())), Config{});
}

TEST(ConfigRecordTest, ReadingRulesOfTheTopLevelKeys) {
    struct Case {
        const char *json;
        bool reads;
    };
    // The cases draw the line between lenient and strict. A null list, dav or overrideDns reads,
    // and so do an unknown key, theme mode or dashboard widget. A value of the wrong type, an
    // unknown recoveryStrategy or a dav with no uri makes the reader reject the whole
    // configuration.
    const Case cases[] = {
        {R"({"profiles": null, "hotKeyActions": []})", true},
        {R"({"profiles": {}})", false},
        {R"({"profiles": [1]})", false},
        {R"({"overrideDns": null})", true},
        {R"({"overrideDns": "true"})", false},
        {R"({"currentProfileId": 5})", false},
        {R"({"themeProps": {"themeMode": "dim"}})", true},
        {R"({"themeProps": "dark"})", false},
        {R"({"dav": null})", true},
        {R"({"dav": {"user": "u", "password": "p"}})", false},
        {R"({"appSetting": {"dashboardWidgets": ["nope"]}})", true},
        {R"({"appSetting": {"recoveryStrategy": "nope"}})", false},
        {R"({"hotKeyActions": [{"key": 1}]})", false},
        {R"({"windowProps": {}, "unknownKey": 1})", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<bool>(Config::fromJson(parse(c.json))), c.reads) << c.json;

    const auto themed =
        *Config::fromJson(parse(R"({"themeProps": {"themeMode": "dim", "pureBlack": true}})"));
    // themeProps falls back as a whole: the result is the default record, not a default mode
    // beside the stored pureBlack.
    EXPECT_EQ(themed.themeProps, ThemeProps{});
}

TEST(ConfigRecordTest, CurrentProfileIsTheFirstWithTheId) {
    const auto read = Config::fromJson(parse(R"({"currentProfileId": "2", "profiles": [
        {"id": "1", "label": "a", "autoUpdateDuration": 86400000000},
        {"id": "2", "label": "b", "autoUpdateDuration": 86400000000},
        {"id": "2", "label": "c", "autoUpdateDuration": 86400000000}]})"));
    ASSERT_TRUE(read) << read.error().toStdString();
    const Config &config = *read;
    ASSERT_TRUE(config.currentProfile());
    // Two profiles share the id "2", and the earlier one, "b", is the current one.
    EXPECT_EQ(config.currentProfile()->toJson().at("label"), "b");
    Config other = config;
    other.currentProfileId = "9";
    // An id that no profile has gives no current profile; it does not fall back to the first in
    // the list.
    EXPECT_FALSE(other.currentProfile());
}

TEST(ConfigRecordTest, OlderTopLevelAccessControlIsCarriedIntoVpnProps) {
    const std::string old =
        R"("accessControl": {"mode": "acceptSelected", "acceptList": ["a.exe"], "enable": false})";
    auto carried =
        *Config::fromStoredJson(parse("{" + old + R"(, "isAccessControl": true, "vpnProps": {}})"));
    // The top-level isAccessControl wins over the `enable` inside the old object: here true over
    // false. The mode and the list come from the old object as they are.
    EXPECT_TRUE(carried.vpnProps.accessControl.enable);
    EXPECT_EQ(carried.vpnProps.accessControl.mode, AccessControlMode::acceptSelected);
    EXPECT_EQ(carried.vpnProps.accessControl.acceptList, QStringList{"a.exe"});

    // Without the switch its enable reads from null: the default, off.
    auto unswitched = *Config::fromStoredJson(parse("{" + old + R"(, "vpnProps": {"ipv6": true}})"));
    EXPECT_FALSE(unswitched.vpnProps.accessControl.enable);
    EXPECT_EQ(unswitched.vpnProps.accessControl.acceptList, QStringList{"a.exe"});
    EXPECT_TRUE(unswitched.vpnProps.ipv6);

    // Without a vpnProps object it is dropped; a non-object is ignored.
    EXPECT_EQ(Config::fromStoredJson(parse("{" + old + R"(, "isAccessControl": true})"))->vpnProps,
              VpnProps{});
    EXPECT_EQ(Config::fromStoredJson(parse(R"({"accessControl": "x", "vpnProps": {}})"))->vpnProps,
              VpnProps{});
    // The next save writes only the record's keys.
    EXPECT_FALSE(carried.toJson().contains("accessControl"));
}

// A global state over a store of its own in a temporary home, on a manual clock.
struct ConfigStoreTest : ::testing::Test {
    // The members are destroyed from the bottom up, so the state goes before the preferences,
    // debouncer and clock it was given, and the temporary home goes last of these.
    QTemporaryDir home;
    ManualClock clock;
    Debouncer debouncer{&clock};
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<GlobalState> state;
    int cleanups = 0;
    QStringList cleanedAround;
    QStringList notices;

    // Code that asks for the process-wide clock gets the manual one too, so no part of a test
    // waits for real time.
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override {
        // The state is dropped while the manual clock is still in place, before the process-wide
        // pointer to it is cleared.
        state.reset();
        Clock::setInstance(nullptr);
    }
    QString storePath() const { return home.filePath("shared_preferences.json"); }

    // Parses whatever is on disk at the moment, so it needs a file that has been written: a
    // missing one reads as empty text and the parser throws.
    ordered_json storeFile() const { return ordered_json::parse(readAll(storePath()).toStdString()); }
    // Values go in as given. A configuration must be passed as dumped text, since that is the form
    // the store keeps it in.
    void writeStoreFile(const ordered_json &values) {
        QFile f(storePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(values.dump()));
    }

    // One start of the application: a fresh store handle and global state.
    void start() {
        // The old state refers to the old preferences, so it has to go before they are replaced.
        state.reset();
        preferences = std::make_unique<Preferences>(storePath());
        state = std::make_unique<GlobalState>(*preferences, &clock, &debouncer);
        // Set before init(), so a notice raised while the configuration loads is collected as
        // well.
        state->setNotifyUser([this](const QString &text) { notices.append(text); });
        // The callback stands in for the profile clean-up: it counts the calls and keeps the ids
        // it is given, and no files are touched.
        ASSERT_TRUE(test::runTask(state->init(10, [this](QStringList ids) {
            ++cleanups;
            cleanedAround = std::move(ids);
        })));
    }
};

TEST_F(ConfigStoreTest, NoStoredConfigStartsWithTheDefaultAndWritesNothing) {
    start();
    EXPECT_EQ(state->config(), Config{});
    EXPECT_TRUE(state->configLoaded());
    EXPECT_EQ(cleanups, 1);
    // The default configuration stays in memory; a start by itself does not create the file.
    EXPECT_FALSE(QFile::exists(storePath()));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ConfigStoreTest, InitBuildsTheRunTimeStateAndItsWritesReplaceOneField) {
    preferences = std::make_unique<Preferences>(storePath());
    state = std::make_unique<GlobalState>(*preferences, &clock, &debouncer);
    ASSERT_TRUE(test::runTask(state->init(11, [](QStringList) {})));
    EXPECT_FALSE(state->isPreRelease);
    EXPECT_EQ(state->helperReplyName, QString(""));
    // A copy taken before the writes, to compare with afterwards.
    const AppState first = state->appState();
    EXPECT_EQ(first.version, 11);
    // Light until the window's appearance hands in the desktop's setting.
    EXPECT_EQ(first.brightness, Brightness::light);
    EXPECT_EQ(first.logs.capacity(), 1000);

    state->writeRunTime(1500);
    state->writePageLabel(PageLabel::proxies);
    // Both values are there after two writes, so the second write did not put back the first one's
    // field.
    EXPECT_EQ(state->appState().runTime, 1500);
    EXPECT_EQ(state->appState().pageLabel, PageLabel::proxies);
    EXPECT_EQ(state->appState().logs, first.logs); // the same bounded list, carried over
    state->writeRunTime(std::nullopt);
    EXPECT_FALSE(state->appState().runTime);
    // Run-time state is never saved.
    clock.advance(1s);
    // The second that passed is longer than the 600 ms save delay, so a save set off by one of
    // these writes would have left a file.
    EXPECT_FALSE(QFile::exists(storePath()));
}

// For each language the stored configuration is replaced and the application started again, so the
// catalogue is chosen by the start and not by a later write. English comes last, which leaves the
// process-wide registry at English.
TEST_F(ConfigStoreTest, MessageCatalogueFollowsTheConfiguredLocale) {
    ordered_json config = Config{}.toJson();
    for (const char *locale : {"zh_CN", "ja", "ru", "en"}) {
        config["appSetting"]["locale"] = locale;
        writeStoreFile({{"Kerravo.config", config.dump()}});
        start();
        EXPECT_EQ(MessageRegistry::instance().currentLocaleName(), QString(locale));
    }
}

TEST_F(ConfigStoreTest, WriteOperationsChangeTheConfigAndSaveDebounced) {
    start();
    NetworkProps network;
    network.systemProxy = false;
    state->writeNetworkProps(network);
    // Half of the 600 ms delay. The next write starts the wait again and both changes go out in
    // one save.
    clock.advance(300ms);
    state->writeCurrentProfileId(QStringLiteral("42"));
    // The configuration in memory changes with the write itself; the file alone waits.
    EXPECT_EQ(state->config().networkProps, network);
    EXPECT_EQ(state->config().currentProfileId, QString("42"));
    // 899 ms after the first write and 599 after the second: still no file, so the delay counts
    // from the last write.
    clock.advance(599ms);
    EXPECT_FALSE(QFile::exists(storePath()));
    clock.advance(1ms);
    ASSERT_TRUE(QFile::exists(storePath()));

    // Every key in the file carries the prefix, and the text is the configuration.
    const ordered_json file = storeFile();
    for (const auto &item : file.items())
        EXPECT_TRUE(item.key().starts_with("Kerravo.")) << item.key();
    const auto stored = Config::fromJson(parse(storeFile().at("Kerravo.config").get<std::string>()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, state->config());

    state->writeCurrentProfileId(std::nullopt);
    EXPECT_FALSE(state->config().currentProfileId);
    // This restart comes before the 600 ms of the last write are up, so the check looks at the
    // network settings, which the earlier save had already put on disk.
    start();
    EXPECT_EQ(state->config().networkProps, network);
}

TEST_F(ConfigStoreTest, ClashConfigIsMigratedOnceAndTheOldKeyGoesOnlyAfterTheSave) {
    // The older layout kept the core settings under a key of their own; the migration moves them
    // into patchClashConfig of the configuration.
    const ordered_json old = {{"mixed-port", 7899}, {"mode", "global"}, {"rule", {"MATCH,DIRECT"}}};
    ordered_json config = Config{}.toJson();
    // A value that differs from the default, to show later that the migration leaves the rest of
    // the stored configuration alone.
    config["overrideDns"] = true;
    writeStoreFile({{"Kerravo.config", config.dump()}, {"Kerravo.clash_config", old.dump()}});

    // A save of the migrated configuration that fails keeps the old key, so
    // the next start migrates again.
    preferences = std::make_unique<Preferences>(storePath());
    int writes = 0;
    // The gate is given the file's whole content before it is put in place, and false refuses it.
    // The quotes in the searched text are escaped because the configuration is a string inside the
    // file. Content that carries the migrated port is refused and all else passes.
    preferences->store()->setCommitGateForTest([&](const std::string &content) {
        ++writes;
        return content.find(R"(patchClashConfig\":{\"mixed-port\":7899)") == std::string::npos;
    });
    state = std::make_unique<GlobalState>(*preferences, &clock, &debouncer);
    ASSERT_TRUE(test::runTask(state->initConfig()));
    EXPECT_EQ(writes, 1);
    // The settings are in use for this run even though storing them failed.
    EXPECT_EQ(state->config().patchClashConfig, *ClashConfig::fromJson(old));
    EXPECT_TRUE(storeFile().contains("Kerravo.clash_config"));

    // This start makes new preferences without the gate, so the migration is done again from the
    // old key. This time the save succeeds and the key goes.
    start();
    EXPECT_EQ(state->config().patchClashConfig, *ClashConfig::fromJson(old));
    EXPECT_TRUE(state->config().overrideDns);
    EXPECT_FALSE(storeFile().contains("Kerravo.clash_config"));
    const auto stored = Config::fromJson(parse(storeFile().at("Kerravo.config").get<std::string>()));
    EXPECT_EQ(*stored, state->config());

    // Compared as bytes: a further start must not even write the same content in another form.
    const QByteArray before = readAll(storePath());
    start();
    EXPECT_EQ(readAll(storePath()), before); // nothing left to migrate
}

TEST_F(ConfigStoreTest, UnreadableStoredConfigStartsWithDefaultsAndKeepsTheText) {
    const char *texts[] = {
        "{\"appSetting\": ",              // not JSON
        "[1, 2, 3]",                      // not an object
        R"({"profiles": "all of them"})", // rejected by the reader
    };
    for (const char *text : texts) {
        // Each text gets its own count and its own file, so a backup from the text before cannot
        // be mistaken for this one's.
        cleanups = 0;
        notices.clear();
        QFile::remove(storePath());
        writeStoreFile({{"Kerravo.config", text}});
        start();
        EXPECT_EQ(state->config(), Config{}) << text;
        EXPECT_FALSE(state->configLoaded());
        // The profile clean-up would delete the files of the profiles it could not read.
        EXPECT_EQ(cleanups, 0);
        // One start tells the user once, however the text was unreadable.
        EXPECT_EQ(notices.size(), 1);
        QString backup;
        const ordered_json file = storeFile();
        // The end of the backup's key is not known to the test, so the entry is found by its
        // prefix.
        for (const auto &item : file.items())
            if (item.key().starts_with("Kerravo.config_backup_"))
                backup = QString::fromStdString(item.value().get<std::string>());
        EXPECT_EQ(backup, QString(text));

        // A later save replaces "config" and the backup stays.
        ASSERT_TRUE(test::runTask(state->savePreferences()).value_or(false));
        EXPECT_EQ(*Config::fromJson(parse(storeFile().at("Kerravo.config").get<std::string>())), Config{});
        // Two entries: the new configuration and the backup.
        EXPECT_EQ(storeFile().size(), 2u);
    }
}

TEST_F(ConfigStoreTest, UnreadableOldCoreSettingsAreKeptAsideAndNotMigrated) {
    ordered_json config = Config{}.toJson();
    config["overrideDns"] = true;
    // The configuration is good and the old core settings are cut off, so the two have to be
    // judged apart from each other.
    writeStoreFile({{"Kerravo.config", config.dump()}, {"Kerravo.clash_config", "{\"mixed-port\": "}});
    start();
    EXPECT_TRUE(state->config().overrideDns);
    EXPECT_TRUE(state->configLoaded());
    // The profile list was read, so the clean-up may run here, unlike after an unreadable
    // configuration.
    EXPECT_EQ(cleanups, 1);
    const ordered_json file = storeFile();
    EXPECT_FALSE(file.contains("Kerravo.clash_config"));
    bool kept = false;
    // The broken text has to be found unchanged under its backup key, now that the old key is
    // gone.
    for (const auto &item : file.items())
        kept |= item.key().starts_with("Kerravo.clash_config_backup_") && item.value() == "{\"mixed-port\": ";
    EXPECT_TRUE(kept);
}

TEST_F(ConfigStoreTest, NoticeWaitsForTheShellsHook) {
    writeStoreFile({{"Kerravo.config", "not json"}});
    preferences = std::make_unique<Preferences>(storePath());
    state = std::make_unique<GlobalState>(*preferences, &clock, &debouncer);
    // No hook is set yet, so the notice is kept in the state. Setting the hook afterwards delivers
    // it at once, with no further start.
    ASSERT_TRUE(test::runTask(state->init(10, [](QStringList) {})));
    ASSERT_TRUE(state->configLoadNotice());
    state->setNotifyUser([this](const QString &text) { notices.append(text); });
    EXPECT_EQ(notices, QStringList{*state->configLoadNotice()});
}

TEST_F(ConfigStoreTest, UnreadableStoreFileIsKeptAsideAndNothingIsStored) {
    QFile f(storePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Here the store file itself cannot be parsed, not just one value in it, so there is no entry
    // to make a backup from and the whole file is put aside.
    f.write("\x01garbage");
    f.close();
    start();
    EXPECT_FALSE(preferences->isInit());
    EXPECT_EQ(state->config(), Config{});
    // No profile ids are known, so the clean-up must not run.
    EXPECT_EQ(cleanups, 0);
    // The bytes are kept as they were under the path the preferences report.
    EXPECT_EQ(readAll(preferences->keptAsidePath()), QByteArray("\x01garbage"));
    // value_or(true) turns a save that gave no result into a failure, so the test passes on a
    // plain false alone.
    EXPECT_FALSE(test::runTask(state->savePreferences()).value_or(true));
    // The unreadable file has left its place, and the refused save did not put a new one there.
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(ConfigStoreTest, SecretsNeverReachThePreferencesFileInTheClear) {
    auto fileStore =
        test::runTask(LinuxSecretStore::open(home.filePath("keys"), LinuxSecretStore::Mode::keyFileOnly));
    // Both have to hold: that the task gave a result and that the result is a store.
    ASSERT_TRUE(fileStore && *fileStore);
    MemorySecretStore memory;
    Profile profile = Profile::normal("https://sub.example/api/v1/client?token=abc123secret");
    profile.id = "1700000000000";
    // The same checks run over a store in memory and one with a key file. The casts give the list
    // one element type.
    for (SecretProtection *protection :
         {static_cast<SecretProtection *>(&memory), static_cast<SecretProtection *>(fileStore->get())}) {
        // Set before the start, because secrets are opened while the configuration is read and
        // sealed while it is saved.
        SecretProtection::setInstance(protection);
        QFile::remove(storePath());
        start();
        state->writeDav(DAV{"https://dav.example/", "me", "correct-horse-battery", "backup.zip"});
        state->writeProfiles({profile});
        // Lets the save delay run out, so that both changes are on disk before the file is
        // searched.
        clock.advance(600ms);
        const QByteArray stored = readAll(storePath());
        // The file is searched for a piece of each secret, made of characters that JSON does not
        // escape, so a secret in the clear would be found.
        EXPECT_FALSE(stored.contains("correct-horse")) << stored.toStdString();
        EXPECT_FALSE(stored.contains("abc123secret")) << stored.toStdString();
        // A new start has to read the sealed values back. Without this the checks above would also
        // pass if the secrets had simply been left out.
        start();
        ASSERT_TRUE(state->config().dav);
        EXPECT_EQ(state->config().dav->password, "correct-horse-battery");
        ASSERT_EQ(state->config().profiles.size(), 1);
        EXPECT_EQ(state->config().profiles[0].url, profile.url);
        EXPECT_TRUE(notices.isEmpty());
    }
    // The process-wide pointer refers to objects of this test, so it is cleared before they go.
    SecretProtection::setInstance(nullptr);
}

// The stored config text as a document, for looking at single stored values.
ordered_json storedConfig(const QString &path) {
    // The first parse opens the file, the second the text stored as one of its values.
    const auto file = ordered_json::parse(readAll(path).toStdString());
    return ordered_json::parse(file.at("Kerravo.config").get<std::string>());
}

TEST_F(ConfigStoreTest, SealedSecretsThatDoNotOpenStaySealedAndAreWrittenBackAsTheyWere) {
    // Two directories give two stores with different keys, so what one seals the other cannot
    // open.
    auto sealing =
        test::runTask(LinuxSecretStore::open(home.filePath("a"), LinuxSecretStore::Mode::keyFileOnly));
    auto other =
        test::runTask(LinuxSecretStore::open(home.filePath("b"), LinuxSecretStore::Mode::keyFileOnly));
    ASSERT_TRUE(sealing && *sealing && other && *other);
    Config config;
    config.dav = DAV{"https://dav.example/", "me", "pw-1", "backup.zip"};
    Profile profile = Profile::normal("https://sub.example/s?token=t0k");
    profile.id = "1";
    config.profiles = {profile};
    SecretProtection::setInstance(sealing->get());
    // Saved while the first store is in place, so the password and the address are sealed with its
    // key.
    ASSERT_TRUE(Preferences(storePath()).saveConfig(config));
    const ordered_json before = storedConfig(storePath());

    // Another key, or none at all: nothing is taken as the plain value.
    for (SecretProtection *protection :
         {static_cast<SecretProtection *>(other->get()), static_cast<SecretProtection *>(nullptr)}) {
        SecretProtection::setInstance(protection);
        Preferences preferences(storePath());
        auto read = preferences.getConfig();
        ASSERT_EQ(read.status, Preferences::ReadStatus::loaded);
        // Two: the WebDAV password and the address of the one profile. The configuration still
        // counts as loaded.
        EXPECT_EQ(read.sealedSecrets, 2);
        EXPECT_NE(read.value->dav->password, "pw-1");
        // A value that does not open keeps its marker, which is how a sealed text is told from a
        // real password or address.
        EXPECT_TRUE(read.value->dav->password.startsWith(Preferences::sealedPrefix));
        EXPECT_TRUE(read.value->profiles[0].url.startsWith(Preferences::sealedPrefix));
        // A save (of another change) keeps the sealed texts byte for byte.
        read.value->overrideDns = true;
        ASSERT_TRUE(preferences.saveConfig(*read.value));
        const ordered_json after = storedConfig(storePath());
        // Compared with the first save in both rounds. The second round reads what the first one
        // wrote, so the sealed texts have to survive two saves.
        EXPECT_EQ(after.at("dav").at("password"), before.at("dav").at("password"));
        EXPECT_EQ(after.at("profiles")[0].at("url"), before.at("profiles")[0].at("url"));
    }

    // Once the key is back everything opens; the user was told meanwhile.
    SecretProtection::setInstance(nullptr);
    // A start with no protection loads the configuration but has to tell the user that secrets
    // stayed closed.
    start();
    ASSERT_TRUE(state->configLoadNotice());
    EXPECT_EQ(notices.size(), 1);
    SecretProtection::setInstance(sealing->get());
    auto read = Preferences(storePath()).getConfig();
    EXPECT_EQ(read.sealedSecrets, 0);
    EXPECT_EQ(read.value->dav->password, "pw-1");
    EXPECT_EQ(read.value->profiles[0].url, profile.url);
    // The change saved while the secrets were closed is there together with the opened values, so
    // neither was lost to the other.
    EXPECT_TRUE(read.value->overrideDns);
    SecretProtection::setInstance(nullptr);
}

TEST_F(ConfigStoreTest, OlderStoredFormsStayReadableAndAreSealedOnTheNextSave) {
    auto sealing =
        test::runTask(LinuxSecretStore::open(home.filePath("a"), LinuxSecretStore::Mode::keyFileOnly));
    ASSERT_TRUE(sealing && *sealing);
    // Older stores: the WebDAV password as unmarked base64 of the sealed
    // value, the subscription address in the clear.
    const std::string olderPassword = (*sealing)->protect("old-pw").toBase64().toStdString();
    const std::string url = "https://sub.example/s?token=clear-token";
    Profile profile = Profile::normal(QString::fromStdString(url));
    profile.id = "1";
    // Put together by hand, because saveConfig() would write the present form and not the older
    // one.
    ordered_json stored = {
        {"dav", {{"uri", "https://dav.example/"}, {"user", "me"}, {"password", olderPassword}}},
        {"profiles", ordered_json::array({profile.toJson()})}};
    writeStoreFile({{"Kerravo.config", stored.dump()}});

    // Without a key the clear address is kept as it was, never dropped.
    SecretProtection::setInstance(nullptr);
    {
        Preferences preferences(storePath());
        auto read = preferences.getConfig();
        ASSERT_EQ(read.status, Preferences::ReadStatus::loaded);
        // One: the password is sealed and cannot be opened, while the clear address needs no key
        // and does not count.
        EXPECT_EQ(read.sealedSecrets, 1);
        EXPECT_EQ(read.value->profiles[0].url, QString::fromStdString(url));
        ASSERT_TRUE(preferences.saveConfig(*read.value));
        // With nothing to seal it with, the address is saved in the clear.
        EXPECT_EQ(storedConfig(storePath()).at("profiles")[0].at("url"), url);
    }

    SecretProtection::setInstance(sealing->get());
    Preferences preferences(storePath());
    auto read = preferences.getConfig();
    ASSERT_EQ(read.status, Preferences::ReadStatus::loaded);
    EXPECT_EQ(read.sealedSecrets, 0);
    // The password opens although it has no marker, and although the save above was made without
    // the key.
    EXPECT_EQ(read.value->dav->password, "old-pw");
    EXPECT_EQ(read.value->profiles[0].url, QString::fromStdString(url));
    ASSERT_TRUE(preferences.saveConfig(*read.value));
    // With the key in place this save must replace both older forms: the clear token and the
    // unmarked base64 are looked for and must be gone.
    const QByteArray file = readAll(storePath());
    EXPECT_FALSE(file.contains("clear-token"));
    EXPECT_FALSE(file.contains(QByteArray::fromStdString(olderPassword)));
    // Reads the file with new preferences, so the values come from the newly sealed form on disk
    // and not from memory.
    auto again = Preferences(storePath()).getConfig();
    EXPECT_EQ(again.value->dav->password, "old-pw");
    EXPECT_EQ(again.value->profiles[0].url, QString::fromStdString(url));
    SecretProtection::setInstance(nullptr);
}

} // namespace
