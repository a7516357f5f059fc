/*
 * Converts notices, articles and tickets into string-keyed QVariantMaps for QML, and rebuilds
 * articles and tickets from such maps. Writers and readers share nothing but the key names, so a
 * key renamed on one side silently reads back as a default value on the other. Texts and roles
 * worked out for display travel one way: the readers skip them and take only the raw fields.
 * Notices have no way back.
 */
#include "ui/pages/support/support_values.h"

#include "l10n/app_messages.h"
#include "ui/pages/support/support_rules.h"

#include <QLocale>

namespace kerravo::support {

// The age is measured against nowMs and fixed when the map is built, so a card kept on screen
// needs a new map to age. Age and publication date both come from the same updated time.
QVariantMap noticeMap(const Notice &notice, qint64 nowMs) {
    const QDateTime updated = noticeUpdatedDateTime(notice);
    return {{QStringLiteral("id"), notice.id},
            {QStringLiteral("title"), notice.title},
            {QStringLiteral("preview"), htmlToPreviewText(notice.content)},
            {QStringLiteral("summary"), noticeDialogSummary(notice.content)},
            {QStringLiteral("important"), isImportantNotice(notice)},
            {QStringLiteral("hasImage"), notice.imgUrl.has_value()},
            {QStringLiteral("imgUrl"), notice.imgUrl.value_or(QString())},
            {QStringLiteral("age"), formatRelativeTime(updated, QDateTime::fromMSecsSinceEpoch(nowMs))},
            {QStringLiteral("publishedAt"),
             appMessages().noticePublishedAt(formatPublishedAt(updated, QLocale()))}};
}

// An optional category becomes two keys, so an article with an empty category (hasCategory true)
// stays distinct from one with none (hasCategory false), though both carry an empty string.
QVariantMap articleMap(const KnowledgeArticle &article) {
    QVariantMap map{{QStringLiteral("id"), article.id},
                    {QStringLiteral("title"), article.title},
                    {QStringLiteral("body"), article.body},
                    {QStringLiteral("hasCategory"), article.category.has_value()},
                    {QStringLiteral("category"), article.category.value_or(QString())}};
    // An absent time leaves the key out, because articleFromMap() tests for the key itself. Whole
    // seconds are stored: a time of 12.750 s after the epoch comes back as 12 s.
    if (article.updatedAt)
        map.insert(QStringLiteral("updatedAt"), article.updatedAt->toSecsSinceEpoch());
    return map;
}

KnowledgeArticle articleFromMap(const QVariantMap &map) {
    KnowledgeArticle a;
    a.id = map.value(QStringLiteral("id")).toLongLong();
    a.title = map.value(QStringLiteral("title")).toString();
    a.body = map.value(QStringLiteral("body")).toString();
    // A missing hasCategory key reads as false, so a sparse map yields an article without a
    // category.
    if (map.value(QStringLiteral("hasCategory")).toBool())
        a.category = map.value(QStringLiteral("category")).toString();
    if (map.contains(QStringLiteral("updatedAt")))
        a.updatedAt = QDateTime::fromSecsSinceEpoch(map.value(QStringLiteral("updatedAt")).toLongLong());
    return a;
}

QVariantMap ticketMessageMap(const TicketMessage &message) {
    return {{QStringLiteral("message"), message.message},
            {QStringLiteral("createdAt"), message.createdAt},
            {QStringLiteral("isMe"), message.isMe},
            {QStringLiteral("time"), ticketMessageTimeText(message.createdAt)}};
}

// Keeps the raw status, level and times beside the texts derived from them: the card shows the
// texts, ticketFromMap() needs the numbers.
QVariantMap ticketMap(const Ticket &ticket) {
    QVariantList messages;
    for (const TicketMessage &m : ticket.messages)
        messages << ticketMessageMap(m);
    return {{QStringLiteral("id"), ticket.id},
            {QStringLiteral("subject"), ticket.subject},
            {QStringLiteral("level"), ticket.level},
            {QStringLiteral("status"), ticket.status},
            {QStringLiteral("createdAt"), ticket.createdAt},
            {QStringLiteral("updatedAt"), ticket.updatedAt},
            {QStringLiteral("statusText"), ticketStatusText(ticket.status)},
            {QStringLiteral("statusRole"), ticketStatusRole(ticket.status)},
            {QStringLiteral("levelText"), ticketLevelText(ticket.level)},
            {QStringLiteral("levelRole"), ticketLevelRole(ticket.level)},
            {QStringLiteral("createdText"), ticketCreatedText(ticket.createdAt)},
            {QStringLiteral("messages"), messages}};
}

// Missing or unconvertible values become 0, false or an empty string rather than an error, so an
// empty map gives a ticket with id 0 and no messages.
Ticket ticketFromMap(const QVariantMap &map) {
    Ticket t;
    t.id = map.value(QStringLiteral("id")).toLongLong();
    t.subject = map.value(QStringLiteral("subject")).toString();
    t.level = map.value(QStringLiteral("level")).toLongLong();
    t.status = map.value(QStringLiteral("status")).toLongLong();
    t.createdAt = map.value(QStringLiteral("createdAt")).toLongLong();
    t.updatedAt = map.value(QStringLiteral("updatedAt")).toLongLong();
    for (const QVariant &v : map.value(QStringLiteral("messages")).toList()) {
        const QVariantMap m = v.toMap();
        // Filled by position: the values must follow the field order of TicketMessage. The derived
        // time key is not read.
        t.messages << TicketMessage{m.value(QStringLiteral("message")).toString(),
                                    m.value(QStringLiteral("createdAt")).toLongLong(),
                                    m.value(QStringLiteral("isMe")).toBool()};
    }
    return t;
}

} // namespace kerravo::support
