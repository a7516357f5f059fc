#pragma once

#include <memory>

#include "l10n/app_message_getters.h"
#include "l10n/locale_id.h"

namespace kerravo {

// The message getters, one per key (generated from messages.json), with the
// loading of a locale. The class holds nothing: every instance answers through
// the locale loaded last, so an instance never goes stale.
class AppMessages : public AppMessageGetters {
public:
    // Loads the locale (registering its catalogue when it has one), makes its
    // canonical name the current locale name and returns the new instance.
    // Completes at once.
    static std::shared_ptr<const AppMessages> load(const LocaleId &locale);

    // The instance made by the last load; null before the first load.
    static std::shared_ptr<const AppMessages> current();
};

// A constant text's getter, for a table that names the text of each row.
using MessageGetter = QString (AppMessageGetters::*)() const;

// The text of `getter` in the current language; empty for none.
QString textOf(MessageGetter getter);

// The application-wide instance. Start-up loads a locale before anything asks
// for a text; asked earlier it logs the slip and answers with English defaults.
const AppMessages &appMessages();

// The localisation hook of the application root: which locales it serves and
// the load it runs when the resolved locale changes.
struct AppMessagesDelegate {
    // True when the locale's language is en, ja, ru or zh (after replacing
    // deprecated codes); country and script are not looked at.
    static bool isSupported(const LocaleId &locale);
    static std::shared_ptr<const AppMessages> load(const LocaleId &locale) {
        return AppMessages::load(locale);
    }
};

} // namespace kerravo
