#pragma once

// The application's one panel-service graph, made once where the window
// application is composed (the start-up, after the providers, the controller
// and the importer): the sign-in (the auth service and its state holder,
// which starts its listening and the start-up restore at once), the panel
// service of each kind every page family uses, and the account pages'
// session over the holder. The composition hands each family `parts()` when
// it makes the family's services set; nothing looks the graph up.

#include "services/auth/auth_service.h"
#include "ui/widgets/panel_parts.h"

#include <memory>

namespace kerravo {

class AppController;
class CoreController;
class ProviderContainer;

// What the sign-in holder works on: the profiles it imports into, the
// controller whose groups it checks, the importer the sign-in imports the
// subscription through, and the core. Missing parts skip their steps.
struct PanelGraphParts {
    ProviderContainer *providers = nullptr;
    AppController *controller = nullptr;
    ProfileImporter *importer = nullptr;
    CoreController *core = nullptr;
};

class PanelGraph {
public:
    // Connects the holder's signed-in flag to the shell's SessionState and
    // the shell's log-out to the holder.
    explicit PanelGraph(PanelGraphParts parts);
    ~PanelGraph();
    PanelGraph(const PanelGraph &) = delete;
    PanelGraph &operator=(const PanelGraph &) = delete;

    AuthService &auth();
    // The panel services of the graph, every one of them set.
    PanelServices services() const;
    // What a family's `onPanel` builds over: the dynamic panel address, the
    // preferences store, the sign-in's token, the client configuration, the
    // auth service, the account session and `services()`.
    PanelParts parts() const;
    // The platform's secret store (opened on first use), which the sign-in
    // and the account pages' remembered login keep their secrets in.
    static SecretAccess secrets();

private:
    struct Members;
    std::unique_ptr<Members> m_;
};

} // namespace kerravo
