#include "ui/pages/account/account_ui.h"

#include "ui/shell/router.h"

#include <QHash>

namespace kerravo {

QString AccountUi::glyph(const QString &name) {
    static const QHash<QString, char16_t> glyphs{
        {QStringLiteral("mail"), 0xe158},          {QStringLiteral("lock"), 0xe897},
        {QStringLiteral("visibility"), 0xe8f4},    {QStringLiteral("visibility_off"), 0xe8f5},
        {QStringLiteral("error"), 0xe000},         {QStringLiteral("check_circle"), 0xe86c},
        {QStringLiteral("info"), 0xe88e},          {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("refresh"), 0xe5d5},       {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("light_mode"), 0xe518},    {QStringLiteral("card_giftcard"), 0xe8f6},
        {QStringLiteral("wallet"), 0xe850},        {QStringLiteral("group_add"), 0xe7f0},
        {QStringLiteral("support"), 0xe0c6},       {QStringLiteral("receipt"), 0xe8b0},
        {QStringLiteral("menu_book"), 0xea19},     {QStringLiteral("ticket"), 0xe638},
        {QStringLiteral("palette"), 0xe40a},       {QStringLiteral("build"), 0xe869},
        {QStringLiteral("system_update"), 0xe62a}, {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("chevron_right"), 0xe5cc}, {QStringLiteral("key"), 0xe0da},
        {QStringLiteral("person"), 0xe7fd},        {QStringLiteral("shield"), 0xe9e0},
        {QStringLiteral("sms"), 0xe625},           {QStringLiteral("bar_chart"), 0xe26b},
        {QStringLiteral("arrow_back"), 0xe5c4},    {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("public"), 0xe80b},        {QStringLiteral("headset"), 0xe310},
        {QStringLiteral("new_releases"), 0xe031},  {QStringLiteral("verified"), 0xef76},
        {QStringLiteral("data_usage"), 0xe1af},    {QStringLiteral("help"), 0xe887},
    };
    return QString(QChar(glyphs.value(name, 0xe887)));
}

QUrl AccountUi::pageUrl(const QString &document) {
    return Router::documentUrl(document, QStringLiteral("pages/account/AccountPlaceholderPage.qml"));
}

} // namespace kerravo
