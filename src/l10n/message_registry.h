#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "l10n/locale_id.h"
#include "l10n/message_arg.h"
#include "l10n/message_catalogue.h"
#include "l10n/message_entry.h"

namespace kerravo {

class AppMessages;

// The catalogue that a name resolves to among the names isMessagesLocaleSupported
// accepts (the name, its canonical and language-only forms, swapped forms).
const MessageCatalogue *findMessagesFor(const QString &name);

// The state of the look-up: the registered catalogues (none before the first
// successful initializeMessages), the current locale name and the last
// resolution of a locale name to a catalogue. The program uses one instance;
// tests may make their own to walk the rules from a clean start.
class MessageRegistry {
public:
    static MessageRegistry &instance();

    // Registers the catalogue that the name resolves to (exact names of the
    // loaders, then its canonical and language-only forms); false when none.
    bool initializeMessages(const QString &name);

    // Loads a locale: derives its name, registers its catalogue if it has one,
    // makes it current and replaces the current AppMessages. Returns the
    // canonical name, which becomes the current locale name also when no
    // catalogue exists for it.
    QString load(const LocaleId &locale);

    // The one look-up: the current catalogue's message under the key (or,
    // without key, under the default text itself) applied to the arguments;
    // otherwise the default text. A null text when the message takes another
    // number of arguments.
    QString localizedMessage(const QString &defaultText, const QString &key,
                             std::span<const MessageArg> args);

    // The look-up of a getter: as localizedMessage with the row's key, the
    // English default being the row's default filled with the same arguments.
    QString lookupEntry(const MessageEntry &entry, std::span<const MessageArg> args);

    std::optional<QString> currentLocaleName() const { return currentLocaleName_; }
    std::shared_ptr<const AppMessages> current() const { return current_; }

    // Names under which catalogues are registered (empty before the first one).
    QStringList registeredNames() const;
    bool hasRegisteredCatalogues() const { return loaded_.has_value(); }

    // Called after every completed load, so that views can redraw their texts.
    int addLoadListener(std::function<void()> listener);
    void removeLoadListener(int id);

    // Back to the state at process start (listeners stay). For tests of the
    // application-wide instance.
    void reset();

private:
    void registerCatalogue(const QString &name);
    const MessageCatalogue *currentCatalogue();

    std::optional<QHash<QString, const MessageCatalogue *>> loaded_;
    std::optional<QString> currentLocaleName_;
    std::optional<std::pair<QString, const MessageCatalogue *>> lastResolution_;
    std::shared_ptr<const AppMessages> current_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListenerId_ = 1;
};

// The application-wide look-up, as used by every getter.
QString localizedMessage(const QString &defaultText, const QString &key = QString(),
                         std::span<const MessageArg> args = {});
QString lookupEntry(const MessageEntry &entry, std::span<const MessageArg> args);
bool initializeMessages(const QString &name);

// The canonical name of the locale loaded last ("zh_CN", "en_US"); none before
// the first load.
std::optional<QString> currentLocaleName();

} // namespace kerravo
