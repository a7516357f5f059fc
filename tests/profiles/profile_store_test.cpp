// Profile documents on disk: the HTML refusal, validation by the real core,
// reads that create nothing, checked ids and paths, unique labels and the
// clean-up of orphaned files.

#include "l10n/app_messages.h"
#include "models/md5_hex.h"
#include "real_core.h"
#include "state/profiles/profile_error.h"
#include "support/manual_clock.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// Checks how profile documents are named, validated, saved, read back and cleaned up, in a
// temporary home and mostly with a real core program. RealCore owns the folders, the core link,
// the controller and a store; its write() puts a file in place without passing through the store,
// which is how tests set up old, empty or broken files. Either start() or offline() has to run
// before the store is used, since both create it. Tests that need their own clock or options build
// a second store over the same folders and controller.
const QString id = QStringLiteral("1765800000002");

Profile profileWithId(const QString &profileId = id) {
    Profile p;
    p.id = profileId;
    p.url = QStringLiteral("https://panel.example/sub");
    return p;
}

// Complete in itself: the rule points to group P, which holds proxy a. Changing the rule's target
// is then enough to make the core refuse it.
const QByteArray validDocument = "proxies:\n  - {name: a, type: http, server: 127.0.0.1, port: 1}\n"
                                 "proxy-groups:\n  - {name: P, type: select, proxies: [a]}\n"
                                 "rules:\n  - MATCH,P\n";

} // namespace

TEST(ProfileStore, HtmlAnswersAreRecognisedByTheirStartOnly) {
    // A byte order mark and leading white space are skipped, and a tag counts in all lower or all
    // upper case but not in mixed case. After 300 spaces the tag is no longer found, since only a
    // limited start is looked at.
    const struct {
        QByteArray bytes;
        bool html;
    } cases[] = {
        {"<!DOCTYPE html><html>", true},
        {"\xEF\xBB\xBF  \n<html><body>challenge</body></html>", true},
        {"\t<HEAD>", true},
        {"<head>", true},
        {"<HTML>", true},
        {"<Html><body>", false},
        {"# comment\nproxies: []\n# <html>\n", false},
        {"proxies: []", false},
        {"", false},
        {QByteArray(300, ' ') + "<html>", false},
        {"\xFF\xFE<html>", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isHtmlAnswer(c.bytes), c.html) << c.bytes.toStdString();
}

TEST(ProfileStore, OnlyGeneratedIdsNamePathsAndNoPathLeavesTheProfilesFolder) {
    test::RealCore core;
    const AppPath &paths = core.paths;
    // An id must be a run of ASCII digits of limited length. The last cases are the subtle ones:
    // 23 digits, full-width digits that Unicode also counts as digits, and a backslash.
    for (const char *bad :
         {"", "../1", "1/2", "..", "abc", "1.yaml", "12345678901234567890123", "１２３", "1\\2"})
        EXPECT_FALSE(paths.profilePath(QString::fromUtf8(bad))) << bad;
    EXPECT_EQ(paths.profilePath(id), QDir(paths.profilesPath()).filePath(id + QStringLiteral(".yaml")));
    // The URL enters the path only as its MD5 in hex, so slashes or dots in it cannot change the
    // folder.
    EXPECT_EQ(paths.providerPath(id, QStringLiteral("rules"), QStringLiteral("https://x/y")),
              QDir(paths.providersRootPath())
                  .filePath(id + QStringLiteral("/rules/") + md5Hex(QStringLiteral("https://x/y"))));
    EXPECT_FALSE(paths.providerPath(id, QStringLiteral("../.."), QStringLiteral("u")));
    EXPECT_FALSE(paths.providerPath(QStringLiteral("../x"), QStringLiteral("rules"), QStringLiteral("u")));
    EXPECT_TRUE(paths.isInsideProfiles(paths.profilesPath() + QStringLiteral("/1.yaml")));
    // The dots are resolved before comparing. The folder itself is not inside, and neither is a
    // sibling whose name merely begins with the folder's, which a plain text-prefix test would let
    // in.
    EXPECT_FALSE(paths.isInsideProfiles(paths.profilesPath() + QStringLiteral("/../config.json")));
    EXPECT_FALSE(paths.isInsideProfiles(paths.profilesPath()));
    EXPECT_FALSE(paths.isInsideProfiles(paths.profilesPath() + QStringLiteral("-other/1.yaml")));

    // No core is needed: the id is refused before a call goes out, so the error names the id and
    // not a missing answer.
    core.offline(nullptr);
    EXPECT_THROW(core.store->profilePath(QStringLiteral("../../shared_preferences")), ProfileError);
    const auto read = test::runCatching(core.store->getProfileConfig(QStringLiteral("../../x")));
    EXPECT_EQ(read.error, QStringLiteral("not a profile id: ../../x"));
    const auto direct = test::runCatching(core.controller->getConfig(QStringLiteral("/etc/passwd")));
    EXPECT_EQ(direct.error, QStringLiteral("not a profile id: /etc/passwd"));
}

TEST(ProfileStore, ReadsCreateNothingAndAnEmptyFileCountsAsMissing) {
    test::RealCore core;
    core.offline(nullptr);
    ProfileStore &store = *core.store;
    const Profile p = profileWithId();
    const QString path = *core.paths.profilePath(id);

    EXPECT_FALSE(store.fileExists(p));
    EXPECT_FALSE(store.fileModifiedTime(p));
    EXPECT_FALSE(store.readFile(p));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(core.paths.profilesPath()));

    core.write(id, "");
    EXPECT_FALSE(store.fileExists(p));
    EXPECT_FALSE(store.fileModifiedTime(p));
    int downloads = 0;
    // Counts the calls and writes nothing, so the stored file stays empty until the write() below.
    auto update = [&](Profile given) -> QCoro::Task<Profile> {
        ++downloads;
        co_return given;
    };
    ASSERT_TRUE(test::runCatching(store.updateIfFileMissing(p, update)).value);
    EXPECT_EQ(downloads, 1);

    core.write(id, validDocument);
    EXPECT_TRUE(store.fileExists(p));
    EXPECT_TRUE(store.fileModifiedTime(p));
    ASSERT_TRUE(test::runCatching(store.updateIfFileMissing(p, update)).value);
    // This profile has no file either, but with no URL there is nothing to download; the count
    // stays 1.
    Profile withoutUrl = profileWithId(QStringLiteral("1765800000003"));
    withoutUrl.url.clear();
    ASSERT_TRUE(test::runCatching(store.updateIfFileMissing(withoutUrl, update)).value);
    EXPECT_EQ(downloads, 1);
}

