/*
 * Tests the model behind the providers sheet, with the core, the dialogs and the group refresh
 * replaced by lambdas that record what they were asked. Each test first builds a ProvidersWorld,
 * which fills the provider state and installs those lambdas, and then a ProvidersModel that works
 * against them. Updates, syncs and uploads run through the model, and the test compares the
 * recorded calls, the provider state and, for uploads, the file on disk.
 */
#include "l10n/message_lookup.h"
#include "state/providers/provider_container.h"
#include "support/quiet_services.h"
#include "support/run_task.h"
#include "support/state_world.h"
#include "ui/pages/proxies/providers_model.h"
#include "ui/pages/proxies/proxies_services.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;
using kerravo::test::runTask;

namespace {

ExternalProvider provider(const QString &name, const QString &type, const QString &vehicle = "HTTP") {
    ExternalProvider e;
    e.name = name;
    e.type = type;
    e.vehicleType = vehicle;
    return e;
}

// The lambdas capture `this`, so a world must stay at the address where it was built; copying or
// moving one would leave them writing into the old object.
struct ProvidersWorld : test::StateWorld {
    ProxiesPageServices services = test::quiet<ProxiesPageServices>();
    QStringList tips, messages, updated;
    int groupRefreshes = 0;
    // The core: answers by name, and the records it reports.
    QMap<QString, QString> updateAnswers;
    QMap<QString, ExternalProvider> coreRecords;
    QString sideLoadAnswer;
    QStringList sideLoaded;

    explicit ProvidersWorld(QList<ExternalProvider> list) {
        services.showDialog = [this](QString document, QVariantMap properties) -> QCoro::Task<QVariant> {
            EXPECT_EQ(document, QStringLiteral("widgets/TipDialog.qml"));
            tips << properties.value("message").toString();
            co_return QVariant(true);
        };
        // The expected texts, such as "3 Days Ago", are English, so this language is loaded before
        // a test formats one.
        MessageLookup().load(QStringLiteral("en"));
        AppState state;
        state.providers = list;
        makeProviders(Config{}, state);
        services.providers = providers.get();
        services.log = [](const QString &) {};
        services.showMessage = [this](const QString &m) { messages << m; };
        services.updateGroupsDebounce = [this] { ++groupRefreshes; };
        services.providersDir = [this] { return dir.filePath("providers"); };
        services.updateExternalProvider = [this](QString name) -> QCoro::Task<QString> {
            updated << name;
            // The name is recorded before the throw, so this provider still counts as asked. It
            // covers a call that fails, while an entry in updateAnswers covers a core that answers
            // with an error text.
            if (name == "throws")
                throw std::runtime_error("link lost");
            // A name without an entry gives an empty string, which the tests treat as success.
            co_return updateAnswers.value(name);
        };
        services.getExternalProvider = [this](QString name) -> QCoro::Task<std::optional<ExternalProvider>> {
            if (!coreRecords.contains(name))
                co_return std::nullopt;
            co_return coreRecords.value(name);
        };
        services.sideLoadExternalProvider = [this](QString name, QString data) -> QCoro::Task<QString> {
            sideLoaded << name + "=" + data;
            co_return sideLoadAnswer;
        };
        services.downloadDir = [this] { return dir.filePath("Downloads"); };
        installed.emplace(services);
    }
    // Optional because the override can be made only after the constructor body has filled
    // `services`. As the last data member it is destroyed first, while the records its lambdas
    // write to still exist.
    std::optional<ProxiesServices::Override> installed;
    QList<ExternalProvider> list() const { return providers->providersProvider().state(); }
};

} // namespace

