/*
 * Keeps track of which catalogues are registered and which locale is current, and answers text
 * look-ups from that state. load derives a canonical name, registers a matching catalogue through
 * initializeMessages, switches the current name and then informs the listeners. A look-up asks
 * currentCatalogue, which resolves the current name among the registered names and remembers the
 * result; when no message is found, the default text is used. The catalogues belong to
 * findExactMessages, so the pointers held here do not own them. No lock guards this state.
 */
#include "l10n/message_registry.h"
#include "runtime/log.h"

#include "l10n/app_messages.h"
#include "l10n/locale_names.h"

namespace kerravo {

namespace {

// Makes resolveLocaleName report failure instead of handing back a name that the test did not
// accept.
const auto noFallback = [](const QString &) -> std::optional<QString> { return std::nullopt; };

// The English defaults as messages, made once, by row.
const Message &defaultMessage(const MessageEntry &entry) {
    static const std::vector<Message> defaults = [] {
        std::vector<Message> out;
        for (const MessageEntry &e : messageEntries())
            out.push_back(messageOf(e, e.defaultText, CatalogueLocale::En));
        return out;
    }();
    // The row's position in the table is the index, so the entry must be a reference into
    // messageEntries(), not a copy.
    return defaults[static_cast<std::size_t>(&entry - messageEntries().data())];
}

QString applied(const Message &message, std::span<const MessageArg> args, const QString &name) {
    // apply gives no text only when the number of arguments is wrong; the caller then gets a null
    // text and the log names both counts.
    if (auto text = message.apply(args))
        return *text;
    debugLine(QStringLiteral("[L10N] message ") + name + QLatin1Char(' ') + QStringLiteral("takes ") +
                  QString::number(message.arity()) + QLatin1Char(' ') + QStringLiteral("arguments, not ") +
                  QString::number(args.size()),
              LogLevel::warning);
    return QString();
}

} // namespace

const MessageCatalogue *findMessagesFor(const QString &name) {
    const auto resolved = resolveLocaleName(name, isMessagesLocaleSupported, noFallback);
    return resolved ? findExactMessages(*resolved) : nullptr;
}

MessageRegistry &MessageRegistry::instance() {
    static MessageRegistry registry;
    return registry;
}

bool MessageRegistry::initializeMessages(const QString &name) {
    const auto resolved = resolveLocaleName(name, isMessagesLocaleAvailable, noFallback);
    // loaded_ is created only after a name was resolved. Until then look-ups use the default texts
    // and do not call currentCatalogue, which reads loaded_ without a check.
    if (!resolved)
        return false;
    // Every loader is part of the program and completes at once.
    if (!loaded_)
        loaded_.emplace();
    registerCatalogue(*resolved);
    return true;
}

void MessageRegistry::registerCatalogue(const QString &name) {
    if (loaded_->contains(name))
        return;
    const QString canonical = canonicalLocaleName(name);
    if (const MessageCatalogue *catalogue = findMessagesFor(canonical)) {
        // Both spellings are entered, so that later resolutions succeed under either.
        loaded_->insert(name, catalogue);
        loaded_->insert(canonical, catalogue);
        // The result remembered for this name may be a nullptr from before the registration, so it
        // has to be worked out again.
        if (lastResolution_ && lastResolution_->first == name)
            lastResolution_.reset();
    }
}

QString MessageRegistry::load(const LocaleId &locale) {
    const QString language = replaceDeprecatedLanguageCode(locale.languageCode);
    QString name;
    // A country that is present but empty reduces the name to the language and drops the script as
    // well. An absent one keeps the script: zh with Hant gives zh_Hant.
    if (locale.countryCode && locale.countryCode->isEmpty()) {
        name = language;
    } else {
        LocaleId replaced = locale;
        replaced.languageCode = language;
        if (replaced.countryCode)
            replaced.countryCode = replaceDeprecatedCountryCode(*replaced.countryCode);
        name = replaced.toString();
    }
    const QString canonical = canonicalLocaleName(name);
    initializeMessages(canonical); // a locale without catalogue still loads
    currentLocaleName_ = canonical;
    // Name and texts object are both replaced before the listeners run, so that these see the new
    // state. Holders of the old object keep it alive through their own shared pointer.
    current_ = std::make_shared<const AppMessages>();
    // The loop runs over a copy, so a listener may add or remove listeners while it is called.
    for (const auto &[id, listener] : std::vector(listeners_))
        listener();
    return canonical;
}

const MessageCatalogue *MessageRegistry::currentCatalogue() {
    // A look-up after initializeMessages but before load takes en_US as the current name and
    // stores it.
    if (!currentLocaleName_)
        currentLocaleName_ = QStringLiteral("en_US");
    const QString &localeName = *currentLocaleName_;
    if (lastResolution_ && lastResolution_->first == localeName)
        return lastResolution_->second;
    // The fallback returns the name itself, so resolved has a value in every case, and an
    // unregistered name ends as nullptr below. With en registered, en_US is found through its
    // language-only form. A nullptr is remembered too, which spares the search at the next
    // look-up.
    const auto resolved = resolveLocaleName(
        localeName, [this](const QString &n) { return loaded_->contains(n); },
        [](const QString &n) -> std::optional<QString> { return n; });
    const MessageCatalogue *catalogue = loaded_->value(*resolved, nullptr);
    lastResolution_.emplace(localeName, catalogue);
    return catalogue;
}

QString MessageRegistry::localizedMessage(const QString &defaultText, const QString &key,
                                          std::span<const MessageArg> args) {
    if (!loaded_)
        return defaultText;
    const MessageCatalogue *catalogue = currentCatalogue();
    if (!catalogue)
        return defaultText;
    const QString &name = key.isEmpty() ? defaultText : key;
    const auto it = catalogue->messages.constFind(name);
    // The default text goes back as it stands, without the arguments filled in; lookupEntry does
    // fill its default.
    if (it == catalogue->messages.constEnd())
        return defaultText;
    return applied(*it, args, name);
}

QString MessageRegistry::lookupEntry(const MessageEntry &entry, std::span<const MessageArg> args) {
    const QString key = QString::fromUtf8(entry.key);
    if (loaded_) {
        if (const MessageCatalogue *catalogue = currentCatalogue()) {
            const auto it = catalogue->messages.constFind(key);
            if (it != catalogue->messages.constEnd())
                return applied(*it, args, key);
        }
    }
    // Reached before the first registration, for a locale without catalogue and for a key that the
    // catalogue lacks.
    return applied(defaultMessage(entry), args, key);
}

QStringList MessageRegistry::registeredNames() const {
    QStringList names = loaded_ ? loaded_->keys() : QStringList();
    // QHash gives its keys in no fixed order.
    names.sort();
    return names;
}

int MessageRegistry::addLoadListener(std::function<void()> listener) {
    listeners_.emplace_back(nextListenerId_, std::move(listener));
    // Numbers start at 1 and are not given out again, even after reset, so a late removal does not
    // hit another listener.
    return nextListenerId_++;
}

void MessageRegistry::removeLoadListener(int id) {
    std::erase_if(listeners_, [id](const auto &l) { return l.first == id; });
}

void MessageRegistry::reset() {
    // Catalogues already built stay with findExactMessages and are found again at the next
    // registration.
    loaded_.reset();
    currentLocaleName_.reset();
    lastResolution_.reset();
    current_.reset();
}

QString localizedMessage(const QString &defaultText, const QString &key, std::span<const MessageArg> args) {
    return MessageRegistry::instance().localizedMessage(defaultText, key, args);
}

QString lookupEntry(const MessageEntry &entry, std::span<const MessageArg> args) {
    return MessageRegistry::instance().lookupEntry(entry, args);
}

bool initializeMessages(const QString &name) {
    return MessageRegistry::instance().initializeMessages(name);
}

std::optional<QString> currentLocaleName() {
    return MessageRegistry::instance().currentLocaleName();
}

} // namespace kerravo
