// The solver settings from the environment, and the image utilities of the Roddier core.
// The program runs with RODDIER_SOR_EDGE=Robust:12, RODDIER_SOR_OMEGA=1,7 and
// RODDIER_SOR_EDGE_INNER=0 in its environment (see CMakeLists.txt), so the start-up case sees the
// unit's own initialisation; every other case puts the settings back afterwards.

#include "roddier/shared/RoddierCore.h"

#include "platform/classlib/Exception.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace roddier
{
namespace
{

// Tests how the solver settings are read from three environment variables, and how masks, images
// and number texts behave at their limits. The settings are shared by the whole program, so this
// struct holds a snapshot of them: Current() takes one, Put() writes one back, and the fixture
// brackets every settings test with the pair. The table test puts a known state in place, sets the
// variables, runs the initialisation again and compares a new snapshot with the expected one. The
// image tests need no fixture, as they work on local objects only.
struct TSettings
{
    bool Fold = true;
    bool Robust = true;
    bool Inner = true;
    double Margin = 0;
    bool AutoOmega = true;
    double FixedOmega = 0;
};

TSettings Current()
{
    // The values must follow the field order of TSettings; two swapped flags would still compile
    // and quietly corrupt every comparison and restore.
    return {CurrentSolverSettings().SorEdgeFold,  CurrentSolverSettings().SorEdgeRobust,
            CurrentSolverSettings().SorEdgeInner, CurrentSolverSettings().SorEdgeMargin,
            CurrentSolverSettings().SorAutoOmega, CurrentSolverSettings().SorFixedOmega};
}

// Writes all six fields. A setting added to TSettings but not here would carry over from one test
// to the next.
void Put(const TSettings& s)
{
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeFold, s.Fold);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, s.Robust);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeInner, s.Inner);
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeMargin, s.Margin);
    SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, s.AutoOmega);
    SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, s.FixedOmega);
}

class RoddierSettings : public ::testing::Test
{
protected:
    void SetUp() override { saved_ = Current(); }
    // GoogleTest runs this even after a fatal assertion in the test body, so a failed case doesn't
    // disturb the ones after it.
    void TearDown() override { Put(saved_); }

private:
    TSettings saved_;
};

// Doesn't call the initialisation itself, so it passes only when the process was started with the
// variables set. It holds in any test order because the other settings tests restore what they
// found.
TEST_F(RoddierSettings, StartUpAppliesTheEnvironment)
{
    const TSettings s = Current();
    EXPECT_TRUE(s.Fold);
    EXPECT_TRUE(s.Robust);
    EXPECT_DOUBLE_EQ(s.Margin, 12);
    EXPECT_DOUBLE_EQ(s.FixedOmega, 1.7);
    EXPECT_FALSE(s.Inner);
    // A fixed omega given as a number leaves the automatic choice switched on; only the word
    // "legacy" turns it off, as the table below shows.
    EXPECT_TRUE(s.AutoOmega);
}

struct TSettingsCase
{
    // These pointers are borrowed. The long texts belong to namespace-level strings that outlive
    // the table.
    const char* Edge; // nullptr: the variable is not set
    const char* Omega;
    const char* Inner;
    TSettings Before;
    TSettings After;
};

const std::string kLongDigits(5000, '9');                         // overflows to infinity: no number
const std::string kLongGarbage(100000, 'x');                      // no mode, no number
// The limit applies to the part after the colon: 32 of the 40 ones are kept, which reads as
// 1.11e31, the margin expected in the table.
const std::string kLongMargin = "robust:" + std::string(40, '1'); // only 32 characters are read

