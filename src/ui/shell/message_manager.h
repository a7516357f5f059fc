#pragma once

// Short in-app messages, shown one at a time in arrival order, each for three
// seconds on the runtime clock, or until closed or swiped away.

#include "models/view_states.h"
#include "runtime/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// A random version-4 UUID in its usual lower-case text form.
QString newMessageId();

class MessageManager : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messagesChanged)
    Q_PROPERTY(QString currentId READ currentId NOTIFY messagesChanged)
    Q_PROPERTY(QString currentText READ currentText NOTIFY messagesChanged)

public:
    static constexpr Clock::Duration messageDuration{3000};
    // The widest a message card gets.
    static constexpr int maxCardWidth = 500;

    explicit MessageManager(QObject *parent = nullptr) : MessageManager(nullptr, parent) {}
    MessageManager(Clock *clock, QObject *parent);
    ~MessageManager() override;

    // The manager of the window, for messages raised outside any view; null
    // while no window is open.
    static MessageManager *current();

    const QList<CommonMessage> &messages() const { return messages_; }
    qsizetype pendingCount() const { return pending_.size(); }
    bool hasMessage() const { return !messages_.isEmpty(); }
    QString currentId() const { return messages_.isEmpty() ? QString() : messages_.last().id; }
    QString currentText() const { return messages_.isEmpty() ? QString() : messages_.last().text; }

    Q_INVOKABLE void addMessage(const QString &text);
    Q_INVOKABLE void dismissMessage(const QString &id);

    // Card width for the width offered.
    Q_INVOKABLE static double cardWidth(double available) {
        return available < maxCardWidth ? available : maxCardWidth;
    }

signals:
    void messagesChanged();

private:
    void showNextMessage();
    void removeMessage(const QString &id);

    Clock *clock_;
    QList<CommonMessage> messages_;
    QQueue<CommonMessage> pending_;
    QHash<QString, Clock::TimerId> timers_;
    bool showing_ = false;
};

// Shows a message in the window's overlay; does nothing without one.
void showAppMessage(const QString &text);

} // namespace kerravo
