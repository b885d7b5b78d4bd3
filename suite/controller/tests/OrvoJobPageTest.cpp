// The job page's rules without a window: the profile fields, the image list's order, texts and
// count line, and the enabled buttons for every state of the page.

#include "suite/controller/OrvoJobPage.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace suite
{
namespace
{

// The row positions run through the test: fields[0] is the diameter, [2] the ROC, [4] the
// obstruction in percent, [5] the wavelength in nm and [6] the pixel.
TEST(OrvoJobPage, ProfileFieldsAreReadAndShown)
{
    struct Case
    {
        TProfileFieldTexts fields;
        // The exact message expected; an empty text also means that the read must return true.
        const char* error;
    };
    // A decimal comma counts as a point, so "632,8" is 632.8 and "1,5" is 1.5, which fails the
    // range and not the number check. The obstruction is typed in percent but checked as a ratio:
    // 150 becomes 1.5 and is out of range. In the last row ROC, obstruction and pixel are all
    // empty, and the obstruction is the one reported.
    const Case cases[] = {
        {{" 200 ", "1000", "0", "-1", "25", "632,8", "3.45"}, ""},
        {{"200", "1000", "0", "-1", "25", "1,5", "0"}, "wavelength must be 200 .. 2000 nm"},
        {{"200", "1000", "0", "-1", "25", "abc", "0"}, "wavelength: not a number"},
        {{"", "1000", "0", "-1", "25", "550", "0"}, "diameter: not a number"},
        {{"200", "1000", "0", "-1", "x", "550", "0"}, "obstruction: not a number"},
        {{"200", "1000", "0", "-1", "150", "550", "0"}, "obstruction ratio must be 0 .. 1"},
        {{"200", "1000", "0", "-1", "0", "550", "pix"}, "pixel: not a number"},
        // An empty ROC or pixel is the unknown value 0; other empty fields stay errors.
        {{"200", "1000", " ", "-1", "25", "550", ""}, ""},
        {{"200", "1000", "", "-1", "", "550", ""}, "obstruction: not a number"},
    };
    for (const Case& c : cases)
    {
        TOrvoProfile profile;
        std::string error;
        // The return value and the error text must agree in each row: true with an empty error,
        // false with a message.
        EXPECT_EQ(ReadProfileFields(" Mirror ", c.fields, 2, "red", profile, error), std::string(c.error).empty())
            << c.fields[5];
        EXPECT_EQ(error, c.error) << c.fields[5];
    }
    TOrvoProfile profile;
    std::string error;
    // The first row is read again to check the stored values: the name loses its outer spaces and
    // 25 percent becomes the ratio 0.25.
    ASSERT_TRUE(ReadProfileFields(" Mirror ", cases[0].fields, 2, "red", profile, error));
    EXPECT_EQ(profile.Name, "Mirror");
    EXPECT_DOUBLE_EQ(profile.WavelengthNm, 632.8);
    EXPECT_DOUBLE_EQ(profile.ObstructionRatio, 0.25);
    EXPECT_EQ(profile.TestType, TOrvoTestType(2));
    EXPECT_EQ(profile.Channel, "red");

    // Shown as percent with 12 significant digits: 12.3456789012345 is cut to 12.3456789012, while
    // 632.8 gets no trailing zeros.
    profile.ObstructionRatio = 0.123456789012345;
    EXPECT_EQ(ProfileFieldTexts(profile)[4], "12.3456789012");
    EXPECT_EQ(ProfileFieldTexts(profile)[5], "632.8");

    // The profile still holds the pixel 3.45 of the first row, so the 0 below shows that an empty
    // field overwrites an old value.
    ASSERT_TRUE(ReadProfileFields("", cases[7].fields, 0, "", profile, error));
    EXPECT_EQ(profile.RocMm, 0);
    EXPECT_EQ(profile.PixelUm, 0);
    EXPECT_EQ(ProfileFieldTexts(profile)[2], "") << "ROC 0 is shown as the empty field it was read from";
    EXPECT_EQ(ProfileFieldTexts(profile)[6], "");
    // Only 0 in the ROC and pixel fields turns into an empty text; the -1 of this field comes back
    // as typed.
    EXPECT_EQ(ProfileFieldTexts(profile)[3], "-1");
}

// A NaN score leaves the image's quality untouched and thus unmeasured. The names start with a, c,
// e, b, d, a for the indices 0 to 5, so name order differs from list order, and the star count is
// ten times the index.
TOrvoJob JobWithScores(const std::vector<double>& scores)
{
    TOrvoJob job;
    job.Folder = "/jobs/j/";
    job.SourceDir = "/img/";
    for (size_t i = 0; i < scores.size(); ++i)
    {
        job.Images.emplace_back();
        job.Images.back().File = std::string(1, char('a' + (i * 7) % 5)) + std::to_string(i) + ".fits";
        if (!std::isnan(scores[i]))
        {
            job.Images.back().Quality.Valid = true;
            job.Images.back().Quality.Score = scores[i];
            job.Images.back().Quality.Stars = int32_t(i * 10);
        }
    }
    return job;
}

TEST(OrvoJobPage, SortOrderAndHeaderClicks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TOrvoJob job = JobWithScores({0.5, nan, 0.9, 0.5, nan, 0.1});
    struct Case
    {
        int32_t column;
        bool descending;
        std::vector<int32_t> order;
    };
    // Column 9 is the score, 4 the stars, 1 the file name, and -1 keeps the list order. The images
    // 1 and 4 have no quality and come last in both directions of the score. The equal scores of 0
    // and 3 stay in list order both ways, so descending is not simply the ascending order
    // reversed.
    const Case cases[] = {
        {-1, false, {0, 1, 2, 3, 4, 5}}, {9, true, {2, 0, 3, 5, 1, 4}},  {9, false, {5, 0, 3, 2, 1, 4}},
        {4, true, {5, 3, 2, 0, 1, 4}},   {1, false, {0, 5, 3, 1, 4, 2}}, {1, true, {2, 4, 1, 3, 5, 0}},
        {10, false, {0, 2, 3, 5, 1, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSortOrder(job, c.column, c.descending), c.order) << c.column << " " << c.descending;

    struct Click
    {
        int32_t clicked;
        int32_t column;
        bool descending;
    };
    // Score sorts descending at once; the same header again: list order.
    const Click clicks[] = {{9, 9, true}, {9, -1, false}, {1, 1, false}, {1, 1, true}, {1, -1, false},
                            {4, 4, true}, {0, -1, false}, {5, 5, false}, {8, 8, true}};
    // Both variables live through all the clicks, so each row starts from the sort the row before
    // it left. Column 1 goes ascending, descending, then back to list order; the columns 9, 4 and
    // 8 start descending, and column 0 leads straight to list order.
    int32_t column = -1;
    bool descending = false;
    for (const Click& c : clicks)
    {
        NextImageSort(c.clicked, column, descending);
        EXPECT_EQ(column, c.column) << c.clicked;
        EXPECT_EQ(descending, c.descending) << c.clicked;
    }
}

TEST(OrvoJobPage, RowTextsAndCountLine)
{
    // The second image gets no quality, so its star column must be empty, while the 0 stars
    // measured in the first are shown as "0".
    TOrvoJob job = JobWithScores({0.456, std::numeric_limits<double>::quiet_NaN()});
    job.Images[0].Quality.Hfr = 2.345;
    job.Images[0].Quality.Sharp = 0.12345;
    job.Images[0].Extras = {"Side=intra", "PairId=3"};
    job.Images[1].File = "/elsewhere/x.fits";
    job.Images[1].State = TOrvoImageState::oisMissing;
    job.Images[1].Use = TOrvoImageUse::oiuRejectedManual;
    job.Images.emplace_back();
    job.Images[2].File = "sub/y.fits";
    job.Images[2].Use = TOrvoImageUse::oiuStacked;
    const auto a = ImageRowTexts(job, 0);
    EXPECT_EQ(a[0], "1");
    EXPECT_EQ(a[1], job.Images[0].File);
    EXPECT_EQ(a[2], "ok");
    EXPECT_EQ(a[3], "used");
    EXPECT_EQ(a[4], "0");
    EXPECT_EQ(a[5], "2.35");
    // The quality is valid, but this measure was never set, so its cell stays empty.
    EXPECT_EQ(a[6], "");
    EXPECT_EQ(a[8], "0.123");
    EXPECT_EQ(a[9], "0.46");
    EXPECT_EQ(a[10], "Side=intra; PairId=3");
    const auto b = ImageRowTexts(job, 1);
    // A file outside the source folder shows its folder behind the name; one below it, as
    // sub/y.fits, keeps its relative path.
    EXPECT_EQ(b[1], "x.fits   (/elsewhere)");
    EXPECT_EQ(b[2], "MISSING");
    EXPECT_EQ(b[3], "rejected (by hand)");
    EXPECT_EQ(b[4], "");
    EXPECT_EQ(ImageRowTexts(job, 2)[1], "sub/y.fits");
    EXPECT_EQ(ImageRowTexts(job, 2)[3], "in a stack");
    // The stacked image counts as rejected beside the one rejected by hand, since neither is in
    // use; the missing file is the one not ok.
    EXPECT_EQ(ImageCountText(job), "3 image(s), 2 rejected, 1 not ok");
    // With one good image left, the parts of the line that would count 0 are dropped.
    job.Images.resize(1);
    EXPECT_EQ(ImageCountText(job), "1 image(s)");
}

// Each row gives the page state as five flags and the image count, then the whole set of buttons,
// so a change to one rule shows up in each state it touches.
TEST(OrvoJobPage, ButtonsForEveryState)
{
    struct Case
    {
        TJobPageState state;
        // save, add, remove, quality, stack, open, batch, take over, measure, count, new, capture, module
        std::array<bool, 13> enabled;
        const char* batchCaption;
        const char* measureCaption;
    };
    // With a job open, no images turn off remove, quality, stack and batch; one image turns off
    // only stack. The third flag with the fourth makes both captions "Stop", the third alone
    // leaves them as they are, and the fifth changes only the measure caption. The second flag
    // disables everything.
    const Case cases[] = {
        {{false, false, false, false, false, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
         "Evaluate (batch)",
         "Measure"},
        {{true, false, false, false, false, 0}, {1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1}, "Evaluate (batch)", "Measure"},
        {{true, false, false, false, false, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "Evaluate (batch)", "Measure"},
        {{true, false, true, true, false, 2}, {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}, "Stop", "Stop"},
        {{true, false, true, false, false, 2}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "Evaluate (batch)", "Measure"},
        {{true, true, false, false, false, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Evaluate (batch)", "Measure"},
        {{true, false, false, false, true, 2}, {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}, "Evaluate (batch)", "Stop"},
        {{true, false, false, false, false, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}, "Evaluate (batch)", "Measure"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const TJobButtons b = JobButtons(cases[i].state);
        // The order must match the list of names in Case; a swapped pair would compare the wrong
        // buttons.
        const std::array<bool, 13> got = {b.JobSave, b.ImgAdd,       b.ImgRemove,   b.ImgQuality, b.ImgStack,
                                          b.RunOpen, b.RunBatch,     b.RunTakeOver, b.Measure,    b.MeasureCount,
                                          b.JobNew,  b.CaptureStart, b.Module};
        EXPECT_EQ(got, cases[i].enabled) << "row " << i;
        EXPECT_STREQ(b.RunBatchCaption, cases[i].batchCaption) << "row " << i;
        EXPECT_STREQ(b.MeasureCaption, cases[i].measureCaption) << "row " << i;
    }
}

} // namespace
} // namespace suite
