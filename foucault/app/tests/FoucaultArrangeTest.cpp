// The page layout of the OrvoFoucault main window at several client sizes, the deferred redraw of
// the pictures after a burst of resizes, and the screenshots of the pages. Built twice: as
// designed and with ORVO_FONT_FIT=1.25, where every design value grows with the text.
#include "foucault/app/tests/FoucaultFormDriver.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <cstdlib>

using namespace foucault;
using namespace foucault_test;

namespace
{

// Recomputes the layout of the main window from the sizes its pages really have and compares it
// with the geometry of the controls. The fixture brings up font fitting and then the form; the
// parametrised test resizes the form, shows each page so that it is laid out, and checks panels,
// pictures, tables and the bounds audit. The last test runs on the plain form fixture and watches
// the redraw timer: resizes may only start it, and its handler, called directly, draws the
// pictures that no longer fit.
struct TRectCheck
{
    QWidget* Control;
    QRect Expected;
};

// Only the presence of the variable counts, not its value; the factor 1.25 is written out in the
// test below.
bool Fitted()
{
    return std::getenv("ORVO_FONT_FIT") != nullptr;
}

void InitFontFitOnce()
{
    // A function-local static, so the set-up runs once per process, however many parametrised
    // cases call it.
    static const bool ready = []
    {
        framework::InitFontFit();
        return true;
    }();
    (void)ready;
}

class FoucaultArrangeTest : public FoucaultFormTest, public ::testing::WithParamInterface<QSize>
{
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which creates and shows the form.
        InitFontFitOnce();
        FoucaultFormTest::SetUp();
    }
};

TEST_P(FoucaultArrangeTest, EveryPageFollowsItsFormulas)
{
    // The client size grows with the design values: 1280 x 800 becomes 1600 x 1000.
    const double factor = Fitted() ? 1.25 : 1.0;
    form->resize(int(GetParam().width() * factor), int(GetParam().height() * factor));
    // A page behind another one may still have its old geometry, so each is shown once before
    // anything is measured.
    for (QWidget* page : {form->tsReadings, form->tsImages, form->tsResult, form->tsResultWf, form->tsMirror})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
    }
    if (Fitted())
    {
        EXPECT_GT(framework::FormFontFitScale(form.get()), 1.2);
    }
    auto S = [&](int n) { return framework::FitScaleDesign(form.get(), n); };
    std::vector<TRectCheck> checks;
    {
        const int W = form->tsMirror->width(), H = form->tsMirror->height();
        const int L = form->ImageMask->x(), T = form->ImageMask->y();
        // The 24 extra rows are the title's: with them the disc can use the full width left beside
        // L. The floor of 100 wins over both limits.
        EXPECT_EQ(form->ImageMask->height(), std::max(std::min(W - L - S(8) + S(24), H - T - S(8)), S(100)));
    }
    {
        const int W = form->tsReadings->width(), H = form->tsReadings->height();
        // Half of the width beyond 1192 goes to the graphs: unscaled, a page of 1392 gives 476 +
        // 100 = 576. Below 1192 the term is negative and 476 holds.
        EXPECT_EQ(form->pnReadGraphs->width(), std::max(S(476) + (W - S(1192)) / 2, S(476)));
        EXPECT_EQ(form->ImageReadings->height(), std::max((H - S(18)) / 2, S(100)));
        EXPECT_EQ(form->ImageDeviation->geometry().bottom(), form->pnReadGraphs->height() - 1);
    }
    {
        const int w = form->tsImages->width() - form->pnImgLeft->width();
        const int h = form->tsImages->height() - form->GroupSingle->height() - S(14);
        // Wider than its formula only to hold the zone grid's columns (larger captions), leaving
        // the picture beside at least 160.
        const int formula = std::max(int(platform::Round(w * 314.0 / 706.0)), S(314));
        const int info = form->pnImgInfo->width();
        EXPECT_GE(info, formula);
        // In a narrow page the formula wins over the 160 for the picture: w = 400 allows 314, not
        // 240.
        EXPECT_LE(info, std::max(formula, w - S(160)));
        // At 314 wide, 306 remain and the height is 176, the design proportion. The floor of 176
        // also beats the cap h - 150.
        EXPECT_EQ(form->ImageContrast->height(),
                  std::max(std::min(int(platform::Round((info - S(8)) * 176.0 / 306.0)), h - S(150)), S(176)));
        EXPECT_EQ(form->gridImageZones->height(), std::max(int(platform::Round(0.35 * h)), S(182)));
    }
    EXPECT_EQ(form->MemoSummary->height(), std::max(form->pnResultBody->height() * 45 / 100, S(160)));
    {
        const int W = form->pnWfBody->width(), H = form->pnWfBody->height();
        // Three columns and two rows: W = 928 gives cw = 300, so the third picture starts at 8 + 2
        // * 306 = 620 and ends 8 before the edge.
        const int m = S(8), g = S(6), cw = std::max((W - 2 * m - 2 * g) / 3, S(60)),
                  ch = std::max((H - 3 * g) / 2, S(60));
        TImage* const pictures[] = {form->ImageMap, form->ImageProfile, form->ImageTA,
                                    form->ImagePSF, form->ImageMTF,     form->ImageZernike};
        for (int i = 0; i < 6; ++i)
            checks.push_back({pictures[i], QRect(m + (i % 3) * (g + cw), g + (i / 3) * (g + ch), cw, ch)});
    }
    for (const TRectCheck& c : checks)
        EXPECT_EQ(c.Control->geometry(), c.Expected) << c.Control->objectName().toStdString();
    // The columns of the tables fill their client width when it is wider than the design.
    int sum = 0;
    for (int c = 0; c < form->gridZones->columnCount(); ++c)
        sum += form->gridZones->columnWidth(c);
    // Holds exactly when the sum is at least the viewport width less 2; wider columns pass as
    // well.
    EXPECT_EQ(sum, std::max(form->gridZones->viewport()->width() - 2, sum));

    std::vector<std::string> findings;
    framework::AuditChildBoundsForm(form.get(), "", findings);
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
    const std::string size = std::to_string(GetParam().width()) + (Fitted() ? "_fit125" : "");
    for (QWidget* page : {form->tsMirror, form->tsReadings})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        // Drawing is deferred after a resize, so the handler is called before the screenshot is
        // taken.
        form->tmRedrawTimer();
        platform::testing::KeepShot(form.get(), "orvofoucault_" + page->objectName().toStdString() + "_" + size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FoucaultArrangeTest,
                         ::testing::Values(QSize(1280, 800), QSize(1000, 640), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& info)
                         { return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height()); });

