/*
 * Runs the update offer as one coroutine: the setting gates the query, a returned release object
 * becomes the dialog's text, and only a confirmed dialog leads to opening a download address. A
 * step that yields nothing ends the run without a message.
 */
#include "ui/pages/settings/auto_update_check.h"

#include "l10n/app_messages.h"
#include "services/panel/update_service.h"

namespace kerravo {

namespace {

// A missing key and a value that is not a string both give an empty text, since get would throw on
// a number.
QString textAt(const nlohmann::json &map, const char *key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// Tag v2 with one parsed note Fix gives "v2 \n\n- Fix \n"; without notes the text ends after the
// tag line.
QString newVersionText(const nlohmann::json &release) {
    QString text = textAt(release, "tag_name") + QStringLiteral(" \n");
    const auto body = release.find("body");
    const std::optional<QString> notes =
        body != release.end() && body->is_string() ? std::optional(textAt(release, "body")) : std::nullopt;
    const QStringList lines = parseReleaseNotes(notes);
    if (!lines.isEmpty())
        text += QLatin1Char('\n');
    for (const QString &note : lines)
        text += QStringLiteral("- ") + note + QStringLiteral(" \n");
    return text;
}

// The hooks are taken by value, so the coroutine still owns them after each wait.
QCoro::Task<> runAutoUpdateCheck(AutoUpdateCheck check) {
    if (!check.enabled())
        co_return;
    const std::optional<nlohmann::json> release = co_await check.checkForRelease();
    if (!release || !release->is_object())
        co_return;
    const AppMessages &m = appMessages();
    const std::optional<bool> go = co_await showTipThrough(check.showDialog, newVersionText(*release),
                                                           m.discoverNewVersion(), m.goDownload());
    if (!go.value_or(false))
        co_return;
    // Only an https address with a host is handed to the system.
    if (const std::optional<QUrl> url = UpdateService::downloadUrlToOpen(*release))
        check.openUrl(*url);
}

} // namespace kerravo
