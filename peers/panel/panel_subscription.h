#pragma once

// The subscription document: a Clash template with the user's nodes put in.

#include "panel_values.h"

#include <QString>

#include <string>
#include <vector>

namespace kerravo::panel {

// The top-level "proxies:" list gets one line per node ("proxies: []" without
// any), each group's inline "proxies: [...]" list the nodes' names after its
// own members (DIRECT when it would stay empty), and "$app_name" the name.
// With `groupTestUrl`, the groups' test addresses ("url:") become it: this
// panel's nodes and the cores that test them stay on this machine.
std::string fillSubscriptionTemplate(const QString &tmpl, const std::vector<Json> &nodes,
                                     const QString &appName, const QString &groupTestUrl = {});

} // namespace kerravo::panel
