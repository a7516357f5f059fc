/*
 * Opens dialogs by signal and lets coroutines await their answers. open hands out an id and emits
 * opened; whoever shows the dialog calls finish with that id, and finished wakes the waiting
 * coroutines, each of which looks for its own id. The tip dialog adds its properties and the
 * reading of its answer on top, either through the shared instance or through a hook passed in.
 * The input and entry classes hold no dialog, just the checks on their fields.
 */
#include "ui/widgets/dialogs.h"

#include "l10n/app_messages.h"
#include "ui/shell/router.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlEngine>

namespace kerravo {

Dialogs *Dialogs::instance() {
    static Dialogs *dialogs = [] {
        auto *d = new Dialogs(nullptr);
        // Without this the QML engine could take ownership of the object that create returns and
        // delete it while C++ still uses it.
        QQmlEngine::setObjectOwnership(d, QQmlEngine::CppOwnership);
        return d;
    }();
    return dialogs;
}

int Dialogs::open(const QString &document, const QVariantMap &properties) {
    const int id = nextId_++;
    // Recorded before opened is emitted: a receiver may call finish at once, and finish ignores
    // ids that are not in the list.
    open_ << id;
    emit openCountChanged();
    emit opened(id, Router::documentUrl(document), properties);
    return id;
}

void Dialogs::finish(int id, const QVariant &result) {
    // A dialog reports once; later reports of the same id change nothing.
    if (!open_.removeOne(id))
        return;
    emit openCountChanged();
    emit finished(id, result);
}

DialogHook windowDialogs() {
    // The instance is looked up at each call, so making the hook creates nothing.
    return [](QString document, QVariantMap properties) {
        return Dialogs::instance()->showCommonDialog(std::move(document), std::move(properties));
    };
}

QCoro::Task<QVariant> showDialogThrough(DialogHook hook, QString document, QVariantMap properties) {
    const QVariant answer = co_await hook(std::move(document), std::move(properties));
    co_return answer;
}

QCoro::Task<QVariant> Dialogs::showCommonDialog(QString document, QVariantMap properties) {
    QPointer<Dialogs> self(this);
    // Listening starts before the dialog can answer.
    auto waiting = [](Dialogs *d, int id) -> QCoro::Task<QVariant> {
        // The lambda captures nothing; its arguments live in the coroutine's own frame, so the
        // wait doesn't depend on the lambda object.
        QPointer<Dialogs> guard(d);
        while (guard) {
            auto [finishedId, result] = co_await qCoro(guard.data(), &Dialogs::finished);
            // finished is shared by all dialogs. With 3 and 4 open, the end of 4 also wakes the
            // wait for 3, which then goes on listening.
            if (finishedId == id)
                co_return result;
        }
        co_return QVariant();
    };
    // Reads the id that open is about to assign. Nothing that opens another dialog may come
    // between this line and open, or the wait would follow the wrong id.
    const int id = nextId_;
    auto task = waiting(this, id);
    open(document, properties);
    QVariant result = co_await std::move(task);
    // The object may have been destroyed during the wait; the caller then gets the same invalid
    // result as for a dismissal.
    if (!self)
        co_return QVariant();
    co_return result;
}

namespace {

QVariantMap tipProperties(const QString &message, const QString &title, const QString &confirmText,
                          bool cancelable, const QColor &confirmColor) {
    const AppMessages &m = appMessages();
    QVariantMap properties{
        {QStringLiteral("title"), title.isEmpty() ? m.tip() : title},
        {QStringLiteral("message"), message},
        {QStringLiteral("confirmText"), confirmText.isEmpty() ? m.confirm() : confirmText},
        {QStringLiteral("cancelable"), cancelable},
    };
    // The key is left out for an invalid colour, so the dialog's document can tell that none was
    // chosen.
    if (confirmColor.isValid())
        properties.insert(QStringLiteral("confirmColor"), confirmColor);
    return properties;
}

// Only a real bool counts as an answer. A dismissal's invalid value gives none, and so would a
// number or a text, which toBool alone would turn into true or false.
std::optional<bool> tipAnswer(const QVariant &result) {
    if (result.typeId() != QMetaType::Bool)
        return std::nullopt;
    return result.toBool();
}

} // namespace

QCoro::Task<std::optional<bool>> Dialogs::showTipDialog(QString message, QString title, QString confirmText,
                                                        bool cancelable, QColor confirmColor) {
    QVariantMap properties = tipProperties(message, title, confirmText, cancelable, confirmColor);
    const QVariant result = co_await showCommonDialog(QStringLiteral("widgets/TipDialog.qml"), properties);
    co_return tipAnswer(result);
}

QCoro::Task<std::optional<bool>> showTipThrough(DialogHook hook, QString message, QString title,
                                                QString confirmText, bool cancelable, QColor confirmColor) {
    QVariantMap properties = tipProperties(message, title, confirmText, cancelable, confirmColor);
    QString document = QStringLiteral("widgets/TipDialog.qml");
    const QVariant result =
        co_await showDialogThrough(std::move(hook), std::move(document), std::move(properties));
    co_return tipAnswer(result);
}

void InputDialogState::setValue(const QString &value) {
    if (value_ == value)
        return;
    value_ = value;
    emit changed();
}

void InputDialogState::setDefaultValue(const QVariant &value) {
    if (default_ == value)
        return;
    default_ = value;
    emit changed();
}

// An invalid QVariant reaches QML as undefined. An empty text without an error is still a valid
// result, so it can be submitted.
QVariant InputDialogState::submit(const QString &text, const QString &error) const {
    if (!error.isEmpty())
        return {};
    return text;
}

// The field's own error wins over the empty check. The text isn't trimmed, so a single blank
// counts as filled.
QString EntryInputState::keyError(const QString &text, const QString &ownError) {
    if (!ownError.isEmpty())
        return ownError;
    return text.isEmpty() ? appMessages().emptyTip(appMessages().key()) : QString();
}

QString EntryInputState::valueError(const QString &text, const QString &ownError) {
    if (!ownError.isEmpty())
        return ownError;
    return text.isEmpty() ? appMessages().emptyTip(appMessages().value()) : QString();
}

} // namespace kerravo
