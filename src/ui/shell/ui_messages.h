#pragma once

// The message catalogue as QML reaches it: the singleton `Messages`.

#include "l10n/message_lookup.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class Messages : public MessageLookup {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using MessageLookup::MessageLookup;
};

} // namespace kerravo
