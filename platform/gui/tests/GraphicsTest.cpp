// TColor values against Qt colours, and the picture's change hook.

#include "platform/gui/Graphics.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace platform;

TEST(TColorTest, ConvertsBothWaysWithBlueInTheHighByte)
{
    struct Case
    {
        TColor color;
        int r, g, b;
    };
    // The last row has three different bytes, so a swap of channels shows: 0x3060D0 is blue 0x30 =
    // 48, green 0x60 = 96 and red 0xD0 = 208.
    const Case cases[] = {
        {clBlack, 0, 0, 0},        {clWhite, 255, 255, 255}, {clRed, 255, 0, 0},    {clLime, 0, 255, 0},
        {clBlue, 0, 0, 255},       {clNavy, 0, 0, 128},      {clMaroon, 128, 0, 0}, {clGray, 128, 128, 128},
        {clSilver, 192, 192, 192}, {clYellow, 255, 255, 0},  {clAqua, 0, 255, 255}, {0x3060D0, 208, 96, 48},
    };
    for (const Case& c : cases)
    {
        const QColor q = ColorToQColor(c.color);
        EXPECT_EQ(q.red(), c.r) << std::hex << c.color;
        EXPECT_EQ(q.green(), c.g) << std::hex << c.color;
        EXPECT_EQ(q.blue(), c.b) << std::hex << c.color;
        // The way back must give the same number, so a colour survives a round trip unchanged.
        EXPECT_EQ(QColorToColor(q), c.color);
        EXPECT_EQ(RGBToColor(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)), c.color);
    }
}

TEST(TColorTest, SystemColoursComeFromThePaletteAndSpecialValuesDrawBlack)
{
    EXPECT_EQ(ColorToQColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
    // The expected match is the palette's Text role, not its WindowText role.
    EXPECT_EQ(ColorToQColor(clWindowText), QGuiApplication::palette().color(QPalette::Text));
    EXPECT_EQ(ColorToRGB(clNone), clBlack);
    EXPECT_EQ(ColorToRGB(clDefault), clBlack);
}

TEST(TPictureTest, EveryChangeReachesTheHook)
{
    TPicture picture;
    int changes = 0;
    // The hook holds references to locals of this test, and it checks that the sender is the
    // picture itself.
    picture.OnChange = [&](TPicture* sender)
    {
        EXPECT_EQ(sender, &picture);
        ++changes;
    };
    EXPECT_TRUE(picture.Empty());
    picture.Assign(QImage(3, 2, QImage::Format_RGB32));
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    picture.Clear();
    EXPECT_TRUE(picture.Empty());
    // Assign and Clear count once each; reading the size or asking for emptiness adds nothing.
    EXPECT_EQ(changes, 2);
}
