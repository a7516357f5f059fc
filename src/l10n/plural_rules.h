#pragma once

#include <optional>

#include <QString>

#include "l10n/message_entry.h"

namespace kerravo {

// The plural categories a count text can have forms for. A language uses only
// some of them: en one/other, ru one/few/many/other, ja and zh_CN other alone.
enum class PluralCategory { One, Few, Many, Other };

// The category of a number written as text (digits, maybe a sign and a
// decimal part) in the language. Anything that is not a number is "other".
PluralCategory pluralCategoryOf(CatalogueLocale locale, const QString &number);

// "one", "few", "many", "other"; and back (none for another name).
const char *pluralCategoryName(PluralCategory category);
std::optional<PluralCategory> pluralCategoryNamed(QStringView name);

} // namespace kerravo
