/*
 * Fills a Clash-style YAML template with the user's nodes by editing its text line by line,
 * without parsing the YAML. Nodes go under the top-level "proxies:" key, and their names into the
 * inline lists of the proxy groups, where test addresses can be swapped too. Everything else
 * passes through as it stands.
 */
#include "panel_subscription.h"

#include <QRegularExpression>
#include <QStringList>

namespace kerravo::panel {

namespace {

// A YAML double-quoted scalar (JSON's string form is one).
std::string quoted(const std::string &s) {
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Blank or indented lines, comments and list items do not start a new section.
bool topLevelKey(const QString &line) {
    return !line.isEmpty() && !line.front().isSpace() && line.front() != u'#' && line.front() != u'-';
}

} // namespace

std::string fillSubscriptionTemplate(const QString &tmpl, const std::vector<Json> &nodes,
                                     const QString &appName, const QString &groupTestUrl) {
    // A group's "url:" key, inline ("{ ..., url: "x", ...}") or on a line of its own.
    static const QRegularExpression testUrl(
        QStringLiteral(R"(((?:^|[{,])\s*url:\s*)("[^"]*"|'[^']*'|[^,}\s]+))"));
    QStringList out;
    bool inGroups = false;
    for (QString line : tmpl.split(u'\n')) {
        // Any other top-level key ends the groups section, so lists elsewhere stay as they are.
        if (topLevelKey(line))
            inGroups = line.startsWith(QLatin1String("proxy-groups:"));
        if (line.trimmed() == QLatin1String("proxies:") && topLevelKey(line)) {
            // A bare "proxies:" with nothing below it would read as null, so an explicit empty
            // list is written.
            if (nodes.empty()) {
                out << QStringLiteral("proxies: []");
                continue;
            }
            out << line;
            for (const Json &node : nodes)
                out << QStringLiteral("  - ") +
                           QString::fromStdString(node.dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        if (inGroups) {
            const qsizetype start = line.indexOf(QLatin1String("proxies: ["));
            const qsizetype end = start < 0 ? -1 : line.indexOf(u']', start);
            if (end > start) {
                // The searched text "proxies: [" is 10 characters long. With nodes A and B,
                // "proxies: [Auto]" becomes "proxies: [Auto, "A", "B"]".
                const qsizetype open = start + 10;
                const QString existing = line.mid(open, end - open).trimmed();
                QStringList items;
                if (!existing.isEmpty())
                    items << existing;
                for (const Json &node : nodes)
                    items << QString::fromStdString(quoted(node["name"].get<std::string>()));
                // A group with no member at all would make the document unusable.
                if (items.isEmpty())
                    items << QStringLiteral("DIRECT");
                line = line.left(open) + items.join(QStringLiteral(", ")) + line.mid(end);
            }
            if (!groupTestUrl.isEmpty())
                line.replace(testUrl, QStringLiteral("\\1") +
                                          QString::fromStdString(quoted(groupTestUrl.toStdString())));
        }
        out << line;
    }
    return out.join(u'\n').replace(QLatin1String("$app_name"), appName).toStdString();
}

} // namespace kerravo::panel