TEST(ProvidersModel, SectionsByTypeAndRowTexts) {
    ExternalProvider withSub = provider("sub", "Proxy");
    withSub.count = 120;
    withSub.subscriptionInfo = SubscriptionInfo{0, 0, 0, 0};
    ProvidersWorld w({withSub, provider("rules", "Rule", "File"), provider("odd", "Script")});
    ProvidersModel model;
    model.setUp();
    ASSERT_EQ(model.proxyProviders().size(), 1);
    ASSERT_EQ(model.ruleProviders().size(), 1); // "Script" is in neither section
    EXPECT_FALSE(model.ruleProviders()[0].toMap()["isHttp"].toBool());
    EXPECT_EQ(model.proxyProviders()[0].toMap()["subscription"].toString(), ""); // total 0

    // Milliseconds times 1000 gives the microseconds that updateAt uses. The same `now` is passed
    // to the formatter, so the age does not depend on how long the test takes.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    ExternalProvider e = provider("p", "Proxy");
    // The qint64 keeps the product out of 32-bit int: three days are 259,200,000,000 microseconds.
    e.updateAt.microsSinceEpoch = now - qint64(3) * 24 * 3600 * 1000000;
    EXPECT_EQ(providerDetailLine(e, now), "3 Days Ago");
    e.count = 120;
    EXPECT_EQ(providerDetailLine(e, now), "3 Days Ago  ·  120 entries");

    const qint64 gb = 1024LL * 1024 * 1024;
    // The first two numbers are added as used traffic, 0.5 GB + 1 GB = 1.5GB, the third is the
    // total, and an expiry of 0 reads as "Long term effective".
    e.subscriptionInfo = SubscriptionInfo{gb / 2, gb, 100 * gb, 0};
    EXPECT_EQ(providerSubscriptionLine(e), "1.5GB / 100GB · Long term effective");
    e.subscriptionInfo->expire = QDateTime(QDate(2027, 3, 4), QTime(12, 0)).toSecsSinceEpoch();
    EXPECT_EQ(providerSubscriptionLine(e), "1.5GB / 100GB · 2027-03-04");
}

TEST(ProvidersModel, UpdateAllReportsEachFailureAndAlwaysRefreshesTheGroups) {
    ProvidersWorld w({provider("ok", "Proxy"), provider("bad", "Rule"), provider("throws", "Proxy"),
                      provider("odd", "Script")});
    w.updateAnswers["bad"] = "rejected";
    ExternalProvider fresh = provider("ok", "Proxy");
    fresh.count = 9;
    w.coreRecords["ok"] = fresh;
    ProvidersModel model;
    model.setUp();
    runTask(model.runUpdateAll());
    EXPECT_EQ(w.updated, (QStringList{"ok", "bad", "throws", "odd"}));
    ASSERT_EQ(w.tips.size(), 1);
    // Both failures share one dialog, a line each in list order, and the two successful providers
    // add nothing to it.
    EXPECT_EQ(w.tips[0], "bad: rejected \nthrows: link lost \n");
    EXPECT_EQ(w.groupRefreshes, 1);
    // The core's record replaced one; those it no longer reports stop updating.
    EXPECT_EQ(w.list()[0].count, 9);
    for (const ExternalProvider &e : w.list())
        EXPECT_FALSE(e.isUpdating) << e.name.toStdString();
}

TEST(ProvidersModel, SyncWithoutACoreRecordStopsTheRing) {
    ProvidersWorld w({provider("p", "Proxy")});
    w.updateAnswers["p"] = "timeout";
    ProvidersModel model;
    model.setUp();
    runTask(model.runSync("p"));
    EXPECT_EQ(w.tips, QStringList{"timeout"});
    EXPECT_FALSE(w.list()[0].isUpdating);
    EXPECT_EQ(w.groupRefreshes, 1);
}