TEST_F(FoucaultFormTest, ABurstOfResizesRedrawsEachPictureOnce)
{
    // The pictures of a page change size while the page is shown.
    const std::pair<QWidget*, std::vector<TImage*>> pages[] = {
        {form->tsMirror, {form->ImageMask}},
        {form->tsReadings, {form->ImageReadings, form->ImageDeviation}},
        {form->tsResultWf, {form->ImageMap, form->ImageProfile, form->ImageZernike}}};
    int width = 1280, height = 800;
    // The test ends the wait itself: a slow machine must not end it between two resizes.
    form->tmRedraw->setInterval(60 * 1000);
    for (const auto& [page, images] : pages)
    {
        form->PageMain->setCurrentWidget(page);
        form->resize(width, height);
        QApplication::processEvents();
        form->tmRedrawTimer();
        // A QImage's cache key changes when its contents are replaced or modified, so equal keys
        // mean that nothing was drawn, without comparing pixels.
        auto keys = [&images]
        {
            std::vector<qint64> k;
            for (TImage* image : images)
                k.push_back(image->Picture().Graphic().cacheKey());
            return k;
        };
        const std::vector<qint64> before = keys();
        for (int step = 0; step < 12; ++step)
        {
            form->resize(width += 20, height += 10);
            QApplication::processEvents();
            EXPECT_EQ(keys(), before) << "nothing is drawn while the resizing goes on";
        }
        EXPECT_TRUE(form->tmRedraw->isActive());
        form->tmRedrawTimer();
        EXPECT_FALSE(form->tmRedraw->isActive());
        const std::vector<qint64> after = keys();
        for (size_t i = 0; i < images.size(); ++i)
        {
            EXPECT_NE(after[i], before[i]) << images[i]->objectName().toStdString();
            EXPECT_FALSE(form->PictureNeedsRedraw(images[i])) << images[i]->objectName().toStdString();
        }
        form->tmRedrawTimer();
        EXPECT_EQ(keys(), after) << "pictures that fit are not drawn again";
        // The next page starts again from 1280 x 800, not from the 1520 x 920 reached here.
        width = 1280;
        height = 800;
    }
}

} // namespace
