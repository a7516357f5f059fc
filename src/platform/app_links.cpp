/*
 * Feeds app links to the link manager from two sources, the arguments of this start and those a
 * second start sends, through one shared function.
 */
#include "platform/app_links.h"

#include "platform/url_schemes.h"
#include "runtime/log.h"

#include <QCoreApplication>
#include <QPointer>

namespace kerravo {

void initAppLinksListen(LinkManager &links, SingleInstance &instance, const QStringList &startArguments,
                        std::function<void(const QString &)> onInstallConfig) {
    appLine(QStringLiteral("initAppLinksListen"));
    // The old subscription ends before the new connection is made, so one message is not handled
    // by both.
    links.cancelSubscription();
    LinkManager *manager = &links;
    auto deliver = [manager, onInstallConfig](const QStringList &arguments) {
        for (const auto &link : appLinksFrom(arguments))
            manager->onAppLink(link, onInstallConfig);
    };
    // No receiver object bounds this connection: it lasts until the stored function disconnects it
    // or `instance` is destroyed, so `links` must outlive it.
    const QMetaObject::Connection connection =
        QObject::connect(&instance, &SingleInstance::received, deliver);
    links.setSubscription([connection] { QObject::disconnect(connection); });
    // The start's own link, once the event loop runs (the handler may open a dialog).
    const QStringList startLinks = appLinksFrom(startArguments);
    if (!startLinks.isEmpty())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [deliver, startLinks] { deliver(startLinks); },
            Qt::QueuedConnection);
}

} // namespace kerravo
