#pragma once

// The application's set of the proxies page's services, installed once by
// the window run's start-up after the account services.

namespace kerravo {

class ProfileImporter;

// The account's subscribe URL through the signed-in auth service, the
// profile update through `importer` (download, store, re-apply when it is
// the current one), the panel's node tags and the message overlay. The
// core's provider actions and folder, the tip dialog and the log keep their
// defaults.
void installProxiesPageServices(ProfileImporter *importer);

} // namespace kerravo