TEST(ProfileStore, TheRealCoreDecidesWhatIsStoredAndAnInvalidDocumentChangesNothing) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    // Not advanced in this test, so the saved date can be compared exactly with the clock.
    ManualClock clock;
    ProfileStoreOptions options;
    options.paths = &core.paths;
    options.core = core.controller.get();
    options.clock = &clock;
    options.console = [&](const QString &line) { core.console << line; };
    ProfileStore store(options);
    const QString path = *core.paths.profilePath(id);

    // A first valid document is written and dated now.
    const auto saved = test::runCatching(store.saveFile(profileWithId(), validDocument));
    ASSERT_TRUE(saved.value) << saved.error.toStdString();
    EXPECT_EQ(saved.value->lastUpdateDate, DateTime::localFromMicros(clock.nowUs()));
    EXPECT_EQ(test::readAll(path), validDocument);

    // An invalid one is refused with the core's message, whatever the size
    // of the stored file; the date does not move.
    core.write(id, "proxies: []\n");
    QByteArray broken = validDocument;
    // Still well-formed YAML: only a check of the rules against the groups can refuse it. The
    // core's text, which counts rules from 1, comes back unchanged as the error.
    broken.replace("MATCH,P", "MATCH,Missing");
    const auto refused = test::runCatching(store.saveFile(profileWithId(), broken));
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.error, QStringLiteral("rule 1 \"MATCH,Missing\": target \"Missing\" not found"));
    EXPECT_EQ(test::readAll(path), QByteArray("proxies: []\n"));
    EXPECT_TRUE(core.console.contains(QStringLiteral(
        "[Profile] ⚠️ 配置验证出错: rule 1 \"MATCH,Missing\": target \"Missing\" not found")));

    // HTML and text that is not UTF-8 never reach the core.
    for (const QByteArray &bad : {QByteArray("\xEF\xBB\xBF<html>"), QByteArray("proxies: [\xFF]")}) {
        const auto out = test::runCatching(store.saveFile(profileWithId(), bad));
        EXPECT_FALSE(out.value);
        EXPECT_EQ(test::readAll(path), QByteArray("proxies: []\n"));
    }
    EXPECT_EQ(test::runCatching(store.saveFile(profileWithId(), "<!DOCTYPE html>")).error,
              QStringLiteral("Invalid config: received HTML content instead of YAML configuration"));
}

