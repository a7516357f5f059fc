/*
 * Keeps a queue of short texts and puts them on show one at a time. addMessage queues a text,
 * showNextMessage moves the head of the queue into messages_ and starts its timer, and
 * removeMessage, reached from that timer or from a dismissal, takes it off and moves on to the
 * next. The showing_ flag is the gate that holds the rest back. showAppMessage reaches the most
 * recently constructed manager through currentManager.
 */
#include "ui/shell/message_manager.h"

#include "runtime/log.h"

#include <QRandomGenerator>

#include <array>

namespace kerravo {

namespace {
MessageManager *currentManager = nullptr;
}

QString newMessageId() {
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<quint8, 16> bytes;
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<quint8>(words[i / 4] >> ((i % 4) * 8));
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant:
    // 0xAB turns into 0x4B, 0xFF into 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
    }
    return out;
}

MessageManager::MessageManager(Clock *clock, QObject *parent) : QObject(parent), clock_(clock) {
    currentManager = this;
}

MessageManager::~MessageManager() {
    if (currentManager == this)
        currentManager = nullptr;
    // The timer callbacks capture this, so none may stay armed past the destructor.
    Clock &c = clock_ ? *clock_ : Clock::instance();
    for (Clock::TimerId id : std::as_const(timers_))
        c.cancel(id);
    timers_.clear();
    pending_.clear();
}

MessageManager *MessageManager::current() {
    return currentManager;
}

void MessageManager::addMessage(const QString &text) {
    CommonMessage message;
    message.id = newMessageId();
    message.text = text;
    message.duration = messageDuration;
    pending_.enqueue(message);
    appLine(QStringLiteral("message: ") + text);
    showNextMessage();
}

void MessageManager::showNextMessage() {
    if (showing_ || pending_.isEmpty())
        return;
    // Set before the signal below, so a handler that adds a message only queues it.
    showing_ = true;
    const CommonMessage message = pending_.dequeue();
    messages_.append(message);
    Clock &c = clock_ ? *clock_ : Clock::instance();
    const QString id = message.id;
    timers_.insert(id, c.singleShot(std::chrono::duration_cast<Clock::Duration>(message.duration),
                                    [this, id] { removeMessage(id); }));
    emit messagesChanged();
}

void MessageManager::removeMessage(const QString &id) {
    if (const auto it = timers_.constFind(id); it != timers_.constEnd()) {
        (clock_ ? *clock_ : Clock::instance()).cancel(*it);
        timers_.erase(it);
    }
    messages_.removeIf([&](const CommonMessage &m) { return m.id == id; });
    showing_ = false;
    emit messagesChanged();
    showNextMessage();
}

void MessageManager::dismissMessage(const QString &id) {
    pending_.removeIf([&](const CommonMessage &m) { return m.id == id; });
    // Only the message on show has a timer entry, so an unknown or merely queued id does not end
    // the current one.
    if (timers_.contains(id))
        removeMessage(id);
}

void showAppMessage(const QString &text) {
    if (currentManager)
        currentManager->addMessage(text);
}

} // namespace kerravo
