#pragma once

// The panels' message locale: they answer in the locale the request names in
// its Content-Language header (zh-CN when it names none). Only zh-CN has a
// language file; any other locale gets the English source texts.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

namespace kerravo::panel {

// True when the texts stay in Chinese for this Content-Language value.
bool chineseLocale(const QByteArray &contentLanguage);

// The English source text of one of the panel's Chinese messages; the
// message itself when it has none.
std::string englishSource(const std::string &message);

// `message` and every text under `errors` of an error body, in English.
void translateBody(nlohmann::ordered_json &body);

} // namespace kerravo::panel
