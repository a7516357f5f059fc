/*
 * Turns the compiled-in table rows into one hash of messages per language. findExactMessages maps
 * a name to a column through catalogueLocaleOf and fills that language's slot with its builder the
 * first time; the builder passes each row that has a text to messageOf. The enum value of a
 * language is the index into kLanguages, the text columns, kBuilders and the catalogue slots, so
 * all of these must keep the same order. findMessageEntry goes past the hashes and searches the
 * rows themselves.
 */
#include "l10n/message_catalogue.h"

#include "l10n/languages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kerravo {

namespace {

QHash<QString, Message> buildMessages(CatalogueLocale locale) {
    QHash<QString, Message> messages;
    const auto column = static_cast<std::size_t>(locale);
    for (const MessageEntry &entry : messageEntries()) {
        // A row without a text in this column gets no entry, so a look-up misses the key and can
        // fall back to the row's default text.
        if (const char *text = entry.texts[column])
            messages.insert(QString::fromUtf8(entry.key), messageOf(entry, text, locale));
    }
    return messages;
}

// This checks the number of rows, not their order, which must follow CatalogueLocale because
// catalogueLocaleOf casts a row's position to that type.
static_assert(kLanguages.size() == kCatalogueLocaleCount, "one language row per catalogue column");

std::optional<CatalogueLocale> catalogueLocaleOf(const QString &name) {
    const QByteArray code = name.toUtf8();
    if (const Language *language = languageOf(std::string_view(code.constData(), code.size())))
        return static_cast<CatalogueLocale>(language - kLanguages.data());
    return std::nullopt;
}

using Builder = QHash<QString, Message> (*)();
constexpr std::array<Builder, kCatalogueLocaleCount> kBuilders = {buildMessagesEn, buildMessagesJa,
                                                                  buildMessagesRu, buildMessagesZhCN};

} // namespace

QHash<QString, Message> buildMessagesEn() {
    return buildMessages(CatalogueLocale::En);
}
QHash<QString, Message> buildMessagesJa() {
    return buildMessages(CatalogueLocale::Ja);
}
QHash<QString, Message> buildMessagesRu() {
    return buildMessages(CatalogueLocale::Ru);
}
QHash<QString, Message> buildMessagesZhCN() {
    return buildMessages(CatalogueLocale::ZhCN);
}

QString catalogueLocaleName(CatalogueLocale locale) {
    const std::string_view code = kLanguages[static_cast<std::size_t>(locale)].code;
    return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
}

Message messageOf(const MessageEntry &entry, const char *text, CatalogueLocale locale) {
    const QString names = QString::fromUtf8(entry.params);
    // Splitting an empty text would give a list with one empty name, and a constant message would
    // then ask for one argument.
    const QStringList params = names.isEmpty() ? QStringList() : names.split(u',');
    const QString written = QString::fromUtf8(text);
    const int selector = static_cast<int>(params.indexOf(QString::fromUtf8(entry.plural)));
    // A row with a count parameter may still have a single form in some language; without the
    // leading mark its text becomes an ordinary template.
    if (selector < 0 || !written.startsWith(u'\x1f'))
        return Message(written, params);
    std::vector<std::pair<PluralCategory, QString>> forms;
    // The leading mark is cut off so that the split yields no empty form in front. A form is kept
    // only if a known category name stands before its inner mark; others are dropped.
    for (const QString &form : written.mid(1).split(u'\x1f')) {
        const qsizetype mark = form.indexOf(u'\x1e');
        if (const auto category = pluralCategoryNamed(QStringView(form).left(mark)); category && mark > 0)
            forms.emplace_back(*category, form.mid(mark + 1));
    }
    return Message(forms, params, selector, locale);
}

bool isMessagesLocaleAvailable(const QString &name) {
    return catalogueLocaleOf(name).has_value();
}

const MessageCatalogue *findExactMessages(const QString &name) {
    // Built once per language, on first use, and never released; only the UI
    // thread asks, so no lock is taken.
    static std::array<std::unique_ptr<MessageCatalogue>, kCatalogueLocaleCount> catalogues;
    const auto locale = catalogueLocaleOf(name);
    if (!locale)
        return nullptr;
    // A filled slot is not replaced, so a returned pointer can be kept, as MessageRegistry does.
    auto &slot = catalogues[static_cast<std::size_t>(*locale)];
    if (!slot) {
        slot = std::make_unique<MessageCatalogue>();
        slot->localeName = catalogueLocaleName(*locale);
        slot->messages = kBuilders[static_cast<std::size_t>(*locale)]();
    }
    return slot.get();
}

bool isMessagesLocaleSupported(const QString &name) {
    return findExactMessages(name) != nullptr;
}

const MessageEntry *findMessageEntry(const char *key) {
    const auto entries = messageEntries();
    // The comparison must match the order in which the table is sorted, or the search misses keys.
    // lower_bound gives the first key not below the wanted one, hence the test for equality
    // afterwards.
    const auto it =
        std::lower_bound(entries.begin(), entries.end(), key,
                         [](const MessageEntry &e, const char *k) { return std::strcmp(e.key, k) < 0; });
    return it != entries.end() && std::strcmp(it->key, key) == 0 ? &*it : nullptr;
}

} // namespace kerravo
