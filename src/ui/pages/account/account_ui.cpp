/*
 * Resolves an account page's document through the router, naming the placeholder as substitute.
 */
#include "ui/pages/account/account_ui.h"

#include "ui/shell/router.h"

namespace kerravo {

QUrl AccountUi::pageUrl(const QString &document) {
    return Router::documentUrl(document, QStringLiteral("pages/account/AccountPlaceholderPage.qml"));
}

} // namespace kerravo
