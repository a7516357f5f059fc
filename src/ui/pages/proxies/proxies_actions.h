#pragma once

// The actions the proxies page's cards and buttons share: the node switch
// with its stored selection, a single node's delay test, and the reach of
// the page's services.

#include "models/enums.h"
#include "ui/pages/proxies/proxies_services.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace kerravo {

class AppController;
class ProviderContainer;

ProviderContainer *proxiesProviders();
AppController *proxiesController();
void proxiesLog(const QString &line);
void proxiesShowMessage(const QString &text);
void proxiesShowTip(const QString &title, const QString &message);

// Stores `proxyName` as the group's choice in the current profile's selected
// map (nothing without a current profile).
void updateSelectedMap(ProviderContainer &providers, const QString &groupName, const QString &proxyName);

// A tap on a node card: stores the next choice, sends it to the core
// debounced and shows the dashboard; groups that cannot be switched only
// show "cannot be selected". `logTag` is the card family's log tag. Returns
// the stored choice, none when nothing changed.
std::optional<QString> switchNode(const QString &groupName, GroupType type, const QString &nodeName,
                                  const QString &logTag);

// Tests one node (the node a group finally uses, when it names one).
QCoro::Task<> testNodeDelay(QString nodeName, std::optional<QString> testUrl);

} // namespace kerravo
