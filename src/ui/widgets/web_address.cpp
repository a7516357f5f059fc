/*
 * Lets a text through to the desktop's browser when it is an absolute http or https address, and
 * writes texts to the clipboard.
 */
#include "ui/widgets/web_address.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace kerravo {

bool isOpenableWebUrl(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool openWebUrl(const QString &url) {
    // Trimmed as in the check, so blanks around the address do not matter.
    return isOpenableWebUrl(url) && QDesktopServices::openUrl(QUrl(url.trimmed()));
}

void copyToClipboard(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace kerravo
