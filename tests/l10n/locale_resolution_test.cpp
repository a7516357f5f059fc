// Locale names, their resolution to catalogues and the choice of a locale.

#include <gtest/gtest.h>

#include "l10n/app_messages.h"
#include "l10n/locale_id.h"
#include "l10n/locale_names.h"
#include "l10n/message_catalogue.h"
#include "l10n/message_registry.h"

using namespace kerravo;

namespace {

// Checks the way from a raw locale name to the texts in use: the name is normalised, matched to a
// catalogue, registered, and, at start, chosen from the user's preferences. Each step is a table
// of inputs and expected results, so a new case is a new row. Name look-up and the choice of a
// locale follow different rules, and the same name can fail in one and succeed in the other:
// "zh_TW" has no catalogue but still leads to zh_CN when a supported locale is chosen. The
// registry tests build a fresh MessageRegistry for each row, so no row sees what an earlier one
// registered.
LocaleId locale(const char *language, std::optional<QString> script = std::nullopt,
                std::optional<QString> country = std::nullopt) {
    return LocaleId{QString::fromUtf8(language), std::move(script), std::move(country)};
}

// For names known to split into at most three parts; the result is dereferenced without a check.
LocaleId parsed(const char *text) {
    return *parseLocale(QString::fromUtf8(text));
}

} // namespace

