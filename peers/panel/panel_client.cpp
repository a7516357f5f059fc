// The client endpoints: the version check and the subscription document.

#include "panel_api.h"
#include "panel_subscription.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace kerravo::panel {

// The token is the only credential checked here, so no session is needed. A missing token and an
// unknown one both end in 403 but with different messages, in the same shape for every dialect.
HttpReply PanelApi::appVersion(Call &c) {
    const auto token = filled(c.params, "token");
    if (!token)
        return raw(Json{{"message", "token is null"}}, 403);
    if (!userBySubscribeToken(*token))
        return raw(Json{{"message", "token is error"}}, 403);
    Json version = state_.value("version", Json::object());
    Json out;
    // The answer holds all six keys whatever the state contains: a key missing from the version
    // object, or a version entry that is no object, yields an empty string.
    for (const char *key : {"windows_version", "windows_download_url", "macos_version", "macos_download_url",
                            "android_version", "android_download_url"})
        out[key] = version.is_object() ? version.value(key, Json("")) : Json("");
    return ok(out);
}

// V2Board and Xiao share one template; only XBoard has its own.
QString PanelApi::templateFile(Dialect dialect) {
    return dialect == Dialect::XBoard ? QStringLiteral("xboard-default.clash.yaml")
                                      : QStringLiteral("v2board-default.clash.yaml");
}

// Returns an empty string when the template can't be opened. subscribe() relies on that and turns
// an empty document into a 500, so a failure here must not return partial text.
std::string PanelApi::subscriptionDocument(const Json &user) const {
    QFile in(templateDir_ + u'/' + templateFile(dialect_));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QString tmpl = QString::fromUtf8(in.readAll());

    std::vector<Json> nodes;
    // For an unavailable user the node list stays empty, but the template is still filled. Entries
    // without a string name are skipped, and the panel's own keys are stripped so that only the
    // proxy settings reach the document.
    if (userAvailable(user))
        for (const Json &node : state_.value("nodes", Json::array()))
            if (node.is_object() && node.contains("name") && node["name"].is_string())
                nodes.push_back(without(node, {"id", "tags", "rate", "show"}));
    QString appName = QString::fromStdString(state_.value("app_name", Json("Kerravo")).is_string()
                                                 ? state_["app_name"].get<std::string>()
                                                 : std::string("Kerravo"));
    // A quote, backslash or line break in the name could break the YAML it is written into, so
    // these are removed: My "Net" becomes My Net. A name made up of nothing else falls back to the
    // default below.
    appName.remove(QRegularExpression(QStringLiteral("[\"\\\\\\r\\n]")));
    if (appName.isEmpty())
        appName = QStringLiteral("Kerravo");
    return fillSubscriptionTemplate(tmpl, nodes, appName, QString::fromStdString(baseUrl_ + "/generate_204"));
}

// The checks run from token to user to availability, and the document is built only after all
// three. Just the unknown-token answer and the refusal for an unavailable user depend on the
// dialect.
HttpReply PanelApi::subscribe(Call &c) {
    const auto token = filled(c.params, "token");
    if (!token)
        return raw(Json{{"message", "token is null"}}, 403);
    const Json *user = userBySubscribeToken(*token);
    if (!user)
        return dialect_ == Dialect::XBoard ? fail("token is error", 403)
                                           : raw(Json{{"message", "token is error"}}, 403);
    // A banned user, one without traffic left or with an expired plan gets
    // nothing: XBoard refuses with an empty 403, V2Board answers an empty 200.
    if (!userAvailable(*user)) {
        HttpReply empty;
        empty.status = dialect_ == Dialect::XBoard ? 403 : 200;
        empty.contentType = "text/html; charset=utf-8";
        return empty;
    }
    HttpReply r;
    r.body = QByteArray::fromStdString(subscriptionDocument(*user));
    if (r.body.isEmpty())
        return raw(Json{{"message", "Server Error"}}, 500);
    r.contentType = "text/yaml; charset=utf-8";
    // An absent, zero or negative expiry leaves the value blank, so the header ends in "expire=";
    // a stored 1700000000 gives "expire=1700000000".
    const QByteArray expire = integer(*user, "expired_at").value_or(0) > 0
                                  ? QByteArray::number(static_cast<qlonglong>(num(*user, "expired_at")))
                                  : QByteArray();
    r.headers.emplace_back(
        "subscription-userinfo",
        "upload=" + QByteArray::number(static_cast<qlonglong>(num(*user, "u"))) +
            "; download=" + QByteArray::number(static_cast<qlonglong>(num(*user, "d"))) + "; total=" +
            QByteArray::number(static_cast<qlonglong>(num(*user, "transfer_enable"))) + "; expire=" + expire);
    r.headers.emplace_back("profile-update-interval", QByteArray::number(static_cast<qlonglong>(
                                                          num(state_, "subscribe_update_interval", 24))));
    const std::string name = state_.value("app_name", Json("Kerravo")).is_string()
                                 ? state_["app_name"].get<std::string>()
                                 : std::string("Kerravo");
    // The filename*= form carries percent-encoded UTF-8, which lets a non-ASCII name travel in an
    // ASCII header: 名 is sent as %E5%90%8D.
    r.headers.emplace_back("content-disposition", "attachment;filename*=UTF-8''" +
                                                      QUrl::toPercentEncoding(QString::fromStdString(name)));
    return r;
}

} // namespace kerravo::panel
