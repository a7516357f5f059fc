#pragma once

// The panel web API as the three dialects answer it: accounts and sessions,
// plans, orders and payment, coupons, balance and commission, invitations, gift
// cards, notices, tickets, knowledge articles, traffic logs, node tags, client
// configuration, the version check and the subscription document.

#include "panel_http.h"
#include "panel_values.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kerravo::panel {

enum class Dialect { XBoard, V2Board, Xiao };

std::optional<Dialect> parseDialect(const QString &text);

class PanelApi {
public:
    // `state` is the loaded state file (see loadState); `statePath` is where it is
    // written back when the state asks for it; `templateDir` holds the Clash
    // templates the subscription is filled from.
    PanelApi(Dialect dialect, Json state, QString statePath, QString templateDir);

    // Reads and checks a state file; clear-text passwords are replaced by hashes.
    static std::optional<Json> loadState(const QString &path, QString *error);

    // The file below `templateDir` a dialect's subscriptions are filled from.
    static QString templateFile(Dialect dialect);

    // The address this server is reached at, used in the links it hands out.
    void setBaseUrl(const QString &baseUrl) { baseUrl_ = baseUrl.toStdString(); }

    // Lines meant for the operator (e-mail codes) go here.
    std::function<void(const QString &)> announce;

    HttpReply handle(const HttpRequest &request);

    // One request as a handler sees it: its parameters (query and body
    // merged) and, for the routes that need one, the signed-in user.
    struct Call {
        const HttpRequest &request;
        Json params = Json::object();
        Json *user = nullptr;
    };
    using Handler = HttpReply (PanelApi::*)(Call &);

private:
    struct Route {
        std::string path;
        std::string method;
        bool needsUser;
        Handler handler;
    };

    void addRoutes();
    void route(std::string path, std::string method, bool needsUser, Handler handler);
    HttpReply dispatch(const HttpRequest &request);
    // A canned answer from the state's "overrides" (tests use them to stage odd answers).
    std::optional<HttpReply> overridden(const std::string &method, const std::string &path) const;

    // Answers in the dialect's shapes.
    HttpReply ok(Json data, const std::string &message = "操作成功") const;
    HttpReply fail(const std::string &message, int xboardStatus = 400) const;
    HttpReply invalid(const std::string &field, const std::string &message) const;
    HttpReply unauthenticated() const;
    static HttpReply raw(const Json &body, int status = 200);

    // State access.
    Json &collection(const char *name);
    Json *findById(const char *name, int64_t id);
    Json *userByEmail(const std::string &email);
    Json *userBySubscribeToken(const std::string &token);
    Json *sessionUser(const HttpRequest &request);
    int64_t nextId(const char *name);
    bool userAvailable(const Json &user) const;
    Json publicPlan(const Json &plan) const;
    Json publicOrder(const Json &order);
    std::string newSession(const Json &user);
    void completeOrder(Json &order);
    std::optional<std::string> couponProblem(const Json &coupon, std::optional<int64_t> planId,
                                             const std::optional<std::string> &period) const;
    static int64_t couponDiscount(const Json &coupon, int64_t amount);
    bool takeEmailCode(const std::string &email, const std::string &code);
    void persist();
    std::string subscribeUrl(const Json &user) const;
    std::string subscriptionDocument(const Json &user) const;

    // Endpoints.
    HttpReply login(Call &);
    HttpReply registerUser(Call &);
    HttpReply forget(Call &);
    HttpReply sendEmailVerify(Call &);
    HttpReply guestConfig(Call &);
    HttpReply userInfo(Call &);
    HttpReply getSubscribe(Call &);
    HttpReply userCommConfig(Call &);
    HttpReply planFetch(Call &);
    HttpReply serverFetch(Call &);
    HttpReply trafficLog(Call &);
    HttpReply noticeFetch(Call &);
    HttpReply knowledgeFetch(Call &);
    HttpReply ticketFetch(Call &);
    HttpReply ticketSave(Call &);
    HttpReply ticketReply(Call &);
    HttpReply ticketClose(Call &);
    HttpReply ticketWithdraw(Call &);
    HttpReply orderSave(Call &);
    HttpReply orderCheckout(Call &);
    HttpReply orderFetch(Call &);
    HttpReply orderDetail(Call &);
    HttpReply orderCheck(Call &);
    HttpReply orderCancel(Call &);
    HttpReply paymentMethods(Call &);
    HttpReply couponCheck(Call &);
    HttpReply inviteFetch(Call &);
    HttpReply inviteSave(Call &);
    HttpReply inviteDetails(Call &);
    HttpReply transfer(Call &);
    HttpReply giftCardRedeem(Call &);
    HttpReply appVersion(Call &);
    HttpReply subscribe(Call &);
    HttpReply demoPay(const std::string &tradeNo);
    // The stand-in support chat the demo's configuration points at.
    HttpReply demoChat(const HttpRequest &request) const;

    Dialect dialect_;
    Json state_;
    QString statePath_;
    QString templateDir_;
    std::string baseUrl_;
    std::vector<Route> routes_;
    std::unordered_map<std::string, int64_t> sessions_;
    // V2Board signs its auth_data (a JWT) with the application key.
    QByteArray jwtKey_;
    // A boolean field as the dialect casts it: XBoard true/false, the others 1/0.
    Json flag(bool on) const;
    // A stored price in cents as the dialect's plan resource sends it.
    Json priceValue(int64_t cents) const;
    Json rawPlan(const Json &plan) const;
    struct EmailCode {
        std::string code;
        int64_t expiresAt;
        int64_t sentAt;
    };
    std::unordered_map<std::string, EmailCode> emailCodes_;
    std::unordered_map<std::string, std::vector<int64_t>> loginFailures_;
};

} // namespace kerravo::panel
