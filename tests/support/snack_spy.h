#pragma once

// The snacks one page state posts to the window's snack bar, recorded in the
// shape a QSignalSpy gives (one row per snack, the `Snack` its only value),
// or handed to a callback as they come.

#include "ui/widgets/snack.h"

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

namespace kerravo {

inline QMetaObject::Connection onSnack(const QObject *state, std::function<void(const Snack &)> heard) {
    return QObject::connect(&SnackHub::instance(), &SnackHub::posted, state,
                            [state, heard = std::move(heard)](QObject *from, const Snack &snack) {
                                if (from == state)
                                    heard(snack);
                            });
}

class SnackSpy : public QObject, public QList<QVariantList> {
public:
    explicit SnackSpy(const QObject *state) {
        connect(&SnackHub::instance(), &SnackHub::posted, this,
                [this, state](QObject *from, const Snack &snack) {
                    if (from == state)
                        append(QVariantList{QVariant::fromValue(snack)});
                });
    }
};

} // namespace kerravo
