#pragma once

#include "platform/single_instance.h"
#include "state/profiles/profile_import.h"

#include <QStringList>

#include <functional>

namespace kerravo {

// Follows the app links: those the client was started with and those a
// second start hands over through the single-instance socket. Each goes to
// LinkManager.onAppLink; an "install-config" link's subscription URL reaches
// `onInstallConfig`. A new call replaces the previous subscription.
void initAppLinksListen(LinkManager &links, SingleInstance &instance, const QStringList &startArguments,
                        std::function<void(const QString &)> onInstallConfig);

} // namespace kerravo
