#include "ui/pages/account/account_services.h"

#include "core/core_controller.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"

// Apart from account_services.cpp: the providers' headers and the auth
// layer's cannot meet in one file.

namespace kerravo {

AccountApplicationParts currentApplicationParts() {
    AccountApplicationParts parts;
    parts.providers = ProviderContainer::current();
    parts.controller = GlobalState::instance().appController();
    if (parts.providers)
        parts.core = &CoreController::instance();
    return parts;
}

} // namespace kerravo
