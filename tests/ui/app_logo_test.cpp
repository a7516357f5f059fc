// The logo the tray and the window icon use: shipped in the resources and
// drawn at the sizes a tray or a title bar asks for.

#include "app/startup.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(AppLogo, TheTrayAndWindowLogoDrawsItsMarkAtTraySizes) {
    const QIcon icon(kerravo::appLogoPath);
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 64}) {
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // The rounded corner is clear, the face is coloured and the mark on it white.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        const QRgb face = image.pixel(size / 2, size / 8);
        EXPECT_EQ(qAlpha(face), 255) << size;
        EXPECT_NE(face & 0xFFFFFF, 0xFFFFFFu) << size;
        EXPECT_EQ(image.pixel(size * 21 / 64, size / 2) | 0xFF000000, 0xFFFFFFFFu) << size;
    }
}
