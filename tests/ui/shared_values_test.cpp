// The values the pages of several families share: which panel addresses
// reach the browser, and the figures the user and subscription cards read.

#include "ui/widgets/card_values.h"
#include "ui/widgets/web_address.h"

#include <gtest/gtest.h>

using namespace kerravo;

TEST(SharedValues, OnlyWebAddressesWithAHostOpen) {
    const struct {
        const char *url;
        bool ok;
    } cases[] = {
        {"https://panel.test/tos", true},
        {"http://panel.test/download.exe", true},
        {"HTTPS://panel.test", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"//panel.test/tos", false},
        {"https://", false},
        {"ftp://panel.test/a", false},
        {"/tos", false},
        {"", false},
        {"smb://host/share", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isOpenableWebUrl(QString::fromUtf8(c.url)), c.ok) << c.url;
}

TEST(SharedValues, CardNumbers) {
    const struct {
        json value;
        double expected;
    } numbers[] = {
        {json(), 0},          {json(12345), 12345}, {json(12.5), 12.5}, {json("12345"), 12345},
        {json("12.5"), 12.5}, {json("abc"), 0},     {json(true), 0},    {json::array(), 0},
        {json(" 42 "), 42},
    };
    // A number, or a string that parses as one after trimming, counts; all other JSON types read
    // as 0. The null pointer below gives 0 like a JSON null.
    for (const auto &n : numbers)
        EXPECT_EQ(panelNumber(&n.value), n.expected) << n.value.dump();
    EXPECT_EQ(panelNumber(nullptr), 0);

    const struct {
        json value;
        qint64 expected;
    } prices[] = {
        {json(1500), 1500}, {json(1500.9), 1500}, {json("1500"), 1500}, {json("15.5"), 0},
        {json("abc"), 0},   {json(), 0},          {json::object(), 0},
    };
    // Prices are whole: the number 1500.9 is cut to 1500, but the string "15.5" is no integer and
    // gives 0, not 15.
    for (const auto &p : prices)
        EXPECT_EQ(readResetPrice(&p.value), p.expected) << p.value.dump();

    // The volume comes in GB and is shown in steps of 1024: 2048 / 1024 gives 2.00TB, while 100
    // stays in GB.
    EXPECT_EQ(resetVolumeText(100), QStringLiteral("100.00GB"));
    EXPECT_EQ(resetVolumeText(2048), QStringLiteral("2.00TB"));
}
