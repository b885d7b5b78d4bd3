/*
 * Checks the day and night palettes against a table of plain red, green and blue values, then the
 * functions that convert colours between them. The icon half covers glyph codes, the choice of
 * icon font and lists of tinted glyph images. Night mode and the installed-font hook are
 * process-wide and steer many of these results, so the fixture resets both after each test.
 */
#include "capture/toolkit/uTheme.h"

#include "platform/gui/tests/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace capture
{
namespace
{

using platform::RGBToColor;

// One palette role with its expected colour by day and by night. Where Day is {-1} the other two
// numbers are zero and unused; such roles are compared with named constants instead.
struct TRoleRgb
{
    TThemeColor Role;
    int Day[3]; // -1: a class-library special value
    int Night[3];
};

// The two tables as (red, green, blue), the way the look was designed.
const TRoleRgb kRoles[] = {
    {tcToolbar, {243, 245, 247}, {8, 5, 5}},
    {tcToolLine, {211, 216, 221}, {60, 30, 20}},
    {tcPanel, {255, 255, 255}, {0, 0, 0}},
    {tcPanelHead, {225, 231, 237}, {28, 10, 10}},
    {tcPanelHeadTx, {48, 56, 64}, {224, 80, 40}},
    {tcSection, {240, 243, 246}, {18, 8, 8}},
    {tcSectionLine, {218, 224, 230}, {48, 20, 12}},
    {tcSectionTx, {30, 90, 154}, {208, 40, 30}},
    {tcHint, {128, 128, 128}, {170, 50, 35}},
    {tcPreviewBg, {20, 20, 20}, {1, 1, 1}},
    {tcIcon, {53, 58, 64}, {235, 120, 42}},
    {tcText, {-1}, {235, 120, 40}},
    {tcEditBg, {-1}, {16, 6, 6}},
    {tcDefBg, {-1}, {3, 2, 2}},
    {tcBtnFace, {253, 253, 253}, {24, 10, 10}},
    {tcBtnHot, {229, 241, 251}, {48, 20, 16}},
    {tcBtnDown, {204, 228, 247}, {72, 28, 20}},
    {tcBtnLine, {188, 194, 200}, {120, 40, 24}},
    {tcDisabled, {-1}, {80, 32, 20}},
    {tcAccent, {0, 120, 215}, {230, 60, 30}},
    {tcOk, {0, 160, 0}, {255, 150, 40}},
    {tcBusy, {255, 128, 0}, {255, 60, 20}},
    {tcErr, {255, 0, 0}, {255, 0, 0}},
    {tcOverlay, {255, 255, 0}, {255, 80, 32}},
    {tcOverlay2, {64, 224, 64}, {208, 40, 30}},
};

// Takes exactly three numbers. The cast would turn -1 into 255, so callers test Day[0] first.
TColor FromRgb(const int (&rgb)[3])
{
    return RGBToColor(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
}

class Theme : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetNightMode(false);
        // An empty function removes the hook, so that later tests look up the real fonts again.
        SetFontInstalledHook({});
    }
};

TEST_F(Theme, TablesHoldEveryRole)
{
    // Stops the build when a role is added or removed, as a reminder that kRoles with its 25 rows
    // must change too.
    static_assert(tcCount == 25);
    for (const TRoleRgb& r : kRoles)
    {
        EXPECT_EQ(NightPalette[r.Role], FromRgb(r.Night)) << int(r.Role);
        if (r.Day[0] >= 0)
        {
            EXPECT_EQ(DayPalette[r.Role], FromRgb(r.Day)) << int(r.Role);
        }
    }
    EXPECT_EQ(DayPalette[tcText], platform::clDefault);
    EXPECT_EQ(DayPalette[tcEditBg], platform::clDefault);
    EXPECT_EQ(DayPalette[tcDefBg], platform::clDefault);
    EXPECT_EQ(DayPalette[tcDisabled], platform::clGrayText);

    EXPECT_FALSE(NightMode);
    EXPECT_EQ(CurrentPalette(), DayPalette);
    // SetNightMode returns the palette that was in force before the call, which is the one a later
    // recolouring has to map from.
    EXPECT_EQ(SetNightMode(true), DayPalette);
    EXPECT_TRUE(NightMode);
    EXPECT_EQ(CurrentPalette(), NightPalette);
    EXPECT_EQ(SetNightMode(false), NightPalette);
}

// The largest channel becomes red, a fifth of it becomes green, and blue is zero: 200 gives (200,
// 40, 0). Division rounds down, so 4 gives (4, 0, 0).
TEST_F(Theme, NightColorKeepsTheBrightestChannelAsRed)
{
    EXPECT_EQ(NightColor(0x00FFFF), 0x00FFFFu) << "day: unchanged";
    SetNightMode(true);
    // The low byte of a TColor is red, so 0x00FFFF is yellow with a largest channel of 255, and
    // 255 / 5 = 51.
    EXPECT_EQ(NightColor(0x00FFFF), RGBToColor(255, 51, 0));
    EXPECT_EQ(NightColor(0x000000), 0x000000u);
    EXPECT_EQ(NightColor(RGBToColor(10, 200, 30)), RGBToColor(200, 40, 0));
    EXPECT_EQ(NightColor(RGBToColor(0, 0, 4)), RGBToColor(4, 0, 0));
}

TEST_F(Theme, MappingBetweenPalettes)
{
    using namespace platform;
    // The last argument tells whether the colour is a font colour. It decides what clDefault
    // stands for, since by day both the text and the edit background hold that value; the system
    // text colours count as the default text.
    EXPECT_EQ(MapPaletteColor(clWindowText, DayPalette, NightPalette, true), NightPalette[tcText]);
    EXPECT_EQ(MapPaletteColor(clBtnText, DayPalette, NightPalette, true), NightPalette[tcText]);
    EXPECT_EQ(MapPaletteColor(clDefault, DayPalette, NightPalette, false), NightPalette[tcEditBg]);
    // A colour found in no role is the caller's own and passes through unchanged.
    EXPECT_EQ(MapPaletteColor(0x123456, DayPalette, NightPalette, false), 0x123456u);
    EXPECT_EQ(MapPaletteColor(0x123456, DayPalette, NightPalette, true), 0x123456u);
    // A font colour not found comes back as passed, not as the substituted text colour.
    EXPECT_EQ(MapPaletteColor(clBtnText, NightPalette, DayPalette, true), DayPalette[tcText]);
    EXPECT_EQ(MapPaletteColor(clBtnText, DayPalette, DayPalette, true), clDefault);

    const std::vector<TThemeColor> foreground = {tcPanelHeadTx, tcSectionTx, tcHint, tcIcon, tcText,
                                                 tcDisabled,    tcAccent,    tcOk,   tcBusy, tcErr};
    const std::vector<TThemeColor> background = {tcToolbar,     tcToolLine,  tcPanel,  tcPanelHead, tcSection,
                                                 tcSectionLine, tcPreviewBg, tcEditBg, tcDefBg,     tcBtnFace};
    // Mapping goes by colour value, so two roles of equal colour cannot be told apart on the way
    // back. Only a role whose colour occurs once in its group, in both palettes, must survive the
    // round trip.
    auto uniqueIn = [](const TThemePalette& p, const std::vector<TThemeColor>& group, TThemeColor role)
    { return std::count_if(group.begin(), group.end(), [&](TThemeColor r) { return p[r] == p[role]; }) == 1; };
    int checked = 0;
    for (const auto* group : {&foreground, &background})
        for (const TThemeColor role : *group)
        {
            const bool isFont = group == &foreground;
            const TColor night = NightPalette[role];
            const TColor day = MapPaletteColor(night, NightPalette, DayPalette, isFont);
            const TColor back = MapPaletteColor(day, DayPalette, NightPalette, isFont);
            // By day this role and the edit background are both clDefault, so night (3, 2, 2) goes
            // to clDefault and returns as (16, 6, 6).
            if (role == tcDefBg)
            {
                EXPECT_EQ(day, clDefault);
                EXPECT_EQ(back, NightPalette[tcEditBg]) << "the day default maps to the edit background";
            }
            else if (uniqueIn(DayPalette, *group, role) && uniqueIn(NightPalette, *group, role))
            {
                EXPECT_EQ(back, night) << int(role);
                ++checked;
            }
        }
    // Guards against a loop that skips everything. With the present tables 18 roles qualify: all
    // ten foreground ones and eight of the ten background ones, as tcEditBg and tcDefBg share
    // their day value.
    EXPECT_GE(checked, 15);
}

TEST_F(Theme, FontAwesomeTableAndGlyphText)
{
    EXPECT_EQ(FontAwesomeCode(0xE706), 0xF185);
    EXPECT_EQ(FontAwesomeCode(0xF272), 0xF05B);
    EXPECT_EQ(FontAwesomeCode(0xE8CD), 0xF127);
    // 0xE700 and 0 have no glyph of their own and both yield the fallback 0xF128.
    EXPECT_EQ(FontAwesomeCode(0xE700), 0xF128);
    EXPECT_EQ(FontAwesomeCode(0), 0xF128);
    // Debian carries FontAwesome only: it is the icon font, and glyph texts are translated.
    ASSERT_EQ(IconFontName(), QStringLiteral("FontAwesome"));
    EXPECT_TRUE(IconFontIsFontAwesome());
    EXPECT_EQ(IconGlyphText(0xE706), QString(QChar(0xF185)));
    // The hook answers in place of the real font lookup, so the other font need not be installed.
    // With it the code is used as it stands, untranslated.
    SetFontInstalledHook([](const QString& f) { return f == QLatin1String("Segoe MDL2 Assets"); });
    EXPECT_EQ(IconFontName(), QStringLiteral("Segoe MDL2 Assets"));
    EXPECT_EQ(IconGlyphText(0xE706), QString(QChar(0xE706)));
}

TEST_F(Theme, IconListsRenderTintedAlphaGlyphs)
{
    // Lists made elsewhere may be registered already, so the test compares with this count and not
    // with zero.
    const size_t before = IconLists().size();
    auto list = std::make_unique<TIconList>(24, ThemeColor(tcIcon));
    EXPECT_EQ(IconLists().size(), before + 1);
    const uint16_t codes[] = {0xE706, 0xE768, 0xE711};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->IconIndex(codes[i]), i);
    EXPECT_EQ(list->IconIndex(0xE768), 1) << "a code already present keeps its image";
    EXPECT_EQ(list->Count(), 3);
    EXPECT_EQ(list->CodeAt(2), 0xE711);
    // An index outside the list gives 0 rather than an error.
    EXPECT_EQ(list->CodeAt(3), 0);
    EXPECT_EQ(list->CodeAt(-1), 0);

    // Each pixel, even a fully transparent one, must carry the tint; only alpha draws the shape.
    // Premultiplied storage would fail here, since QImage reads a pixel of zero alpha as black
    // from it.
    auto checkTint = [](const QImage& image, TColor tint)
    {
        const TColor rgb = platform::ColorToRGB(tint);
        int opaque = 0, clear = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QRgb p = image.pixel(x, y);
                EXPECT_EQ(qRgb(qRed(p), qGreen(p), qBlue(p)),
                          qRgb(platform::Red(rgb), platform::Green(rgb), platform::Blue(rgb)));
                opaque += qAlpha(p) == 255;
                clear += qAlpha(p) == 0;
            }
        EXPECT_GT(opaque, 10);
        EXPECT_GT(clear, 100);
    };
    checkTint(list->Image(0), ThemeColor(tcIcon));
    platform::testing::KeepShot(list->Image(0), "toolkit-icon-day");

    // This copy keeps the old pixels after SetColor has redrawn the list, so the two alpha
    // channels can be compared: a new tint must not alter the shape.
    const QImage sun = list->Image(0);
    list->SetColor(NightPalette[tcIcon]);
    EXPECT_EQ(list->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->CodeAt(i), codes[i]) << "every glyph keeps its index";
    checkTint(list->Image(0), NightPalette[tcIcon]);
    EXPECT_EQ(list->Image(0).convertToFormat(QImage::Format_Alpha8), sun.convertToFormat(QImage::Format_Alpha8));

    // The second call must return the same list, not a new one. Night mode was never switched on
    // here, so its colour is the day one although the list itself now has the night tint.
    TIconList* disabled = list->DisabledList();
    EXPECT_EQ(disabled, list->DisabledList());
    EXPECT_EQ(disabled->Width(), 24);
    EXPECT_EQ(disabled->Color(), DayPalette[tcDisabled]);
    // Back to the starting count: neither the list nor its disabled companion stays registered.
    list.reset();
    EXPECT_EQ(IconLists().size(), before);
}

TEST_F(Theme, WithoutIconFontGlyphsAreInsetSquares)
{
    // Reports every font as missing, so there is no icon font to draw with.
    SetFontInstalledHook([](const QString&) { return false; });
    EXPECT_TRUE(IconFontName().isEmpty());
    TIconList list(16, 0x0000FF);
    list.IconIndex(0xE706);
    const QImage& image = list.Image(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // The inset is a quarter of 16, so columns and rows 4 to 11 are opaque, a square of 8
            // by 8. Outside it alpha is 0, yet the red tint is still stored.
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            EXPECT_EQ(qAlpha(image.pixel(x, y)), inside ? 255 : 0) << x << "," << y;
            EXPECT_EQ(qRed(image.pixel(x, y)), 255);
        }
}

} // namespace
} // namespace capture
