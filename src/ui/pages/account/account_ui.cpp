#include "ui/pages/account/account_ui.h"

#include "ui/shell/router.h"

namespace kerravo {

QUrl AccountUi::pageUrl(const QString &document) {
    return Router::documentUrl(document, QStringLiteral("pages/account/AccountPlaceholderPage.qml"));
}

QString AccountUi::snackKind(const QString &kind) {
    if (kind == u"success")
        return QStringLiteral("brand");
    if (kind == u"notice" || kind == u"suffix")
        return QStringLiteral("warning");
    return kind;
}

} // namespace kerravo