TEST_F(RoddierSettings, EnvironmentTable)
{
    const TSettings d; // the initial values
    // Rows that should switch a flag on start from this state or from noAuto, since from the
    // defaults a word that did nothing would pass too.
    TSettings noFold = d;
    noFold.Fold = false;
    noFold.Robust = false;
    TSettings noAuto = d;
    noAuto.AutoOmega = false;
    auto with = [](TSettings s, auto change)
    {
        change(s);
        return s;
    };
    // Mode words ignore case. "robust" sets both flags, "legacy" clears Fold and leaves Robust
    // alone, and "fold" or "folded" sets Fold and clears Robust. Spaces around a number are
    // accepted. Omega takes a comma or a point, but the whole text must be a finite number, so
    // "1.7x" and "nan" change nothing. Inner is switched off by exactly "0"; "00" and " 0" leave
    // it on.
    const TSettingsCase cases[] = {
        {nullptr, nullptr, nullptr, d, d},
        {"", "", "", d, d},
        {"Robust:12", nullptr, nullptr, noFold, with(d, [](TSettings& s) { s.Margin = 12; })},
        {"robust", nullptr, nullptr, noFold, d},
        {"ROBUST: 7 ", nullptr, nullptr, d, with(d, [](TSettings& s) { s.Margin = 7; })},
        {"legacy", nullptr, nullptr, d, with(d, [](TSettings& s) { s.Fold = false; })},
        {"LEGACY:3", nullptr, nullptr, d,
         with(d,
              [](TSettings& s)
              {
                  s.Fold = false;
                  s.Margin = 3;
              })},
        {"fold", nullptr, nullptr, d, with(d, [](TSettings& s) { s.Robust = false; })},
        {"Folded:2.5", nullptr, nullptr, noFold,
         with(d,
              [](TSettings& s)
              {
                  s.Robust = false;
                  s.Margin = 2.5;
              })},
        // Any other mode word changes neither flag; the margin after the colon still counts.
        {"sharp:4", nullptr, nullptr, noFold, with(noFold, [](TSettings& s) { s.Margin = 4; })},
        // The margin takes the point only; a margin that is no number is ignored.
        {"robust:1,5", nullptr, nullptr, d, d},
        {"robust:abc", nullptr, nullptr, d, d},
        {"robust:", nullptr, nullptr, d, d},
        {kLongMargin.c_str(), nullptr, nullptr, d, with(d, [](TSettings& s) { s.Margin = 1.1111111111111111e31; })},
        {kLongGarbage.c_str(), kLongGarbage.c_str(), kLongGarbage.c_str(), d, d},
        {nullptr, "1,7", nullptr, d, with(d, [](TSettings& s) { s.FixedOmega = 1.7; })},
        {nullptr, "1.85", nullptr, d, with(d, [](TSettings& s) { s.FixedOmega = 1.85; })},
        {nullptr, " 1,25 ", nullptr, d, with(d, [](TSettings& s) { s.FixedOmega = 1.25; })},
        {nullptr, "AUTO", nullptr, noAuto, d},
        {nullptr, "auto", nullptr, noAuto, d},
        {nullptr, "Legacy", nullptr, d, noAuto},
        {nullptr, "fast", nullptr, d, d},
        {nullptr, "1.7x", nullptr, d, d},
        {nullptr, "nan", nullptr, d, d},
        {nullptr, kLongDigits.c_str(), nullptr, d, d},
        {nullptr, nullptr, "0", d, with(d, [](TSettings& s) { s.Inner = false; })},
        {nullptr, nullptr, "1", d, d},
        {nullptr, nullptr, "00", d, d},
        {nullptr, nullptr, " 0", d, d},
    };
    for (const TSettingsCase& c : cases)
    {
        const std::string row = "edge=" + std::string(c.Edge ? c.Edge : "(unset)").substr(0, 40) +
                                " omega=" + std::string(c.Omega ? c.Omega : "(unset)").substr(0, 40) +
                                " inner=" + std::string(c.Inner ? c.Inner : "(unset)").substr(0, 40);
        // The starting state goes in before the initialisation, because rejected or missing values
        // must leave it as it was.
        Put(c.Before);
        {
            const orvo::testing::TScopedEnv edge("RODDIER_SOR_EDGE", c.Edge);
            const orvo::testing::TScopedEnv omega("RODDIER_SOR_OMEGA", c.Omega);
            const orvo::testing::TScopedEnv inner("RODDIER_SOR_EDGE_INNER", c.Inner);
            InitRoddierCoreSettings();
        }
        const TSettings s = Current();
        EXPECT_EQ(s.Fold, c.After.Fold) << row;
        EXPECT_EQ(s.Robust, c.After.Robust) << row;
        EXPECT_EQ(s.Inner, c.After.Inner) << row;
        EXPECT_DOUBLE_EQ(s.Margin, c.After.Margin) << row;
        EXPECT_EQ(s.AutoOmega, c.After.AutoOmega) << row;
        EXPECT_DOUBLE_EQ(s.FixedOmega, c.After.FixedOmega) << row;
    }
}

