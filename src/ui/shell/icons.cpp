/*
 * Resolves icon names to something the interface can draw, from two separate sources. One lookup
 * gives a character of the icon font, the other the outline of an SVG file in the application's
 * resources. Each builds its table on first use and keeps it for the rest of the process, so later
 * calls are plain hash lookups. The two do not consult each other: a caller chooses the source,
 * and an unknown name gives a placeholder character from the first and an empty string from the
 * second.
 */
#include "ui/shell/icons.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace kerravo {

// Names match exactly and with case, so "close" is found while "Close" falls back to the
// placeholder. An icon missing here still shows up on screen, only as the wrong picture, so a new
// name used in the interface needs its own entry. The values are char16_t because the result is a
// single QChar; a code point above 0xffff would not fit this table.
QString iconGlyph(const QString &name) {
    // Code points of the font's own table.
    static const QHash<QString, char16_t> glyphs{
        {QStringLiteral("article"), 0xef42},
        {QStringLiteral("bolt"), 0xea0b},
        {QStringLiteral("check"), 0xe5ca},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("crop_square"), 0xe3c6},
        {QStringLiteral("dashboard"), 0xe871},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("filter_none"), 0xe3e0},
        {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("help"), 0xe887},
        {QStringLiteral("hub"), 0xe9f4},
        {QStringLiteral("image"), 0xe3f4},
        {QStringLiteral("info"), 0xe88e},
        {QStringLiteral("lan"), 0xeb2f},
        {QStringLiteral("language"), 0xe894},
        {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("person"), 0xe7fd},
        {QStringLiteral("push_pin"), 0xf10d},
        {QStringLiteral("receipt_long"), 0xef6e},
        {QStringLiteral("remove"), 0xe15b},
        {QStringLiteral("rocket_launch"), 0xeb9b},
        {QStringLiteral("shield"), 0xe9e0},
        {QStringLiteral("storefront"), 0xea12},
        {QStringLiteral("swap_horiz"), 0xe8d4},
        {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("arrow_back"), 0xe5c4},
        {QStringLiteral("add"), 0xe145},
        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("edit"), 0xe3c9},
        {QStringLiteral("more_vert"), 0xe5d4},
        {QStringLiteral("drag_handle"), 0xe25d},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("menu_book"), 0xea19},
        {QStringLiteral("grid_view"), 0xe9b0},
        {QStringLiteral("store"), 0xe8d1},
        {QStringLiteral("person_outline"), 0xe7ff},
        {QStringLiteral("receipt"), 0xe8b0},
        {QStringLiteral("description"), 0xe873},
        {QStringLiteral("help_outline"), 0xe8fd},
        {QStringLiteral("settings"), 0xe8b8},
        {QStringLiteral("tips_and_updates"), 0xe79a},
        {QStringLiteral("block"), 0xe14b},
        {QStringLiteral("delete_sweep"), 0xe16c},
        {QStringLiteral("vertical_align_bottom"), 0xe258},
        {QStringLiteral("vertical_align_top"), 0xe25a},
        {QStringLiteral("content_copy"), 0xe14d},
        {QStringLiteral("share"), 0xe80d},
        {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("save_alt"), 0xe171},
        {QStringLiteral("file_upload"), 0xe2c6},
        {QStringLiteral("bug_report"), 0xe868},
        {QStringLiteral("notes"), 0xe26c},
        {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("arrow_forward"), 0xe5c8},
        {QStringLiteral("arrow_upward"), 0xe5d8},
        {QStringLiteral("bar_chart"), 0xe26b},
        {QStringLiteral("build"), 0xe869},
        {QStringLiteral("campaign"), 0xef49},
        {QStringLiteral("card_giftcard"), 0xe8f6},
        {QStringLiteral("card_membership"), 0xe8f7},
        {QStringLiteral("check_circle"), 0xe86c},
        {QStringLiteral("clear"), 0xe14c},
        {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("dashboard_customize"), 0xe99b},
        {QStringLiteral("data_usage"), 0xe1af},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("flag"), 0xe153},
        {QStringLiteral("group_add"), 0xe7f0},
        {QStringLiteral("headset"), 0xe310},
        {QStringLiteral("key"), 0xe0da},
        {QStringLiteral("light_mode"), 0xe518},
        {QStringLiteral("local_offer"), 0xe54e},
        {QStringLiteral("location_on"), 0xe0c8},
        {QStringLiteral("lock"), 0xe897},
        {QStringLiteral("mail"), 0xe158},
        {QStringLiteral("new_releases"), 0xe031},
        {QStringLiteral("notifications_active"), 0xe7f7},
        {QStringLiteral("notifications_none"), 0xe7f5},
        {QStringLiteral("palette"), 0xe40a},
        {QStringLiteral("place"), 0xe55f},
        {QStringLiteral("power_settings_new"), 0xe8ac},
        {QStringLiteral("public"), 0xe80b},
        {QStringLiteral("restore"), 0xe8b3},
        {QStringLiteral("security"), 0xe32a},
        {QStringLiteral("sms"), 0xe625},
        {QStringLiteral("speed"), 0xe9e4},
        {QStringLiteral("star"), 0xe838},
        {QStringLiteral("support"), 0xe0c6},
        {QStringLiteral("system_update"), 0xe62a},
        {QStringLiteral("ticket"), 0xe638},
        {QStringLiteral("verified"), 0xef76},
        {QStringLiteral("visibility"), 0xe8f4},
        {QStringLiteral("visibility_off"), 0xe8f5},
        {QStringLiteral("vpn_lock"), 0xe62f},
        {QStringLiteral("wallet"), 0xe850},
        {QStringLiteral("account_balance"), 0xe84f},
        {QStringLiteral("chat"), 0xe0b7},
        {QStringLiteral("crop_free"), 0xe3c2},
        {QStringLiteral("devices"), 0xe1b1},
        {QStringLiteral("history"), 0xe889},
        {QStringLiteral("payment"), 0xe8a1},
        {QStringLiteral("schedule"), 0xe8b5},
        // The help pages.
        {QStringLiteral("broken_image"), 0xe3ad},
        {QStringLiteral("chat_bubble_outline"), 0xe0cb},
        {QStringLiteral("open_in_new"), 0xe89e},
        {QStringLiteral("send"), 0xe163},
        {QStringLiteral("zoom_in"), 0xe8ff},
        {QStringLiteral("zoom_out"), 0xe900},
        // The wallet and invitation pages.
        {QStringLiteral("attach_money"), 0xe227},
        {QStringLiteral("credit_card"), 0xe870},
        {QStringLiteral("hourglass_empty"), 0xe88b},
        {QStringLiteral("redeem"), 0xe8b1},
        {QStringLiteral("savings"), 0xe2eb},
        {QStringLiteral("touch_app"), 0xe913},
        {QStringLiteral("trending_up"), 0xe8e5},
    };
    // The fallback has the same value as the "image" entry above, so the two have to change
    // together. The result is never empty, which means a caller cannot tell an unknown name from a
    // real request for "image".
    return QString(QChar(glyphs.value(name, 0xe3f4)));
}

