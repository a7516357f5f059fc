#pragma once

// Every modal dialog opens on the window's root layer through `Dialogs`, so
// code without a view of its own can open one and await its result. The
// window's dialog host (DialogHost.qml) shows what `opened` asks for and
// reports the result through `finish`; a dismissal (barrier tap, Esc) is an
// undefined result.
//
// The rules of the generic dialogs live here too, so they are tested without
// a screen: the input dialog's Reset and Submit, the entry dialog's checks.

#include "runtime/required.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class Dialogs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int openCount READ openCount NOTIFY openCountChanged)

public:
    // Not default-constructible, so QML takes the one instance through create().
    explicit Dialogs(QObject *parent) : QObject(parent) {}
    static Dialogs *instance();
    static Dialogs *create(QQmlEngine *, QJSEngine *) { return instance(); }

    // Asks the host to show `document` (a path inside the module, such as
    // "widgets/TipDialog.qml") with `properties`; answers the dialog's id.
    Q_INVOKABLE int open(const QString &document, const QVariantMap &properties = {});
    // The dialog closed: with a result, or an undefined one when dismissed.
    Q_INVOKABLE void finish(int id, const QVariant &result = {});
    int openCount() const { return int(open_.size()); }

    // Opens and waits for the result (invalid when dismissed).
    QCoro::Task<QVariant> showCommonDialog(QString document, QVariantMap properties = {});
    // True for Confirm, false for Cancel, none when dismissed. Empty texts
    // take the catalogue's "tip" and "Confirm"; a valid `confirmColor` draws
    // Confirm in that colour (a warning, such as a restart).
    QCoro::Task<std::optional<bool>> showTipDialog(QString message, QString title = {},
                                                   QString confirmText = {}, bool cancelable = true,
                                                   QColor confirmColor = {});

signals:
    void opened(int id, const QUrl &url, const QVariantMap &properties);
    void finished(int id, const QVariant &result);
    void openCountChanged();

private:
    int nextId_ = 1;
    QList<int> open_;
};

// A page family's dialog hook: opens `document` with `properties` and waits
// for the result (invalid when dismissed). The application's sets fill it
// with the window's dialogs (`windowDialogs()`), a test with its answers; a
// set made without one does not build.
using DialogHook = Required<QCoro::Task<QVariant>(QString document, QVariantMap properties)>;
// The window's `Dialogs` as a family's hook.
DialogHook windowDialogs();
// Opens `document` through `hook`, which it keeps for the wait.
QCoro::Task<QVariant> showDialogThrough(DialogHook hook, QString document, QVariantMap properties);
// The tip dialog (`Dialogs::showTipDialog`) through a family's hook.
QCoro::Task<std::optional<bool>> showTipThrough(DialogHook hook, QString message, QString title = {},
                                                QString confirmText = {}, bool cancelable = true,
                                                QColor confirmColor = {});

// The input dialog (a text setting): Reset is offered while a default exists
// and differs from the field's text, and puts the default into the field;
// Submit closes with the text unless the validator reported an error. (The
// URL dialog decides Reset once, by its opening text, and closes with it.)
class InputDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY changed)
    Q_PROPERTY(QVariant defaultValue READ defaultValue WRITE setDefaultValue NOTIFY changed)
    Q_PROPERTY(bool showReset READ showReset NOTIFY changed)

public:
    using QObject::QObject;
    QString value() const { return value_; }
    void setValue(const QString &value);
    QVariant defaultValue() const { return default_; }
    void setDefaultValue(const QVariant &value);
    // Decided by the text on opening; typing does not change it.
    bool showReset() const {
        return default_.isValid() && !default_.isNull() && default_.toString() != value_;
    }

    // The result of Submit with the field's text and the validator's answer
    // (empty when valid): the text, or undefined to stay open.
    Q_INVOKABLE QVariant submit(const QString &text, const QString &error) const;
    Q_INVOKABLE QVariant reset() const { return default_.toString(); }
    // Whether Reset is offered over the field's current text.
    Q_INVOKABLE bool offersResetFor(const QString &text) const {
        return default_.isValid() && !default_.isNull() && default_.toString() != text;
    }

signals:
    void changed();

private:
    QString value_;
    QVariant default_;
};

// The entry dialog of the list and map editors: each field's own check first,
// then an empty text is refused with "Key cannot be empty" or "Value cannot
// be empty" (always those words, whatever the labels).
class EntryInputState : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
    // Empty when the text is acceptable.
    Q_INVOKABLE static QString keyError(const QString &text, const QString &ownError = {});
    Q_INVOKABLE static QString valueError(const QString &text, const QString &ownError = {});
};

} // namespace kerravo
