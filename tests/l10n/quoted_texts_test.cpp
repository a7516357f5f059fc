// The texts whose wording is fixed: quoted_texts.json holds each one in every
// language it is fixed for. A cell is either the text the catalogue must hold
// letter for letter, or a mend: the fixed wording, the text shown instead and
// why ("sound:" where the fixed text shows a wrong result such as another
// currency's sign, "faulty:" where it is broken grammar or misleading). A later
// rewording of either kind fails here.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/run_task.h"

namespace {

nlohmann::json readJson(const QString &relative) {
    std::ifstream in((kerravo::test::sourceDir() + relative).toStdString());
    return nlohmann::json::parse(in);
}

// A count text holds the fixed wording as one of its forms.
bool holds(const nlohmann::json &text, const std::string &wanted) {
    if (text.is_string())
        return text.get<std::string>() == wanted;
    if (text.is_object())
        for (const auto &[category, form] : text.items())
            if (form == wanted)
                return true;
    return false;
}

} // namespace

TEST(QuotedTexts, StandAsFixedOrAsTheirNamedMend) {
    const auto catalogue = readJson(QStringLiteral("/src/l10n/messages.json"));
    const auto table = readJson(QStringLiteral("/tests/l10n/quoted_texts.json"));
    ASSERT_FALSE(table.empty());
    for (const auto &[key, languages] : table.items()) {
        ASSERT_TRUE(catalogue.contains(key)) << key << " is gone from the catalogue";
        for (const auto &[language, cell] : languages.items()) {
            SCOPED_TRACE(key + " " + language);
            const auto &text = catalogue[key][language];
            if (cell.is_string()) {
                EXPECT_TRUE(holds(text, cell.get<std::string>()))
                    << "reads " << text.dump() << ", fixed as " << cell.dump()
                    << ": put the fixed text back, or mark the cell as a mend with its reason";
                continue;
            }
            const std::string mend = cell.value("mend", "");
            EXPECT_TRUE(mend.rfind("sound: ", 0) == 0 || mend.rfind("faulty: ", 0) == 0) << mend;
            EXPECT_EQ(text, cell["shown"]) << "the mend reads otherwise than recorded";
            EXPECT_FALSE(holds(text, cell["quoted"].get<std::string>())) << "a mend equal to the fixed text";
        }
    }
}
