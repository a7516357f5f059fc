/*
 * Connects QML to the message registry: keys and variant arguments are turned into what the C++
 * look-up takes, and a completed load in the registry comes back as localeChanged. message finds
 * the table row first and hands it to lookupEntry, while byName goes through localizedMessage
 * without a row.
 */
#include "l10n/message_lookup.h"
#include "runtime/log.h"

#include <vector>

#include "l10n/app_messages.h"
#include "l10n/message_registry.h"

namespace kerravo {

namespace {

MessageArg argOf(const QVariant &value) {
    // QML numbers arrive as doubles; a whole one goes in as its digits.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // QString::number writes a double of 1000000 as 1e+06, which the plural rules do not read
        // as a count; going through qint64 keeps the digits.
        const double d = value.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return MessageArg(static_cast<qint64>(d));
        return MessageArg(QString::number(d));
    }
    return MessageArg(value.toString());
}

} // namespace

MessageLookup::MessageLookup(QObject *parent) : QObject(parent) {
    // The listener holds this object's address, so the destructor has to remove it.
    listenerId_ = MessageRegistry::instance().addLoadListener([this] { emit localeChanged(); });
}

MessageLookup::~MessageLookup() {
    MessageRegistry::instance().removeLoadListener(listenerId_);
}

QString MessageLookup::localeName() const {
    return currentLocaleName().value_or(QString());
}

QString MessageLookup::message(const QString &key, const QVariantList &args) const {
    const QByteArray utf8 = key.toUtf8();
    const MessageEntry *entry = findMessageEntry(utf8.constData());
    if (!entry) {
        debugLine(QStringLiteral("[L10N] no message key ") + key, LogLevel::warning);
        return key;
    }
    std::vector<MessageArg> values;
    values.reserve(static_cast<std::size_t>(args.size()));
    for (const QVariant &arg : args)
        values.push_back(argOf(arg));
    return lookupEntry(*entry, values);
}

QString MessageLookup::byName(const QString &name) const {
    // With no key given, the name is both the key and the text returned when nothing is found.
    return localizedMessage(name);
}

void MessageLookup::load(const QString &localeName) {
    if (localeName.isEmpty())
        return;
    // A text that does not split into a locale leaves the current language as it is.
    if (const auto locale = parseLocale(localeName))
        AppMessages::load(*locale);
}

} // namespace kerravo
