#pragma once

// The official website address the website pages open: the panel's app_url
// when it answers, with the three user texts of that road.

#include "services/panel/panel_result.h"
#include "services/panel/panel_values.h"

namespace kerravo {

class AppConfigService;

class UrlService {
public:
    // not a catalogue text: the failures' own words, which the website pages
    // match to show the user's language (support_rules.cpp)
    static inline const QString notConfiguredText =
        QStringLiteral("官网地址未配置，请联系管理员配置app_url参数");
    // not a catalogue text: matched by the website pages
    static inline const QString unreachableText = QStringLiteral("官网暂时无法访问，请稍后再试");
    // not a catalogue text: matched by the website pages
    static inline const QString failedText = QStringLiteral("获取官网地址失败，请检查网络连接或稍后重试");

    // The website address, or the refusal with one of the texts above.
    static QCoro::Task<PanelResult<QString>> getWebsiteUrl(AppConfigService &config, Clock *clock = nullptr);
    // Whether the address answers a HEAD with "User-Agent" Kerravo.
    static QCoro::Task<bool> testUrl(QString url, Clock *clock = nullptr);
};

} // namespace kerravo
