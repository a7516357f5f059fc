/*
 * A thin front for the MessageRegistry singleton, which does the loading and holds the current
 * instance, while appMessages() hands out one lasting object for reading texts.
 */
#include "l10n/app_messages.h"
#include "runtime/log.h"

#include "l10n/message_registry.h"

namespace kerravo {

std::shared_ptr<const AppMessages> AppMessages::load(const LocaleId &locale) {
    MessageRegistry &registry = MessageRegistry::instance();
    registry.load(locale);
    return registry.current();
}

std::shared_ptr<const AppMessages> AppMessages::current() {
    return MessageRegistry::instance().current();
}

const AppMessages &appMessages() {
    static const AppMessages instance;
    static bool checked = false;
    // Only the first call makes this test, so the warning is not repeated for each text read.
    if (!checked) {
        checked = true;
        if (!AppMessages::current())
            debugLine(
                QStringLiteral("[L10N] messages read before any locale was loaded; English defaults shown"),
                LogLevel::warning);
    }
    return instance;
}

QString textOf(MessageGetter getter) {
    return getter ? (appMessages().*getter)() : QString();
}

bool AppMessagesDelegate::isSupported(const LocaleId &locale) {
    // Both sides are mapped before comparing, so an old code and its replacement count as the same
    // language whichever one the table uses.
    const QString language = replaceDeprecatedLanguageCode(locale.languageCode);
    for (const LocaleId &supported : supportedLocales()) {
        if (replaceDeprecatedLanguageCode(supported.languageCode) == language)
            return true;
    }
    return false;
}

} // namespace kerravo
