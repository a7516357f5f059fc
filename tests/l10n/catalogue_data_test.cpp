// Checks over the catalogue data file itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "l10n/message_catalogue.h"
#include "l10n/message_entry.h"
#include "support/run_task.h"

using namespace kerravo;

namespace {

// Holds the JSON catalogue data to its own rules, then holds the compiled catalogue and entry
// table to that data. The tests that read the shipped file each parse it afresh through readData,
// so they share no state and run in any order. formsOf flattens a plain text or a set of plural
// forms into one list, and placesOf pulls the placeholders out of each form for comparison with
// the row's declared parameters. The last test leaves the shipped data alone: it feeds small
// handmade catalogues to the generator program and looks at how it exits.
const char *const kLanguages[] = {"en", "zh_CN", "ja", "ru"};

// A missing or malformed file makes parse throw, which fails the calling test instead of letting
// it pass over empty data.
nlohmann::json readData() {
    std::ifstream in((test::sourceDir() + QStringLiteral("/src/l10n/messages.json")).toStdString());
    return nlohmann::json::parse(in);
}

// Keeps order of appearance and repeats, so comparing with params is strict: "{count} of {total}"
// gives count, total and does not match a row declaring total, count. A place must start with a
// letter, so "{0}" is not picked up.
std::vector<std::string> placesOf(const std::string &text) {
    static const QRegularExpression place(QStringLiteral("\\{([A-Za-z][A-Za-z0-9_]*)\\}"));
    std::vector<std::string> names;
    for (const auto &match : place.globalMatch(QString::fromStdString(text)))
        names.push_back(match.captured(1).toStdString());
    return names;
}

// The texts of a row in one language: the text, or each plural form of a count
// text.
std::vector<std::string> formsOf(const nlohmann::json &value) {
    // A null value yields no forms; a form that is not a string throws.
    std::vector<std::string> forms;
    if (value.is_string())
        forms.push_back(value.get<std::string>());
    else
        for (const auto &[category, text] : value.items())
            forms.push_back(text.get<std::string>());
    return forms;
}

} // namespace

TEST(CatalogueData, ParametrisedKeysHaveTheSameParametersInEveryLanguage) {
    const auto data = readData();
    for (const auto &[key, row] : data.items()) {
        // The row is const, and nlohmann's const operator[] must not be given an absent key, hence
        // the contains check first.
        const std::vector<std::string> params = row.contains("params")
                                                    ? row["params"].get<std::vector<std::string>>()
                                                    : std::vector<std::string>{};
        for (const auto &form : formsOf(row["default"]))
            EXPECT_EQ(placesOf(form), params) << key << " default";
        for (const char *lang : kLanguages) {
            ASSERT_TRUE(row.contains(lang)) << key << " " << lang;
            // Null marks a language that lacks the text, so there are no places to compare.
            if (!row[lang].is_null()) {
                for (const auto &form : formsOf(row[lang]))
                    EXPECT_EQ(placesOf(form), params) << key << " " << lang;
            }
        }
        // A count text chooses by one of its own parameters.
        if (row.contains("plural")) {
            EXPECT_NE(std::find(params.begin(), params.end(), row["plural"].get<std::string>()), params.end())
                << key;
        }
    }
}

