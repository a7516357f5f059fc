#pragma once

// The account pages' writes into the application state (its providers),
// kept apart because the providers and the event bus each name their own
// `Subscription`.

namespace kerravo::account {

// Makes the dashboard the current page of the home frame.
void showDashboardPage();
// Stores an explicit light or dark theme mode.
void storeThemeMode(bool dark);

} // namespace kerravo::account
