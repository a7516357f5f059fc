#pragma once

#include "http_fetcher.h"
#include "log_level.h"
#include "rule_matcher.h"
#include "runtime/clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kerravo::corepeer {

// The proxy and rule providers of the running configuration: each is read from
// its file, downloaded to it when it comes over HTTP, and replaced only by
// content that parses.
class ProviderStore : public QObject {
    Q_OBJECT
public:
    explicit ProviderStore(LogSink log, QObject *parent = nullptr);
    ~ProviderStore() override;

    // Sets the providers from the configuration's "proxy-providers" and
    // "rule-providers". A provider whose definition did not change is kept as
    // it is; new ones are read from their files and downloaded when needed.
    void apply(const nlohmann::json &proxyProviders, const nlohmann::json &ruleProviders,
               const QString &homeDir);

    nlohmann::json list() const;
    nlohmann::json one(const QString &name) const; // null when unknown
    nlohmann::json proxiesByProvider() const;
    const RuleSetData *ruleSet(const QString &name) const;
    bool hasRuleProvider(const QString &name) const;

    QCoro::Task<QString> update(QString name);
    QCoro::Task<QString> sideLoad(QString name, QByteArray data);

    // Parsers of the two kinds of documents; the error text is empty on success.
    static std::optional<nlohmann::json> parseProxies(const QByteArray &document, QString &error);
    static std::optional<RuleSetData> parseRules(const QByteArray &document, const QString &behavior,
                                                 const QString &format, QString &error);

    static constexpr int downloadLimitMs = 30000;
    static constexpr qint64 maxDocumentBytes = 64LL * 1024 * 1024;
    // The documents parsed at once hold at most this many bytes between them;
    // the others wait their turn, in order. One larger than it is parsed alone.
    static constexpr qint64 parseBudgetBytes = 64LL * 1024 * 1024;

signals:
    // A provider's content was (re)loaded.
    void loaded(const QString &name, bool isProxy);

private:
    struct Provider;
    Provider *find(const QString &name) const;
    std::unique_ptr<Provider> make(const QString &name, const nlohmann::json &definition, bool isProxy);
    // The absolute file of a provider; empty when refused (logged).
    QString providerFile(const QString &name, const QString &path, bool isProxy, bool http) const;
    // A document read apart from any provider, on a worker thread: documents
    // come from outside and may take long to parse.
    struct Parsed {
        QString error;
        int count = 0;
        nlohmann::json proxies = nlohmann::json::array();
        std::optional<RuleSetData> rules;
    };
    static Parsed parse(bool isProxy, const QString &behavior, const QString &format,
                        const QByteArray &document);
    QString accept(Provider &provider, const QByteArray &document);
    // Says why some of a rule provider's lines never match, when they do not.
    void noteRules(const Provider &provider) const;
    // Replaces the content of the provider `name` of that `serial` (it may have
    // been replaced while the document was parsed).
    QCoro::Task<QString> replaceContent(QString name, quint64 serial, QByteArray document, bool writeFile,
                                        const char *how);
    nlohmann::json report(const Provider &provider) const;
    // Gives freed memory back to the system a moment after a download ended.
    void trimSoon();
    static constexpr Clock::Duration trimDelay{500};
    static constexpr Clock::Duration trimAgainDelay{2000};

    struct ParseTurns;

    LogSink log_;
    HttpFetcher fetcher_;
    std::shared_ptr<ParseTurns> parseTurns_;
    ClockTimer trim_;
    ClockTimer trimAgain_;
    QString homeDir_;
    std::vector<std::unique_ptr<Provider>> providers_;
};

} // namespace kerravo::corepeer
