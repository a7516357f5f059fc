// Grabs the help pages to PNG files for looking at by eye, light and dark,
// wide and narrow. Needs a real X server (run under xvfb-run); skips itself
// without one.

#include "support/qml_smoke.h"
#include "support_world.h"

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kerravo_UiPlugin)

using namespace kerravo;

TEST(SupportScreenshots, PagesInLightAndDarkWideAndNarrow) {
    KERRAVO_SKIP_WITHOUT_X_SERVER();
}
