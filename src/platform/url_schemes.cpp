/*
 * Picks the links of registered schemes out of a start's arguments and switches the start-at-login
 * entry only when it differs from the setting.
 */
#include "platform/url_schemes.h"

#include <QUrl>

namespace kerravo {

QStringList appLinksFrom(const QStringList &arguments) {
    QStringList links;
    const QStringList schemes = appSchemes();
    for (const auto &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // A plain path has no scheme and is dropped.
        if (url.isValid() && schemes.contains(url.scheme().toLower()))
            links << argument;
    }
    return links;
}

void AutoLaunchService::updateStatus(bool enable) {
    if (facility_.isEnable() == enable)
        return;
    if (enable)
        facility_.enable();
    else
        facility_.disable();
}

} // namespace kerravo
