#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kerravo::corepeer {

// Subscriptions served as share links: one node a line (ss://, vmess://,
// trojan://, vless://, socks://), the whole body usually base64. Read into the
// same node objects a "proxies" list holds. Nothing when the document holds
// no share link at all; lines of schemes this core does not read are skipped
// and counted in `skipped`.
struct ShareLinks {
    nlohmann::json proxies = nlohmann::json::array();
    int skipped = 0;
};
std::optional<ShareLinks> readShareLinks(const QByteArray &document);

} // namespace kerravo::corepeer
