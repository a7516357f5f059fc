/*
 * Translates icon names used in QML into one-character strings for the icon font, through a fixed
 * table.
 */
#include "ui/pages/dashboard/dashboard_modules_ui.h"

#include <QHash>

namespace kerravo {

// The table is a local static, built on the first call and shared by later ones. Its values are
// char16_t, so a glyph must lie at or below 0xFFFF; a higher code point would need a surrogate
// pair and another return path.
QString DashboardModulesUi::glyph(const QString &name) {
    // Code points of the font's own table.
    static const QHash<QString, char16_t> glyphs{
        {QStringLiteral("card_membership"), 0xe8f7},
        {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("arrow_upward"), 0xe5d8},
        {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("location_on"), 0xe0c8},
        {QStringLiteral("vpn_lock"), 0xe62f},
        {QStringLiteral("star"), 0xe838},
        {QStringLiteral("arrow_forward"), 0xe5c8},
        {QStringLiteral("check_circle"), 0xe86c},
        {QStringLiteral("flag"), 0xe153},
        {QStringLiteral("speed"), 0xe9e4},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("clear"), 0xe14c},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("verified"), 0xef76},
        {QStringLiteral("public"), 0xe80b},
        {QStringLiteral("check"), 0xe5ca},
        {QStringLiteral("local_offer"), 0xe54e},
        {QStringLiteral("security"), 0xe32a},
        {QStringLiteral("rocket_launch"), 0xeb9b},
        {QStringLiteral("bolt"), 0xea0b},
        {QStringLiteral("shield"), 0xe9e0},
        {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("workspace_premium"), 0xe7af},
        {QStringLiteral("help"), 0xe887},
    };
    // The fallback repeats the value of the "help" entry, so the two must be changed together.
    return QString(QChar(glyphs.value(name, 0xe887)));
}

} // namespace kerravo
