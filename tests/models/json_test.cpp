/*
 * Checks that Qt texts, byte arrays and text lists pass through nlohmann values unchanged.
 */
#include "models/json.h"

#include <gtest/gtest.h>

using namespace kerravo;

TEST(JsonAdaptors, RoundTripNonAsciiText) {
    const QString text = QStringLiteral("节点 ✅ Ärger 😀 ノード");
    ordered_json j = text;
    EXPECT_EQ(j.get<std::string>(), toStd(text));
    EXPECT_EQ(ordered_json::parse(j.dump()).get<QString>(), text);
    EXPECT_EQ(json::parse(j.dump()).get<QString>(), text);
}

TEST(JsonAdaptors, RoundTripBytesAndLists) {
    // The explicit length keeps the zero byte inside the array. The bytes are not dumped and
    // parsed, since 0xff is not valid UTF-8.
    const QByteArray bytes("a\0b\xff", 4);
    ordered_json jb = bytes;
    EXPECT_EQ(jb.get<QByteArray>(), bytes);

    const QStringList list{QStringLiteral("香港"), QString(), QStringLiteral("Tokyo")};
    ordered_json jl = list;
    ASSERT_TRUE(jl.is_array());
    EXPECT_EQ(ordered_json::parse(jl.dump()).get<QStringList>(), list);
}