// Seven of the eight names listed here have no entry in the glyph table, so iconGlyph would answer
// them with the placeholder; "receipt_long" is found in both. An empty result tells the caller
// that there is no outline to draw.
QString iconSvgPath(const QString &name) {
    // All files are read on the first call, whichever name it asks for. The resources must be
    // registered by then, because a file that fails to open is not tried again.
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> out;
        for (const char *file : {"receipt_long", "sync_alt", "swap_horizontal_circle", "warning_amber",
                                 "workspace_premium", "gpp_maybe", "network_check", "ios_share"}) {
            QFile svg(QStringLiteral(":/kerravo/assets/icons/%1.svg").arg(QLatin1String(file)));
            // A file that cannot be opened leaves its name out of the table, and the remaining
            // files still load.
            if (!svg.open(QIODevice::ReadOnly))
                continue;
            QXmlStreamReader xml(&svg);
            // Walks the children of the root element up to the first path. For an svg holding a
            // title and then a path, the first round enters svg, the second skips title, and the
            // third stores the d attribute and stops. The loop also ends at the closing svg tag,
            // in which case the name gets no entry.
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("path")) {
                    out.insert(QLatin1String(file), xml.attributes().value(QLatin1String("d")).toString());
                    // Only the first path counts, so an icon has to be drawn with a single path
                    // that is a direct child of svg; one nested in a group is skipped along with
                    // the group.
                    break;
                }
                // The svg element must not be skipped, since the path lies inside it. Any other
                // element must be: readNextStartElement returns false at an end tag, so the end of
                // an unskipped title would finish the loop before the path is reached.
                if (xml.name() != QLatin1String("svg"))
                    xml.skipCurrentElement();
            }
        }
        return out;
    }();
    return paths.value(name);
}

} // namespace kerravo