TEST(ProvidersModel, UploadIsCheckedFirstAndWrittenOnlyInsideTheProvidersFolder) {
    ProvidersWorld w({});
    const QString folder = w.dir.filePath("providers");
    QDir().mkpath(folder + "/1/proxies");
    const QString file = folder + "/1/proxies/abc";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    auto readFile = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    ExternalProvider e = provider("p", "Proxy", "File");
    e.path = file;
    ExternalProvider outside = provider("o", "Proxy", "File");
    // The text of this path begins with the folder, yet ".." leads out to prefs.json beside it, so
    // a plain prefix comparison would accept it.
    outside.path = folder + "/../prefs.json";
    AppState state = w.gs.appState();
    state.providers = {e, outside};
    w.gs.setAppState(state);
    w.providers->providersProvider().reload();
    ProvidersModel model;
    model.setUp();
    // The view's open-file dialog: it opens in the downloads folder and
    // answers with the picked file, or with nothing when cancelled.
    std::optional<QByteArray> picked;
    QStringList asked;
    QObject::connect(&model, &ProvidersModel::chooseUploadFile, &model,
                     [&](const QString &name, const QUrl &start) {
                         asked << start.toLocalFile();
                         QUrl answer;
                         if (picked) {
                             // The file object ends with this block, which flushes and closes the
                             // file before uploadFile is called with its URL.
                             QFile f(w.dir.filePath("Downloads/picked.yaml"));
                             QDir().mkpath(w.dir.filePath("Downloads"));
                             EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                             f.write(*picked);
                             answer = QUrl::fromLocalFile(f.fileName());
                         }
                         model.uploadFile(name, answer);
                     });

    struct Case {
        const char *name;
        QString provider;
        std::optional<QByteArray> content;
        QString coreAnswer;
        QByteArray fileAfter;
        // Whether the core was asked at all: bytes that are not UTF-8 and a path outside the
        // folder are refused before that, while a parse error comes from the core's own answer.
        bool sideLoaded;
        int messages;
    } cases[] = {
        {"cancelled", "p", std::nullopt, "", "old", false, 0},
        {"rejected by the core", "p", QByteArray("bad: [yaml"), "parse error", "old", true, 1},
        {"not UTF-8", "p", QByteArray("\xff\xfe\x00x", 4), "", "old", false, 1},
        {"outside the folder", "o", QByteArray("x: 1"), "", "old", false, 1},
        {"accepted", "p", QByteArray("proxies: []"), "", "proxies: []", true, 0},
    };
    // The order of the cases matters: they share one file, and "accepted" comes last because it
    // replaces the "old" that the others expect to find.
    for (const Case &c : cases) {
        picked = c.content;
        w.sideLoadAnswer = c.coreAnswer;
        w.sideLoaded.clear();
        w.messages.clear();
        asked.clear();
        // The counter runs on through the cases, so each compares with its own start; one refresh
        // is expected even after a cancelled dialog.
        const int refreshes = w.groupRefreshes;
        model.upload(c.provider);
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, QStringList{w.dir.filePath("Downloads")}) << c.name;
        EXPECT_EQ(readFile(), c.fileAfter) << c.name;
        EXPECT_EQ(!w.sideLoaded.isEmpty(), c.sideLoaded) << c.name;
        EXPECT_EQ(w.messages.size(), c.messages) << c.name;
        EXPECT_EQ(w.groupRefreshes, refreshes + 1) << c.name;
    }
    EXPECT_EQ(readFile(), "proxies: []");
    QFile prefs(w.dir.filePath("prefs.json"));
    // The refused content "x: 1" is four bytes long, so a prefs.json of that size would mean that
    // it had been written.
    EXPECT_FALSE(prefs.exists() && prefs.size() == 4); // the outside file was never written
    // A relative path is taken from the folder, and the folder does not count as being inside
    // itself.
    EXPECT_TRUE(pathIsInside("a/b", folder));
    EXPECT_FALSE(pathIsInside("../x", folder));
    EXPECT_FALSE(pathIsInside(folder, folder));
    // A link inside the folder that leads out of it does not count as inside.
    ASSERT_TRUE(QFile::link(w.dir.path(), folder + "/out"));
    EXPECT_FALSE(pathIsInside(folder + "/out/prefs.json", folder));
    EXPECT_FALSE(pathIsInside(folder + "/out", folder));
}
