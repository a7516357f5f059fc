#pragma once

// The help pages' records as the maps their QML reads, and back: a page
// hands a notice, an article or a ticket to the page it opens as a map.

#include "services/panel/knowledge_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/ticket_service.h"

#include <QVariantMap>

namespace kerravo::support {

// A notice card: title, preview, age (at `nowMs`), badge, image, date.
QVariantMap noticeMap(const Notice &notice, qint64 nowMs);
QVariantMap articleMap(const KnowledgeArticle &article);
KnowledgeArticle articleFromMap(const QVariantMap &map);
// A ticket card (texts, roles) with its messages kept for the opened page.
QVariantMap ticketMap(const Ticket &ticket);
Ticket ticketFromMap(const QVariantMap &map);
QVariantMap ticketMessageMap(const TicketMessage &message);

} // namespace kerravo::support
