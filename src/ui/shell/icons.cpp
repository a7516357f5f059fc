#include "ui/shell/icons.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace kerravo {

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
    };
    return QString(QChar(glyphs.value(name, 0xe3f4)));
}

QString iconSvgPath(const QString &name) {
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> out;
        for (const char *file : {"receipt_long", "sync_alt", "swap_horizontal_circle", "warning_amber",
                                 "workspace_premium", "gpp_maybe", "network_check", "ios_share"}) {
            QFile svg(QStringLiteral(":/kerravo/assets/icons/%1.svg").arg(QLatin1String(file)));
            if (!svg.open(QIODevice::ReadOnly))
                continue;
            QXmlStreamReader xml(&svg);
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("path")) {
                    out.insert(QLatin1String(file), xml.attributes().value(QLatin1String("d")).toString());
                    break;
                }
                if (xml.name() != QLatin1String("svg"))
                    xml.skipCurrentElement();
            }
        }
        return out;
    }();
    return paths.value(name);
}

} // namespace kerravo
