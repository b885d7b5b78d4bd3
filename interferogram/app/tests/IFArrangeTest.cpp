// The page layout of the OrvoIF main window at two window sizes; built twice, once as designed and
// once with ORVO_FONT_FIT=1.25, where every design value grows with the text.
#include "framework/views/OrvoFormFit.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace interferogram;

namespace
{

// Pairs a control with the rectangle its page's formulas give. The pairs are collected for all
// four pages and compared in one loop at the end, so one run reports each control that is out of
// place.
struct TRectCheck
{
    QWidget* Control;
    QRect Expected;
};

class IFArrangeTest : public ::testing::TestWithParam<QSize>
{
protected:
    orvo::testing::TTempDir dir;
    // Declared after dir because its initializer reads dir.Path(); members are built in
    // declaration order and destroyed in reverse, so the folder outlives the setting that points
    // to it.
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
};

TEST_P(IFArrangeTest, EveryPageFollowsItsFormulas)
{
    // The static initializer runs InitFontFit once per process, although the test body runs for
    // each window size, and it does so before the first form is built.
    static const bool fontFitReady = []
    {
        framework::InitFontFit();
        return true;
    }();
    (void)fontFitReady;
    // Only the presence of the variable is read, so the factor 1.25 below has to match the value
    // the test is run with.
    const bool fitted = std::getenv("ORVO_FONT_FIT") != nullptr;
    TIFMainForm form;
    form.show();
    QApplication::processEvents();
    const double factor = fitted ? 1.25 : 1.0;
    // The window grows with the text: 1200x721 becomes 1500x901 when fitted, as int() cuts 901.25
    // down.
    form.resize(int(GetParam().width() * factor), int(GetParam().height() * factor));
    // Qt holds back the resize event of a hidden widget until it is shown, so each page is brought
    // to the front once before its geometry is read.
    for (QWidget* page : {form.tsImages, form.tsPhase, form.tsResult, form.tsAverage})
    {
        form.PageMain->setCurrentWidget(page);
        QApplication::processEvents();
    }
    if (fitted)
    {
        // Guards against a fitted run in which the scale never took effect.
        EXPECT_GT(framework::FormFontFitScale(&form), 1.2);
    }
    auto S = [&](int n) { return framework::FitScaleDesign(&form, n); };
    std::vector<TRectCheck> checks;

    {
        const int W = form.tsImages->width(), H = form.tsImages->height();
        // Growth beyond the design page of 1190x607; max keeps it at zero on a smaller page, so
        // the list never shrinks below its design size.
        const int dx = std::max(0, W - S(1190)), dy = std::max(0, H - S(607));
        // The list takes two fifths of the extra width and the preview the rest. Unscaled, W =
        // 1590 gives dx = 400, L = 890, P = 900 and pw = 688, against 730, 740 and 448 at the
        // design width.
        const int L = S(730) + 2 * dx / 5, P = S(4) + L + S(6), pw = std::max(S(40), W - P - S(2));
        checks.push_back({form.lvImages, QRect(S(4), S(4), L, S(304) + dy)});
        // The height comes from the control itself, so only position and width are checked here.
        checks.push_back({form.gbItem, QRect(S(4), S(346) + dy, L, form.gbItem->height())});
        checks.push_back({form.lbImageCount, QRect(S(262), S(319) + dy, L - S(264), form.lbImageCount->height())});
        checks.push_back({form.ImagePreview, QRect(P, S(4), pw, S(540) + dy)});
        checks.push_back({form.lbPreview, QRect(P, S(548) + dy, pw, S(42))});
        EXPECT_EQ(form.btRemoveImage->y(), S(314) + dy);
        EXPECT_EQ(form.btClearImages->y(), S(314) + dy);
        // Column 1 absorbs the whole growth of the list: L = 890 makes it 98 + 160 = 258.
        EXPECT_EQ(form.lvImages->columnWidth(1), S(98) + L - S(730));
    }
    {
        const int W = form.tsPhase->width(), H = form.tsPhase->height();
        // Four equal pictures with gaps of 4 between the top row and the help line; at 1190x607
        // each is 590x257.
        const int w = (W - S(10)) / 2, h = (H - S(43) - S(42) - S(8)) / 2;
        checks.push_back({form.ImageSpectrum, QRect(S(4), S(42), w, h)});
        checks.push_back({form.ImageWrapped, QRect(S(8) + w, S(42), w, h)});
        checks.push_back({form.ImageModulation, QRect(S(4), S(42) + h + S(4), w, h)});
        checks.push_back({form.ImageUnwrapped, QRect(S(8) + w, S(42) + h + S(4), w, h)});
        checks.push_back({form.lbPhaseHelp, QRect(S(4), H - S(43), W - S(6), form.lbPhaseHelp->height())});
        EXPECT_EQ(form.lbPhaseInfo->width(), std::max(S(40), W - form.lbPhaseInfo->x() - S(4)));
        // The phase choice stays left of the information line.
        EXPECT_LE(form.cbPhaseImage->geometry().right(), form.lbPhaseInfo->x());
        EXPECT_LE(form.cbPhaseImage->geometry().bottom(), S(42));
    }
    {
        const int W = form.tsResult->width(), H = form.tsResult->height();
        const int dx = std::max(0, W - S(1190)), dy = std::max(0, H - S(607));
        // The map takes two fifths of the extra width and three fifths of the extra height; the
        // four smaller pictures share the rest in a two by two grid beside it. At the design size
        // G = 480, w = 352, h = 184 and T = 424.
        const int mw = S(470) + 2 * dx / 5, mh = S(372) + 3 * dy / 5, G = S(4) + mw + S(6);
        const int w = (W - G - S(6)) / 2, h = (mh - S(4)) / 2, T = S(48) + mh + S(4);
        checks.push_back({form.pnReliability, QRect(S(4), S(4), W - S(8), S(40))});
        checks.push_back({form.lbReliability, QRect(S(8), S(4), W - S(24), S(32))});
        checks.push_back({form.ImageMap, QRect(S(4), S(48), mw, mh)});
        checks.push_back({form.ImageProfile, QRect(G, S(48), w, h)});
        checks.push_back({form.ImagePSF, QRect(G + w + S(4), S(48), w, h)});
        checks.push_back({form.ImageMTF, QRect(G, S(48) + h + S(4), w, h)});
        checks.push_back({form.ImageZernike, QRect(G + w + S(4), S(48) + h + S(4), w, h)});
        checks.push_back({form.lbResultNotes, QRect(S(4), T + S(32), mw, std::max(S(20), H - T - S(32) - S(25)))});
        checks.push_back({form.mmSummary, QRect(G, T, W - G - S(2), std::max(S(40), H - T - S(23)))});
        EXPECT_EQ(form.cbMapKind->y(), T);
        EXPECT_EQ(form.lbMapKind->y(), T + S(4));
    }
    {
        const int W = form.tsAverage->width(), H = form.tsAverage->height();
        const int dy = std::max(0, H - S(607));
        // The square picture is limited by height or width, whichever is tighter, but never goes
        // below 452. For 1590x1000, min(845, 852) gives 845 and leaves L = 731.
        const int side = std::max(S(452), std::min(std::max(S(40), H - S(155)), W - S(738)));
        const int L = std::max(S(40), W - side - S(14));
        // QRect::bottom() is the last row inside the box, hence the + 1. A box that ends lower
        // pushes the list down.
        const int top = std::max(S(104), form.gbAverage->geometry().bottom() + 1 + S(4));
        checks.push_back({form.lvAverage, QRect(S(4), top, L, std::max(S(40), dy / 2 + S(344) - top))});
        // Adding dy - dy / 2 instead of a second dy / 2 keeps the odd pixel: dy = 393 splits into
        // 196 and 197.
        checks.push_back({form.mmAverage, QRect(S(4), S(348) + dy / 2, L, S(236) + dy - dy / 2)});
        checks.push_back({form.ImageAstig, QRect(L + S(10), S(4), side, side)});
        checks.push_back({form.lbAverageHelp, QRect(L + S(10), side + S(10), side, form.lbAverageHelp->height())});
        EXPECT_EQ(form.gbAverage->width(), L);
        EXPECT_EQ(form.lvAverage->columnWidth(1), S(180) + (L - S(724)) / 2);
    }
    for (const TRectCheck& c : checks)
        EXPECT_EQ(c.Control->geometry(), c.Expected) << c.Control->objectName().toStdString();

    std::vector<std::string> findings;
    framework::AuditChildBoundsForm(&form, "", findings);
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
    // The suffix keeps the pictures of the fitted run apart from those of the plain run.
    const std::string size = std::to_string(GetParam().width()) + (fitted ? "_fit125" : "");
    platform::testing::KeepShot(&form, "orvoif_layout_" + size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IFArrangeTest, ::testing::Values(QSize(1200, 721), QSize(1600, 1000)),
                         [](const ::testing::TestParamInfo<QSize>& info)
                         { return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height()); });

} // namespace
