/*
 * Drives a page state from set-up to release with two flags, `setUp_` and `closed_`, that are
 * never taken back, so a repeated call does nothing. In between, `publishChanges` walks the
 * meta-object and emits only the signals whose values differ from the last read; a change of
 * language runs it too. Snacks pass in either direction only while the state is open.
 */
#include "ui/widgets/page_state.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>

namespace kerravo {

PageState::~PageState() {
    // A derived state is gone by now; only the flags are left to settle.
    lifetime_.end();
    closed_ = true;
}

void PageState::setUp() {
    if (setUp_ || closed_)
        return;
    // Set before `onSetUp`, so a `setUp` called from inside the hook returns at once.
    setUp_ = true;
    connect(&language_, &MessageLookup::localeChanged, this, [this] {
        if (closed_)
            return;
        onLanguageChanged();
        publishChanges();
    });
    onSetUp();
    emit stageChanged();
}

void PageState::componentComplete() {
    // The attached Component of this object tells when its QML context goes,
    // the moment a view's Component.onDestruction runs.
    if (qmlEngine(this)) {
        if (QObject *component = qmlAttachedPropertiesObject<QQmlComponent>(this, true))
            connect(component, SIGNAL(destruction()), this, SLOT(viewGone()));
    }
    setUp();
}

void PageState::dispose() {
    if (closed_)
        return;
    // Set first, so whatever the lifetime's end or the hook triggers already finds the state
    // closed.
    closed_ = true;
    lifetime_.end();
    if (setUp_)
        onDispose();
    // Also wakes an `untilSignal` wait, which then answers false.
    emit stageChanged();
}

void PageState::postSnack(const Snack &snack) {
    if (closed_)
        return;
    SnackHub::instance().post(this, snack);
}

void PageState::snackAction(const QString &action) {
    if (!closed_)
        onSnackAction(action);
}

void PageState::snackTapped() {
    if (!closed_)
        onSnackTapped();
}

void PageState::publishChanges() {
    const QMetaObject *meta = metaObject();
    QList<QMetaMethod> changed;
    // Starting past this class's own properties leaves out `isSetUp` and `closed`, which
    // `stageChanged` reports.
    for (int i = PageState::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QMetaMethod notify = property.notifySignal();
        if (!notify.isValid() || notify.parameterCount() != 0 ||
            notify.name() != QByteArray(property.name()) + "Changed")
            continue;
        QVariant value = property.read(this);
        const auto seen = published_.constFind(i);
        if (seen != published_.constEnd() && *seen == value)
            continue;
        published_.insert(i, std::move(value));
        changed.append(notify);
    }
    // Emitted after the loop, so a handler that publishes again compares with a finished record.
    for (const QMetaMethod &notify : changed)
        notify.invoke(this, Qt::DirectConnection);
}

} // namespace kerravo
