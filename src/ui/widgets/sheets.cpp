/*
 * Picks the sheet type for the window's view and gives QML the same choice as the enum's JSON
 * text.
 */
#include "ui/widgets/sheets.h"

#include <algorithm>

namespace kerravo {

SheetType extendPageSheetType(bool mobileView, bool forcePage) {
    return mobileView || forcePage ? SheetType::page : SheetType::sideSheet;
}

SheetType adaptiveSheetType(bool mobileView) {
    return mobileView ? SheetType::bottomSheet : SheetType::sideSheet;
}

double sideSheetWidth(double maxWidth, double windowWidth) {
    const double limit = maxWidth > 0 ? maxWidth : 360;
    // A negative window width gives 0; no maximum in a window 300 wide gives min(360, 300) = 300.
    return std::max(0.0, std::min(limit, windowWidth));
}

QString Sheets::extendPageType(bool mobileView, bool forcePage) {
    return enumJsonText(extendPageSheetType(mobileView, forcePage));
}

QString Sheets::adaptiveType(bool mobileView) {
    return enumJsonText(adaptiveSheetType(mobileView));
}

} // namespace kerravo
