#pragma once

// The languages of the catalogue, one row each, in the catalogue's column
// order (`CatalogueLocale`): its code (its column in messages.json), the
// plural categories its count texts give, how it writes a yuan amount, and
// its code in the knowledge base. The catalogue generator's checks, the
// catalogue's locales, the supported locales, the settings' choices, the
// currency sign and the knowledge base's language read this table. Plain
// C++, so that the build-time generator reads it too.

#include <array>
#include <cstddef>
#include <string_view>

namespace kerravo {

struct Language {
    std::string_view code;
    // In CLDR's order; "other" alone where a count has one form.
    std::array<std::string_view, 4> pluralCategories;
    std::size_t pluralCategoryCount;
    // Around the amount (UTF-8).
    std::string_view currencyPrefix;
    std::string_view currencySuffix;
    std::string_view knowledgeBase;
    // The language's name in itself (UTF-8), as the language list shows it
    // whatever language the window is in.
    std::string_view nativeName;
};

inline constexpr std::array<Language, 4> kLanguages{{
    {"en", {"one", "other"}, 2, "CN¥", "", "en", "English"},
    {"ja", {"other"}, 1, "", "元", "ja", "日本語"},
    {"ru", {"one", "few", "many", "other"}, 4, "CN¥", "", "ru", "Русский"},
    {"zh_CN", {"other"}, 1, "¥", "", "zh", "简体中文"},
}};

// The row of a catalogue code, or nullptr.
constexpr const Language *languageOf(std::string_view code) {
    for (const Language &language : kLanguages)
        if (language.code == code)
            return &language;
    return nullptr;
}

} // namespace kerravo
