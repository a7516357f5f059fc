#pragma once

#include "models/enums.h"
#include "services/panel/http_client.h"

#include <QString>

#include <optional>

namespace kerravo {

class PreferencesStore;

// "XBoard", "V2Board", "xiaoV2Board".
QString panelTypeDisplayName(PanelType type);

// Holds and detects the panel's dialect; stored under "panel_type".
class PanelConfigService {
public:
    static inline const QString panelTypeKey = QStringLiteral("panel_type");
    static inline const QString autoDetectKey = QStringLiteral("panel_auto_detect");

    // The process-wide service over the application's preferences.
    static PanelConfigService &instance();
    // `store` may be nullptr (nothing is stored or read then).
    explicit PanelConfigService(PreferencesStore *store, Clock *clock = nullptr);

    PanelType getPanelType();
    void savePanelType(PanelType type);
    bool isAutoDetectEnabled() const;
    // Probes the gift-card route of `baseUrl` (405 to a GET: XBoard, anything
    // else: xiaoV2Board), stores and returns the result. Never fails.
    QCoro::Task<PanelType> detectPanelType(QString baseUrl);

    static PanelType parsePanelType(const QString &text);
    static QString contentTypeFor(PanelType type);

private:
    PreferencesStore *store_;
    Clock *clock_;
    std::optional<PanelType> current_;
};

// Request options of the current dialect: headers and the validator that
// takes every status below 500 as an answer.
struct PanelRequestOptions {
    HttpHeaders headers;
    StatusValidator validateStatus = acceptAnswerBelow500;
};

// A request body of the dialect: nothing, form text, or the map as JSON.
struct PanelBody {
    enum class Kind { none, form, json };
    Kind kind = Kind::none;
    QByteArray bytes;
    bool operator==(const PanelBody &) const = default;
};

// Builds the options and bodies of the current dialect for one service,
// reading the dialect through a 10-minute cache.
class PanelRequestBuilder {
public:
    explicit PanelRequestBuilder(PanelConfigService &config, Clock *clock = nullptr);

    PanelType getPanelType();
    PanelRequestOptions buildOptions(bool withContentType = true, const HttpHeaders &extraHeaders = {});
    // `map` keeps its insertion order; null values are left out of form text.
    PanelBody encodeBody(const ordered_json &map);

    static QByteArray formEncode(const ordered_json &map);

private:
    Clock &clock() const { return clock_ ? *clock_ : Clock::instance(); }
    PanelConfigService &config_;
    Clock *clock_;
    std::optional<PanelType> cachedType_;
    std::optional<qint64> cachedAtMs_;
};

// Whether a decoded answer body says success: "status" == "success" when the
// body has "status", else whether it has "data".
bool isApiSuccess(const json &body);

// The panel result map of an answer: {"success": true, "data"} for a status-200
// success envelope; {"success": false, "message", "error": body} for a 200
// failure; {"success": false, "message": "服务器响应异常"} for anything else.
json parseApiResponse(const HttpResponse &response);

// {"success": false, "error": describeHttpClientError(error)}.
json panelFailure(const HttpError &error);

} // namespace kerravo
