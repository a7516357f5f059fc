#pragma once

#include <QHash>
#include <QString>

#include "l10n/message.h"
#include "l10n/message_entry.h"

namespace kerravo {

// The messages of one supported locale: built from the compiled-in table the
// first time it is asked for, then kept unchanged for the life of the process.
struct MessageCatalogue {
    QString localeName; // "en", "ja", "ru" or "zh_CN"; also its text form
    QHash<QString, Message> messages;

    QString toString() const { return localeName; }
};

// Each returns the map from key to message of its language.
QHash<QString, Message> buildMessagesEn();
QHash<QString, Message> buildMessagesJa();
QHash<QString, Message> buildMessagesRu();
QHash<QString, Message> buildMessagesZhCN();

// True exactly for "en", "ja", "ru" and "zh_CN" (case-sensitive).
bool isMessagesLocaleAvailable(const QString &name);

// The catalogue of exactly "en", "ja", "ru" or "zh_CN", built on first use;
// nullptr for any other name.
const MessageCatalogue *findExactMessages(const QString &name);

// True when findExactMessages gives a catalogue for the name.
bool isMessagesLocaleSupported(const QString &name);

// The name of a catalogue column ("en", "ja", "ru", "zh_CN").
QString catalogueLocaleName(CatalogueLocale locale);

// A message built from a table row: the row's text in the locale (or its
// English default, with En), a count text choosing its form by that locale's
// plural rules. Used by the getters' fallback too.
Message messageOf(const MessageEntry &entry, const char *text, CatalogueLocale locale);

} // namespace kerravo