TEST(ProfileStore, StoredDocumentsAndTheirFoldersAreForTheUserAlone) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    ProfileStoreOptions options;
    options.paths = &core.paths;
    options.core = core.controller.get();
    ProfileStore store(options);
    const QString path = *core.paths.profilePath(id);
    // As an earlier version left them: readable by everyone.
    core.write(id, "proxies: []\n");
    // 0644 for the file; with the execute bits added below, 0755 for the folder. Both are set
    // explicitly because the process's umask would otherwise decide them.
    const auto everyone =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, everyone));
    ASSERT_TRUE(QFile::setPermissions(core.paths.profilesPath(), everyone | QFileDevice::ExeOwner |
                                                                     QFileDevice::ExeGroup |
                                                                     QFileDevice::ExeOther));

    const auto saved = test::runCatching(store.saveFile(profileWithId(), validDocument));
    ASSERT_TRUE(saved.value) << saved.error.toStdString();
    // Saving tightens what already exists and not just what it creates: 0600 leaves the owner
    // reading and writing, 0700 adds entering the folder. The home folder is included.
    EXPECT_EQ(test::fileMode(path), 0600);
    EXPECT_EQ(test::fileMode(core.paths.profilesPath()), 0700);
    EXPECT_EQ(test::fileMode(core.paths.homeDirPath()), 0700);
}

TEST(ProfileStore, ACoreThatDoesNotAnswerNeverBlocksSaving) {
    test::RealCore core;
    ManualClock clock;
    core.offline(&clock);
    ProfileStoreOptions options;
    options.paths = &core.paths;
    options.core = core.controller.get();
    options.clock = &clock;
    options.console = [&](const QString &line) { core.console << line; };
    ProfileStore store(options);
    // Runs between rounds of events and moves the one clock that the link and the store share.
    // Without it test time would stand still and the save would wait until the real limit of 20000
    // ms.
    auto tick = [&] { clock.advance(std::chrono::seconds(1)); };

    // Nothing stored yet, then a stored document replaced: both after the check's limit.
    for (const QByteArray &document : {validDocument, QByteArray("proxies: []\n")}) {
        const qint64 startMs = clock.nowMs();
        const auto saved = test::runCatching(store.saveFile(profileWithId(), document), 20000, tick);
        ASSERT_TRUE(saved.value) << saved.error.toStdString();
        // Measured in test time: at least 10 s pass before the document is saved unchecked. The
        // bound is not exact because the clock moves in whole seconds.
        EXPECT_GE(clock.nowMs() - startMs, 10'000);
        EXPECT_TRUE(saved.value->lastUpdateDate);
        EXPECT_EQ(test::readAll(*core.paths.profilePath(id)), document);
    }
    EXPECT_TRUE(core.console.contains(QStringLiteral("[Profile] 配置验证超时，跳过验证直接保存")))
        << core.console.join('\n').toStdString();
    // The candidate handed to the core is gone.
    EXPECT_EQ(QDir(core.paths.profilesPath()).entryList(QDir::Files), QStringList{id + ".yaml"});
}

// 36 MB of quotes and backslashes: twice as long once escaped, past the 64 MiB
// that one line of the link may hold. The core checks it through its file and
// stays up; reading it back is refused with a clear error, not a lost core.
TEST(ProfileStore, AHugeDocumentOfEscapesIsRefusedClearlyAndTheCoreStaysUp) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    QByteArray huge = validDocument + "x-notes: '";
    // Each x becomes a backslash and a quote, so 18 MiB turn into 36 MiB. JSON escapes both
    // characters with one more byte each, which gives about 72 MiB. Inside single quotes YAML
    // takes both literally, so the document itself stays valid.
    huge.append(QByteArray(18 * 1024 * 1024, 'x').replace('x', "\\\""));
    huge.append("'\n");
    ASSERT_GT(2 * huge.size(), 64 * 1024 * 1024 + 1024);

    // Escaped, the document is longer than a line of the core link: the check
    // is refused with its reason, nothing is stored, and the link and the
    // core go on.
    const auto saved = test::runCatching(core.store->saveFile(profileWithId(), huge), 120000);
    EXPECT_FALSE(saved.value);
    EXPECT_TRUE(saved.error.startsWith(QStringLiteral("the document is too large for the core link")))
        << saved.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(*core.paths.profilePath(id)));
    // Asked over the same link, so a true answer shows that the refusal cost neither the link nor
    // the core's initialised state.
    EXPECT_EQ(test::runTask(core.controller->getIsInit(), 20000), std::optional<bool>(true));

    // Stored all the same (an older install's file), it reads back as an
    // error answer too, not as the end of the link.
    core.write(id, huge);

    const auto read = test::runCatching(core.store->getProfileConfig(id), 120000);
    EXPECT_FALSE(read.value);
    EXPECT_TRUE(read.error.startsWith(QStringLiteral("the answer is too large for the link")))
        << read.error.toStdString();
    EXPECT_EQ(test::runTask(core.controller->getIsInit(), 20000), std::optional<bool>(true));
}