TEST(LocaleNames, CanonicalAndLanguageOnlyForms) {
    struct Case {
        const char *name, *canonical, *language;
    };
    // The canonical form turns a hyphen into an underscore and raises the region's case, yet
    // leaves a bare "EN" as it is; the language form is what lowers it to "en". "C" stands apart:
    // its canonical form is en_ISO while its language form stays "C".
    const Case cases[] = {
        {"C", "en_ISO", "C"},         {"zh-cn", "zh_CN", "zh"},    {"zh_cn", "zh_CN", "zh"},
        {"en_us", "en_US", "en"},     {"es-419", "es_419", "es"},  {"zh_Hans_CN", "zh_Hans_CN", "zh"},
        {"sr_Latn", "sr_Latn", "sr"}, {"fil_PH", "fil_PH", "fil"}, {"EN", "EN", "en"},
        {"zh", "zh", "zh"},           {"abcde", "abcde", "abcde"}, {"e", "e", "e"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(canonicalLocaleName(c.name), c.canonical) << c.name;
        EXPECT_EQ(shortLocaleName(c.name), c.language) << c.name;
    }
    // Old codes are replaced one way, and a code that isn't deprecated comes back unchanged.
    EXPECT_EQ(swapDeprecatedLanguage("iw"), "he");
    EXPECT_EQ(swapDeprecatedLanguage("tl"), "fil");
    EXPECT_EQ(swapDeprecatedLanguage("nb"), "no");
    EXPECT_EQ(swapDeprecatedLanguage("en"), "en");
}

// The resolution table: what each test accepts and what initializeMessages registers.
TEST(LocaleNames, ResolutionTable) {
    struct Case {
        const char *name;
        bool exact;             // isMessagesLocaleAvailable and isMessagesLocaleSupported
        const char *found;      // findMessagesFor, or nullptr
        QStringList registered; // by initializeMessages on a fresh registry; empty = false
    };
    // The name is tried as given, then in canonical form, then as its language alone. "en_US" ends
    // at "en" this way, but "zh_TW" ends at "zh", which has no catalogue: Chinese exists only as
    // zh_CN, and no other Chinese name is led to it here.
    const Case cases[] = {
        {"en", true, "en", {"en"}},           {"ja", true, "ja", {"ja"}},
        {"ru", true, "ru", {"ru"}},           {"zh_CN", true, "zh_CN", {"zh_CN"}},
        {"en_US", false, "en", {"en"}},       {"ja_JP", false, "ja", {"ja"}},
        {"ru_RU", false, "ru", {"ru"}},       {"EN", false, "en", {"en"}},
        {"zh-CN", false, "zh_CN", {"zh_CN"}}, {"zh_cn", false, "zh_CN", {"zh_CN"}},
        {"zh", false, nullptr, {}},           {"zh_TW", false, nullptr, {}},
        {"zh_Hans_CN", false, nullptr, {}},   {"zh_Hant_TW", false, nullptr, {}},
        {"fr", false, nullptr, {}},           {"fr_FR", false, nullptr, {}},
        {"de_DE", false, nullptr, {}},        {"C", false, nullptr, {}},
        {"en_ISO", false, "en", {"en"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These two compare the name as written, so "zh-CN" is refused although findMessagesFor
        // accepts it after normalising.
        EXPECT_EQ(isMessagesLocaleAvailable(c.name), c.exact);
        EXPECT_EQ(isMessagesLocaleSupported(c.name), c.exact);
        const MessageCatalogue *found = findMessagesFor(c.name);
        // A missing catalogue and a null expectation both become an empty string, so one
        // comparison covers found and not found.
        EXPECT_EQ(found ? found->localeName : QString(), c.found ? QString(c.found) : QString());
        MessageRegistry registry;
        EXPECT_EQ(registry.initializeMessages(c.name), !c.registered.isEmpty());
        EXPECT_EQ(registry.registeredNames(), c.registered);
        EXPECT_EQ(registry.hasRegisteredCatalogues(), !c.registered.isEmpty());
    }
}

TEST(LocaleNames, LoadUsesTheLocaleTextFormAndKeepsTheCanonicalName) {
    struct Case {
        LocaleId locale;
        const char *current;
        bool registers;
    };
    // The script counts only beside a country: "en" with Latn and an empty country loads as plain
    // "en", while zh with Hans and CN keeps all three parts and so finds no catalogue. Replaced
    // codes apply to regions too, as DD becomes DE.
    const Case cases[] = {
        {locale("en"), "en", true},
        {locale("en", std::nullopt, QString()), "en", true}, // empty country: language alone
        {locale("en", QStringLiteral("Latn"), QString()), "en", true},
        {locale("en", std::nullopt, QStringLiteral("US")), "en_US", true},
        {locale("zh", std::nullopt, QStringLiteral("CN")), "zh_CN", true},
        {locale("zh", QStringLiteral("Hans"), QStringLiteral("CN")), "zh_Hans_CN", false},
        {locale("fr", std::nullopt, QStringLiteral("FR")), "fr_FR", false},
        {locale("iw", std::nullopt, QStringLiteral("IL")), "he_IL", false}, // deprecated code replaced
        {locale("de", std::nullopt, QStringLiteral("DD")), "de_DE", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        MessageRegistry registry;
        EXPECT_EQ(registry.load(c.locale), c.current);
        EXPECT_EQ(registry.currentLocaleName(), QString(c.current));
        // A current object exists even for a locale without a catalogue; whether texts were found
        // shows in the registered catalogues alone.
        EXPECT_NE(registry.current(), nullptr);
        EXPECT_EQ(registry.hasRegisteredCatalogues(), c.registers);
    }
}

// Script and country are ignored, so "zh_TW" is supported although it has no catalogue of its own,
// and "fr_CN" isn't, although CN is the country of a supported locale.
TEST(LocaleChoice, DelegateSupportsByLanguageOnly) {
    for (const char *name : {"zh_TW", "zh_Hant_TW", "en_GB", "ja_JP", "ru", "zh"})
        EXPECT_TRUE(AppMessagesDelegate::isSupported(parsed(name))) << name;
    for (const char *name : {"fr", "de", "fr_CN"})
        EXPECT_FALSE(AppMessagesDelegate::isSupported(parsed(name))) << name;
}

// Two parts are language and country, three are language, script and country. Four parts, or no
// stored value, give no locale, which is why callers that dereference the result must know their
// input.
TEST(LocaleChoice, StoredLanguageIsSplitAtUnderscores) {
    EXPECT_EQ(parseLocale(QStringLiteral("ja")), locale("ja"));
    EXPECT_EQ(parseLocale(QStringLiteral("zh_CN")), locale("zh", std::nullopt, QStringLiteral("CN")));
    EXPECT_EQ(parseLocale(QStringLiteral("zh_Hans_CN")),
              locale("zh", QStringLiteral("Hans"), QStringLiteral("CN")));
    EXPECT_EQ(parseLocale(QStringLiteral("a_b_c_d")), std::nullopt);
    EXPECT_EQ(parseLocale(std::nullopt), std::nullopt);
}

TEST(LocaleChoice, PreferredLocalesMatchTheSupportedList) {
    struct Case {
        QStringList preferred;
        const char *resolved;
    };
    // A language match comes first and takes the supported locale of that language, so "zh_TW"
    // gives zh_CN. A country match is the second choice: "fr_CN" alone gives zh_CN, but followed
    // by "en_US" it gives en, because a language match further down the list wins over it. With no
    // match, or an empty list, the result is en.
    const Case cases[] = {
        {{"zh_TW"}, "zh_CN"},
        {{"zh_Hant_TW"}, "zh_CN"},
        {{"zh_Hans_CN"}, "zh_CN"},
        {{"en_GB"}, "en"},
        {{"fr_FR"}, "en"},
        {{"de_DE"}, "en"},
        {{"fr_CN"}, "zh_CN"},
        {{"fr_CN", "en_US"}, "en"},
        {{"ja_JP", "zh_CN"}, "ja"},
        {{"ru_RU"}, "ru"},
        {{}, "en"},
    };
    for (const Case &c : cases) {
        QList<LocaleId> preferred;
        for (const QString &p : c.preferred)
            preferred.push_back(*parseLocale(p));
        EXPECT_EQ(resolveSupportedLocale(std::nullopt, preferred).toString(), c.resolved)
            << c.preferred.join(',').toStdString();
    }
    // The application's own locale takes the place of the platform's list.
    EXPECT_EQ(resolveSupportedLocale(parsed("ru"), {parsed("ja_JP")}).toString(), "ru");
    EXPECT_EQ(resolveSupportedLocale(parsed("zh_CN"), {parsed("en_US")}).toString(), "zh_CN");
}
