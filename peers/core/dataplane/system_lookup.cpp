/*
 * Asks the system's resolver through Qt and lets a coroutine wait for the answer up to a limit. An
 * address given as text returns at once without a look-up.
 */
#include "system_lookup.h"

#include "core/completion.h"

#include <QAbstractEventDispatcher>
#include <QHostInfo>

#include <memory>

namespace kerravo::corepeer {

QCoro::Task<std::vector<QHostAddress>> systemLookUp(QString host, Clock::Duration limit, QObject *context) {
    if (const QHostAddress literal(host); !literal.isNull())
        co_return std::vector<QHostAddress>{literal};
    auto done = std::make_shared<Completion<std::vector<QHostAddress>>>();
    // The callback holds no share of the result, so an answer that comes after the coroutine has
    // ended finds nothing to finish.
    std::weak_ptr<Completion<std::vector<QHostAddress>>> weak = done;
    const int id = QHostInfo::lookupHost(
        host, context ? context : QAbstractEventDispatcher::instance(), [weak](const QHostInfo &info) {
            if (auto c = weak.lock()) {
                const QList<QHostAddress> found = info.addresses();
                c->finish(std::vector<QHostAddress>(found.begin(), found.end()));
            }
        });
    const auto found = co_await done->wait(Clock::instance(), limit);
    // Empty only when no answer came in time; a failed look-up finishes with an empty list and
    // needs no abort.
    if (!found)
        QHostInfo::abortHostLookup(id);
    co_return found.value_or(std::vector<QHostAddress>());
}

QCoro::Task<QHostAddress> systemLookUpFirst(QString host, QObject *context) {
    const std::vector<QHostAddress> found =
        co_await systemLookUp(std::move(host), systemLookUpLimit, context);
    co_return found.empty() ? QHostAddress() : found.front();
}

} // namespace kerravo::corepeer