TEST(ProfileStore, TheStoredDocumentReadsBackWithItsRulesUnderRules) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    core.write(id, validDocument);
    const auto read = test::runCatching(core.store->getProfileConfig(id));
    ASSERT_TRUE(read.value) << read.error.toStdString();
    // The braces make a JSON array of one string, not a string.
    EXPECT_EQ((*read.value)["rules"], ordered_json{"MATCH,P"});
    EXPECT_FALSE(read.value->contains("rule"));

    // Here "rule" appears as a value only. The key "rules" must be there even when the document
    // has none, so a reader can rely on it.
    core.write(id, "mode: rule\n");
    const auto bare = test::runCatching(core.store->getProfileConfig(id));
    ASSERT_TRUE(bare.value);
    EXPECT_TRUE(bare.value->contains("rules"));
    EXPECT_FALSE(bare.value->contains("rule"));

    core.write(id, "proxies: [unclosed\n");
    const auto broken = test::runCatching(core.store->getProfileConfig(id));
    EXPECT_FALSE(broken.value);
    EXPECT_FALSE(broken.error.isEmpty());
}

TEST(ProfileStore, LabelsAreMadeUniqueAgainstOtherProfilesOnly) {
    auto labelled = [](const char *profileId, std::optional<QString> label) {
        Profile p;
        p.id = QString::fromUtf8(profileId);
        p.label = std::move(label);
        return p;
    };
    // Profile 4 carries the label 5 so that the id of an unlabelled profile can clash with it. The
    // last number has 20 digits, more than 64 bits can hold.
    const QList<Profile> list = {
        labelled("1", QStringLiteral("Work")), labelled("2", QStringLiteral("Work(1)")),
        labelled("3", QStringLiteral("Home(99)")), labelled("4", QStringLiteral("5")),
        labelled("6", QStringLiteral("Big(99999999999999999999)"))};
    // Work is taken and so is Work(1), which gives Work(2). A label that already ends in a number
    // counts on from it: Home(99) becomes Home(100). A profile without a label is compared by its
    // id, so 5 becomes 5(1), while 9 clashes with nothing and stays without a label. Profile 1
    // keeps Work because its own entry is left out.
    const struct {
        const char *id;
        std::optional<QString> label;
        std::optional<QString> expected;
    } cases[] = {
        {"9", QStringLiteral("Work"), QStringLiteral("Work(2)")},
        {"9", QStringLiteral("Home(99)"), QStringLiteral("Home(100)")},
        {"9", QStringLiteral("Big(99999999999999999999)"), QStringLiteral("Big(100000000000000000000)")},
        {"9", QStringLiteral("Other"), QStringLiteral("Other")},
        {"9", std::nullopt, std::nullopt},
        {"5", std::nullopt, QStringLiteral("5(1)")},
        {"1", QStringLiteral("Work"), QStringLiteral("Work")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uniqueLabel(list, c.label, QString::fromUtf8(c.id)), c.expected) << c.id;

    // Same id, so the entry is replaced in its place. Its old label Work(1) does not count against
    // it, and Work belongs to profile 1, so the result is Work(1) again. The new id 7 below is
    // appended and finds both taken, which leaves Work(2).
    const QList<Profile> replaced = withProfile(list, labelled("2", QStringLiteral("Work")));
    EXPECT_EQ(replaced.size(), list.size());
    EXPECT_EQ(replaced[1].label, QStringLiteral("Work(1)"));
    const QList<Profile> appended = withProfile(list, labelled("7", QStringLiteral("Work")));
    EXPECT_EQ(appended.size(), list.size() + 1);
    EXPECT_EQ(appended.back().label, QStringLiteral("Work(2)"));
}

TEST(ProfileStore, TheCleanUpDeletesOnlyWhatBelongsToNoProfile) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    const QString kept = QStringLiteral("1765800000010");
    const QString orphan = QStringLiteral("1765800000011");
    core.write(kept, validDocument);
    core.write(orphan, validDocument);
    const QString providers = core.paths.providersRootPath();
    QDir().mkpath(providers + u'/' + kept + QStringLiteral("/proxies"));
    QDir().mkpath(providers + u'/' + orphan + QStringLiteral("/rules"));

    // The argument lists the ids to keep. What is filed under another id goes, both its document
    // and its provider folder, while the providers' root stays.
    ASSERT_TRUE(test::runCatching(core.store->shakingStore({kept})).value);
    EXPECT_TRUE(QFileInfo::exists(*core.paths.profilePath(kept)));
    EXPECT_TRUE(QFileInfo::exists(providers + u'/' + kept));
    EXPECT_FALSE(QFileInfo::exists(*core.paths.profilePath(orphan)));
    EXPECT_FALSE(QFileInfo::exists(providers + u'/' + orphan));
    EXPECT_TRUE(QFileInfo::exists(providers));
    // The store's warnings are collected in the same list as its console lines, so one that
    // reports an error during deletion would show here.
    EXPECT_FALSE(core.console.join(u'\n').contains(QStringLiteral("shakingStore error")));
}
