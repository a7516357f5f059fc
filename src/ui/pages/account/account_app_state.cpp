/*
 * Writes an account page's choices through to the current provider container: which home page is
 * shown, and the theme mode. With no container current, both calls do nothing.
 */
#include "ui/pages/account/account_app_state.h"

#include "state/providers/provider_container.h"

namespace kerravo::account {

void showDashboardPage() {
    if (ProviderContainer *p = ProviderContainer::current())
        p->currentPageLabelProvider().setValue(PageLabel::dashboard);
}

void storeThemeMode(bool dark) {
    if (ProviderContainer *p = ProviderContainer::current())
        p->themeSettingProvider().updateState([dark](ThemeProps props) {
            props.themeMode = dark ? AppThemeMode::dark : AppThemeMode::light;
            return props;
        });
}

} // namespace kerravo::account
