#pragma once

#include <cstddef>
#include <span>

namespace kerravo {

// The supported locales in their fixed order; also the column order of the
// compiled-in catalogue table.
enum class CatalogueLocale : std::size_t { En = 0, Ja = 1, Ru = 2, ZhCN = 3 };
inline constexpr std::size_t kCatalogueLocaleCount = 4;

// One row of messages.json as compiled into the program (UTF-8 texts).
struct MessageEntry {
    const char *key;
    const char *params; // parameter names joined by ","; empty for a constant text
    // The parameter whose count chooses the form of a count text; empty when
    // the text has one form. A text of such a row that has several forms is
    // written "\x1f" category "\x1e" text for each form ("\x1fone\x1e...").
    const char *plural;
    const char *defaultText;
    const char *texts[kCatalogueLocaleCount]; // nullptr where that catalogue lacks the key
};

// Every row, sorted by key (byte order). Generated from messages.json.
std::span<const MessageEntry> messageEntries();

// The row of a key, or nullptr.
const MessageEntry *findMessageEntry(const char *key);

} // namespace kerravo
