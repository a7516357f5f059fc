#pragma once

// The panel's client configuration ("/api/v1/guest/comm/config"): the
// application name, the login slogan and the official website address, kept
// in memory and in the preferences store; the stored copy counts for 24 hours
// while its website address still answers.

#include "services/panel/panel_values.h"

#include <memory>

namespace kerravo {

class AppConfigService {
public:
    static inline const QString nameKey = QStringLiteral("dynamic_app_name");
    static inline const QString descriptionKey = QStringLiteral("dynamic_app_description");
    static inline const QString sloganKey = QStringLiteral("dynamic_app_slogan");
    static inline const QString urlKey = QStringLiteral("dynamic_app_url");
    static inline const QString lastUpdateKey = QStringLiteral("app_config_last_update");
    // The support chat the panel names (a key a panel may add to its
    // configuration); the user's own "crisp_website_id" setting comes first.
    static inline const QString chatWebsiteIdKey = QStringLiteral("dynamic_crisp_website_id");
    static inline const QString chatHostKey = QStringLiteral("dynamic_crisp_chat_host");
    // not a catalogue text: the panel's stock slogan, which the login page never shows
    static inline const QString defaultSlogan = QStringLiteral("欢迎您的到来！");
    static inline const QString defaultAppName = QStringLiteral("Kerravo");
    static constexpr Clock::Duration baseUrlLimit{10'000};

    explicit AppConfigService(PanelServiceEnv env);
    ~AppConfigService();

    // The process's one configuration, made on first use over the dynamic
    // panel address, the dialect in use and the application's preferences:
    // the start-up, the sign-in and the pages share it, so one fetch and one
    // logout's clearing hold for all of them.
    static AppConfigService &instance();

    QString getSlogan();
    QString getAppName();
    QCoro::Task<> refreshIfStale(QString baseUrl);
    QCoro::Task<> fetchConfig(QString baseUrl);
    // Valid for 24 hours while its website address (when stored) answers,
    // whichever panel address is in use.
    QCoro::Task<bool> isCacheValid();
    // Whether the address answers a HEAD (any status below 500, or 503).
    QCoro::Task<bool> validateUrl(QString url);
    QCoro::Task<std::optional<QString>> getAppUrl();
    void clearCache();

    // The panel's chat values as they may be used: an id of letters, digits
    // and "-", a host with an optional port and nothing else; empty otherwise.
    static QString acceptedChatWebsiteId(const QString &text);
    static QString acceptedChatHost(const QString &text);

    // Whether a status counts as a reachable website.
    static bool reachableStatus(int status) { return status < 500 || status == 503; }

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace kerravo