TEST(RoddierImageUtilities, Masks)
{
    struct TCase
    {
        int32_t W, H;
        double CX, CY, ROuter, RInner;
        bool Raises;
        double Count;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Counts: the lattice points of the annulus, inclusive at both radii.
    const TCase cases[] = {
        {11, 11, 5, 5, 5, 0, false, 81}, // disc of radius 5: 81 lattice points, (10, 5) on the rim inside
        {11, 11, 5, 5, 5, 3, false, 56}, // minus the 25 points strictly inside radius 3
        {11, 11, 5, 5, 1, 1 - 1e-9, false, 4}, {4, 3, 0, 0, 100, 0, false, 12}, // larger than the image: every pixel
        {4, 3, 50, 50, 1, 0, false, 0},                                         // outside the image: none
        {11, 11, 5, 5, 3, 3, true, 0},                                          // RInner = ROuter
        {11, 11, 5, 5, 0, 0, true, 0},                                          // R = 0
        {11, 11, 5, 5, 3, -1, true, 0},        {11, 11, 5, 5, 2, 4, true, 0},
        {11, 11, 5, 5, nan, 0, true, 0},       {0, 0, 0, 0, 3, 0, false, 0}, // an empty mask
    };
    for (const TCase& c : cases)
    {
        const std::string row = "W=" + std::to_string(c.W) + " H=" + std::to_string(c.H) +
                                " ROuter=" + std::to_string(c.ROuter) + " RInner=" + std::to_string(c.RInner);
        // Starts with another size and a filler value, so the size and count checks fail if the
        // call doesn't resize and rewrite the mask.
        TByteMask mask(2, 2, 7);
        if (c.Raises)
        {
            // Uses try and catch instead of EXPECT_THROW because the message text is checked too.
            try
            {
                MakeAnnularMask(mask, c.W, c.H, c.CX, c.CY, c.ROuter, c.RInner);
                ADD_FAILURE() << row << ": no error";
            }
            catch (const platform::Exception& e)
            {
                EXPECT_STREQ(e.what(), "Invalid pupil-mask radii.") << row;
            }
            continue;
        }
        MakeAnnularMask(mask, c.W, c.H, c.CX, c.CY, c.ROuter, c.RInner);
        EXPECT_EQ(ImageWidth(mask), c.W) << row;
        EXPECT_EQ(ImageHeight(mask), c.H) << row;
        EXPECT_EQ(CountMask(mask), c.Count) << row;
        // With no hole the ring must equal the disc, centre included, since distance 0 still
        // satisfies an inclusive inner radius of 0.
        if (c.RInner == 0)
        {
            TByteMask disc;
            MakeDiscMask(disc, c.W, c.H, c.CX, c.CY, c.ROuter);
            EXPECT_TRUE(disc == mask) << row;
        }
    }
    TByteMask disc;
    MakeDiscMask(disc, 11, 11, 5, 5, 5);
    // Indexed row first, so this is x = 10, y = 5.
    EXPECT_EQ(disc[5][10], 1); // exactly at distance ROuter
    EXPECT_EQ(disc[0][0], 0);
    EXPECT_EQ(disc[5][5], 1);
    TByteMask ring;
    MakeAnnularMask(ring, 11, 11, 5, 5, 5, 3);
    EXPECT_EQ(ring[5][8], 1); // exactly at distance RInner
    EXPECT_EQ(ring[5][5], 0);
    EXPECT_THROW(MakeDiscMask(disc, 11, 11, 5, 5, 0), platform::Exception);
}

TEST(RoddierImageUtilities, ImagesRotationAndTexts)
{
    const TDoubleImage empty;
    EXPECT_EQ(ImageWidth(empty), 0);
    EXPECT_EQ(ImageHeight(empty), 0);

    TDoubleImage img;
    NewImage(img, 3, 2, 2.5);
    ASSERT_EQ(ImageWidth(img), 3);
    ASSERT_EQ(ImageHeight(img), 2);
    EXPECT_EQ(img[1][2], 2.5);
    // A width of 0 empties the whole image, so the height reads 0 too, not 4.
    NewImage(img, 0, 4, 1.0);
    EXPECT_EQ(ImageHeight(img), 0);

    // The constructor takes height before width, the reverse of NewImage. The fill below gives the
    // rows 0 1 2 and 10 11 12, so each sample shows where it came from.
    TDoubleImage src(2, 3);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            src[y][x] = 10 * y + x;
    TDoubleImage dst;
    Rotate180(dst, src);
    ASSERT_EQ(dst.Width(), 3);
    ASSERT_EQ(dst.Height(), 2);
    EXPECT_EQ(dst[1][2], 0);  // the first sample of the first row is last in the last row
    EXPECT_EQ(dst[0][0], 12); // and the reverse
    EXPECT_EQ(dst[0][1], 11);
    EXPECT_EQ(src[0][0], 0); // the input is untouched
    // Source and target are the same object here; a plain sample-by-sample copy would overwrite
    // values it still has to read.
    Rotate180(src, src);     // in place
    EXPECT_TRUE(src == dst);
    // The target still holds a 3 x 2 image, so this shows that an empty source clears it.
    Rotate180(dst, TDoubleImage());
    EXPECT_TRUE(dst.Empty());

    struct TText
    {
        const char* Pattern;
        double Value;
        const char* Text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and both infinities give "n/a" whatever the pattern; finite values are rounded to the
    // pattern's decimals, so 3.14159 with three becomes 3.142.
    const TText texts[] = {
        {"0.0", std::numeric_limits<double>::quiet_NaN(), "n/a"},
        {"0.000", inf, "n/a"},
        {"0.0000", -inf, "n/a"},
        {"0.0", 12.34, "12.3"},
        {"0.000", 3.14159, "3.142"},
        {"0.0000", 2.0, "2.0000"},
    };
    for (const TText& t : texts)
        EXPECT_EQ(FormatFloatOrNA(t.Pattern, t.Value), t.Text) << t.Pattern << " " << t.Value;
}

} // namespace
} // namespace roddier
