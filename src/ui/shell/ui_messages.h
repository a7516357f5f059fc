#pragma once

// The message catalogue as QML reaches it: the singleton `Messages`.

#include "l10n/message_lookup.h"

#include <QJSEngine>
#include <QJSValue>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// `Messages.text(key, args)` is the look-up every page binds to: `text` is a
// property holding the look-up function, notified by `localeChanged`, so a
// binding that calls it is evaluated again when the language changes.
// `Messages.follow(value)` hands back a text a view model composed from the
// catalogue (an empty list tip, a count line) with the same dependency.
class Messages : public MessageLookup {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QJSValue text READ text NOTIFY localeChanged)
    Q_PROPERTY(QJSValue follow READ follow NOTIFY localeChanged)

public:
    using MessageLookup::MessageLookup;

    QJSValue text() const {
        return function("(function (m) { return function (key, args) {"
                        " return m.message(key, args === undefined ? [] : args) } })",
                        text_);
    }
    QJSValue follow() const {
        return function("(function (m) { return function (value) { return value } })", follow_);
    }

private:
    // Defined here: an include of this header from a source file would be
    // taken for a user-interface form by the build's generators.
    QJSValue function(const char *source, QJSValue &cache) const {
        if (!cache.isUndefined())
            return cache;
        QJSEngine *engine = qjsEngine(this);
        if (!engine)
            return {};
        // The engine already owns this singleton; the wrapper it hands back
        // is the one QML uses.
        const QJSValue self = engine->toScriptValue(const_cast<Messages *>(this));
        cache = engine->evaluate(QString::fromLatin1(source)).call({self});
        return cache;
    }

    mutable QJSValue text_;
    mutable QJSValue follow_;
};

} // namespace kerravo