TEST(CatalogueData, CataloguesHoldTheirKeysAndLackOnlyTheKnownOnes) {
    // Every language has every text now: a lacking row shows English to a reader of another language.
    const std::set<std::string> lackedByJaRu;
    const std::set<std::string> inNoCatalogue;
    const auto data = readData();
    for (const auto &[key, row] : data.items()) {
        for (const char *lang : kLanguages) {
            const bool absent = row[lang].is_null();
            // With both sets empty this is false for every key, so a null in any language fails
            // the next check.
            const bool expected =
                inNoCatalogue.count(key) ||
                (lackedByJaRu.count(key) && (std::string(lang) == "ja" || std::string(lang) == "ru"));
            EXPECT_EQ(absent, expected) << key << " " << lang;
            // The compiled catalogue holds exactly the texts the data gives.
            const MessageCatalogue *catalogue = findExactMessages(QString::fromLatin1(lang));
            ASSERT_TRUE(catalogue) << lang;
            EXPECT_EQ(catalogue->messages.contains(QString::fromStdString(key)), !absent)
                << key << " " << lang;
            // Only the two zh_CN navigation titles are empty.
            if (!absent && row[lang].is_string() && row[lang].get<std::string>().empty()) {
                EXPECT_TRUE(std::string(lang) == "zh_CN" && (key == "config" || key == "profiles")) << key;
            }
        }
    }
    // The loop above walks the data's keys and cannot notice a compiled key that the data lacks;
    // this one looks from the other side.
    for (const char *lang : kLanguages)
        for (const QString &key : findExactMessages(QString::fromLatin1(lang))->messages.keys())
            EXPECT_TRUE(data.contains(key.toStdString())) << key.toStdString() << " " << lang;
}

TEST(CatalogueData, CompiledTableIsTheDataFile) {
    const auto data = readData();
    // Equal sizes, together with every entry's key being found in the data and looked up to that
    // very entry, make the match one to one.
    ASSERT_EQ(messageEntries().size(), data.size());
    for (const MessageEntry &entry : messageEntries()) {
        const auto &row = data.at(entry.key);
        if (row["default"].is_string()) {
            EXPECT_EQ(row["default"].get<std::string>(), entry.defaultText);
        }
        // Compares addresses, not texts: of two entries sharing a key, one would fail here.
        EXPECT_EQ(findMessageEntry(entry.key), &entry);
    }
    EXPECT_EQ(findMessageEntry("noSuchKey"), nullptr);
}

TEST(CatalogueData, GeneratorRefusesCountTextsWithMissingOrWrongForms) {
    // One row, its ru and ja texts varied; the rest always right.
    const auto row = [](const std::string &ru, const std::string &ja, const std::string &plural = "count") {
        // ru and ja are spliced in as raw JSON, so a case passes either a quoted text or an object
        // of forms.
        return R"({"devices": {"params": ["count"], "plural": ")" + plural +
               R"(", "default": {"one": "{count} device", "other": "{count} devices"},
                 "en": {"one": "{count} device", "other": "{count} devices"}, "zh_CN": "{count}台", "ja": )" +
               ja + R"(, "ru": )" + ru + "}}";
    };
    const std::string ru =
        R"({"one": "{count} устройство", "few": "{count} устройства", "many": "{count} устройств", "other": "{count} устройства"})";
    struct Case {
        const char *what;
        std::string json;
        bool accepted;
    };
    // The first case is the accepted baseline; the others each break one rule.
    const Case cases[] = {
        {"every form given", row(ru, R"("{count}台")"), true},
        {"ru lacks few",
         row(R"({"one": "{count} устройство", "many": "{count} устройств", "other": "x{count}"})",
             R"("{count}台")"),
         false},
        {"ru one text", row(R"("{count} устройств")", R"("{count}台")"), false},
        {"a form with another place", row(ru, R"({"other": "{n}台"})"), false},
        {"ja has no one", row(ru, R"({"one": "{count}台", "other": "{count}台"})"), false},
        {"plural names no parameter", row(ru, R"("{count}台")", "total"), false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("messages.json"));
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the generator starts.
        std::ofstream(path.toStdString(), std::ios::trunc) << c.json;
        QProcess gen;
        gen.start(test::binDir() + QStringLiteral("/../src/l10n/kerravo_l10n_gen"),
                  {path, dir.filePath(QStringLiteral("out"))});
        // Also false when the program cannot be started, which would otherwise look like a
        // refusal.
        ASSERT_TRUE(gen.waitForFinished(-1));
        EXPECT_EQ(gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0, c.accepted)
            << gen.readAllStandardError().toStdString();
    }
}
