/*
 * Checks the scaling arithmetic, the text measuring and the caption fitting that forms are laid
 * out with. Scaling depends on three shared settings, so the tests set them through a scoped
 * helper and one case cannot leak into the next. Expected widths are measured on the same widgets
 * with the same helpers instead of being written down as pixels, which keeps the results
 * independent of the installed font. The layout cases place controls by hand on a 400 x 300 form,
 * run the fitting or the whole form preparation, and compare the geometry.
 */
#include "capture/toolkit/uUIHelpers.h"

#include "platform/gui/ControlLayout.h"
#include "testing/OrvoTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace capture
{
namespace
{

// The zoom of one test; the defaults come back afterwards.
class TZoom
{
public:
    TZoom(int32_t ppi, int32_t gui, int32_t fit)
    {
        SetScreenPixelsPerInch(ppi);
        GuiScalePercent = gui;
        FontFitPercent = fit;
    }
    ~TZoom()
    {
        // Goes back to fixed defaults, not to the values found on entry, so two scopes must not be
        // nested: when the inner one ends, the zoom of the outer one is gone too.
        SetScreenPixelsPerInch(96);
        GuiScalePercent = 100;
        FontFitPercent = 100;
    }
};

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    struct TCase
    {
        int32_t A, B, C, Expected;
    };
    // 10 * 225 / 100 is 22.5 and gives 23, its negative twin -23. A zero divisor gives -1, yet
    // when B equals C the expected result is A itself, even for 0 / 0. 2000000000 * 3 needs more
    // than 32 bits before the division brings it back into range.
    const TCase cases[] = {
        {10, 225, 100, 23},
        {-10, 225, 100, -23},
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {7, 0, 3, 0},
        {1, 5, 0, -1},
        {123, 7, 7, 123},
        {INT32_MAX, 0, 0, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {2000000000, 3, 4, 1500000000},
        {3, 2, 4, 2},
        {-3, 2, 4, -2},
        {INT32_MAX, 2, 1, INT32_MAX}, // the true result does not fit: clamped, not wrapped
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Expected) << c.A << " * " << c.B << " / " << c.C;
}

TEST(ScalePx, DensitiesScalesAndFontFits)
{
    {
        TZoom zoom(96, 100, 100);
        for (int32_t x : {0, 1, 7, 75, -3})
            EXPECT_EQ(ScalePx(x), x);
    }
    {
        // 10 x 144/96 x 150/100 = 22.5, which rounds to 23.
        TZoom zoom(144, 150, 100);
        EXPECT_EQ(UiScalePercent(), 150);
        EXPECT_EQ(ScalePx(10), 23);
    }
    // A font 2 % too wide still counts as fitting, 3 % does not; beyond that the factor becomes
    // whole percents, so 1.254 gives 125.
    EXPECT_EQ(FontFitPercentOf(1.02), 100);
    EXPECT_EQ(FontFitPercentOf(1.03), 103);
    EXPECT_EQ(FontFitPercentOf(1.254), 125);
    for (const auto& [text, percent] : std::vector<std::pair<const char*, int32_t>>{
             {"1.25", 125}, {"1.02", 100}, {"1.03", 103}, {"garbage", 100}, {nullptr, 100}})
    {
        orvo::testing::TScopedEnv env("ORVO_FONT_FIT", text);
        EXPECT_EQ(FontFitPercentFromEnv(), percent) << (text ? text : "unset");
    }
    for (int32_t ppi : {72, 96, 120, 144, 192, 288})
        for (int32_t gui : {75, 100, 125, 150, 200})
            for (int32_t fit : {100, 103, 125, 150})
            {
                TZoom zoom(ppi, gui, fit);
                // Rounding may not lose length on the way back. At 72 ppi and 75 % the factor is
                // 0.5625, so neighbouring lengths share one pixel count, and the return trip has
                // to give at least the larger of them. ASSERT ends the test at the first miss
                // instead of printing one for each x.
                for (int32_t x = -50; x <= 400; ++x)
                    ASSERT_GE(UnscalePx(ScalePx(x)), x) << ppi << " " << gui << " " << fit << " x=" << x;
                // Huge lengths: the product takes 64 bits and the result saturates, no overflow.
                EXPECT_GT(ScalePx(INT32_MAX / 2), 0);
                EXPECT_LE(ScalePx(INT32_MIN), 0);
            }
    // The three settings multiply to 3 x 2 x 1.5 = 9. 1000000000 would become 9000000000 and
    // saturates, while 1000 goes to 9000 and comes back exactly.
    TZoom zoom(288, 200, 150);
    EXPECT_EQ(ScalePx(INT32_MAX), INT32_MAX);
    EXPECT_EQ(ScalePx(1000000000), INT32_MAX);
    EXPECT_EQ(UnscalePx(ScalePx(1000)), 1000);
}

TEST(TextMeasures, WrappedLineCountSplitsStrictly)
{
    QLabel label;
    const int32_t a = ControlTextWidth(&label, "aaaa");
    const int32_t blank = ControlTextWidth(&label, " ");
    EXPECT_EQ(WrappedLineCount(&label, "", 100), 0);
    EXPECT_EQ(WrappedLineCount(&label, "a", 100), 1);
    EXPECT_EQ(WrappedLineCount(&label, "a\nb", 100), 2);
    EXPECT_EQ(WrappedLineCount(&label, "a\r\nb", 100), 2);
    // Two words and one blank fill the width exactly and stay on one line; one pixel less forces
    // the break. This pins the limit as inclusive.
    EXPECT_EQ(WrappedLineCount(&label, "aaaa aaaa", 2 * a + blank), 1);
    EXPECT_EQ(WrappedLineCount(&label, "aaaa aaaa", 2 * a + blank - 1), 2);
    // Two blanks are an empty word between them: each one costs a blank's width.
    EXPECT_EQ(WrappedLineCount(&label, "aaaa  aaaa", 2 * a + blank), 2);
    EXPECT_EQ(WrappedLineCount(&label, "aaaa  aaaa", 2 * a + 2 * blank), 1);
    // A word wider than the width is not broken.
    EXPECT_EQ(WrappedLineCount(&label, "aaaaaaaaaaaaaaaa", a), 1);
    EXPECT_EQ(WrappedLineCount(&label, "aaaa aaaa aaaa", a), 3);
    EXPECT_EQ(WrappedTextHeight(&label, "a\nb", 100), 2 * TextLineHeight(&label));
    EXPECT_GT(TextLineHeight(&label), 0);
}

// A form built in the test: a container with the children the layout cases name.
class FitCaptions : public ::testing::Test
{
protected:
    void SetUp() override { form_.resize(400, 300); }
    template <class T> T* Add(int32_t left, int32_t top, int32_t width, int32_t height, const QString& text = {})
    {
        // The form is the parent and deletes the control, so tests keep plain pointers. The text
        // reaches labels and buttons only; for other types the argument is ignored.
        auto* w = new T(&form_);
        if constexpr (std::is_base_of_v<QLabel, T> || std::is_base_of_v<QAbstractButton, T>)
            w->setText(text);
        platform::SetBounds(w, left, top, width, height);
        return w;
    }
    QLabel* AddLabel(int32_t left, int32_t top, const QString& text)
    {
        auto* label = Add<QLabel>(left, top, 0, 15, text);
        platform::LayoutOf(label).AutoSize = true;
        // The width can only be measured once the label exists, because the measuring takes the
        // control; hence the first placement with width 0.
        platform::SetBounds(label, left, top, ControlTextWidth(label, text.toStdString()), 15);
        return label;
    }
    QWidget form_;
};

TEST_F(FitCaptions, LongCaptionMovesTheWholeColumn)
{
    const QString caption = QStringLiteral("A much longer translated caption");
    QLabel* label = AddLabel(8, 10, caption);
    auto* edit = Add<QLineEdit>(60, 8, 300, 22);
    AddLabel(8, 40, QStringLiteral("Ok"));
    // This row has a short caption of its own, but its control starts at the same x = 60 as the
    // others and must move with them.
    auto* combo = Add<QComboBox>(60, 38, 300, 22);
    combo->addItems({QStringLiteral("x"), QStringLiteral("yy")});
    auto* hidden = Add<QLineEdit>(60, 70, 100, 22);
    hidden->hide();
    auto* narrow = Add<QLineEdit>(60, 100, 45, 22);
    auto* rightEdit = Add<QLineEdit>(300, 130, 80, 22);
    platform::LayoutOf(rightEdit).Anchors = platform::akTop | platform::akRight;
    auto* rightCheck = Add<QCheckBox>(8, 130, 30, 20, QStringLiteral("Very long check box caption here"));
    platform::LayoutOf(rightCheck).Anchors = platform::akTop | platform::akRight;

    // The caption starts at 8 and needs a gap of 6 before the control that stood at 60; e is the
    // shift of the whole column. If the caption were short enough to fit, the test would prove
    // nothing, hence the assertion.
    const int32_t e = 8 + ControlTextWidth(label, caption.toStdString()) + 6 - 60;
    ASSERT_GT(e, 0);
    FitFormCaptions(&form_);
    // The row extent is 380 (the right edit): the edit reaches past it, so it keeps its right edge.
    EXPECT_EQ(edit->geometry(), QRect(60 + e, 8, 300 - e, 22));
    // The combo keeps at least what its items need.
    const int32_t itemsNeed = ControlTextWidth(combo, "yy") + 30;
    // The combo would shrink to 300 - e like the edit. It may stay wider for its items, but not
    // beyond its old 300, nor closer than 4 to the form's right edge at 400.
    EXPECT_EQ(combo->geometry(),
              QRect(60 + e, 38, std::max(300 - e, std::min({300, itemsNeed, 400 - 60 - e - 4})), 22));
    EXPECT_EQ(hidden->x(), 60 + e) << "hidden members of the column move too";
    EXPECT_EQ(hidden->width(), 100) << "its new right edge lies within the row extent";
    EXPECT_EQ(narrow->geometry(), QRect(60 + e, 100, 45, 22)) << "would become narrower than 40";
    // The right-anchored check box neither shifts the edit nor grows.
    EXPECT_EQ(rightEdit->geometry(), QRect(300, 130, 80, 22));
    EXPECT_EQ(rightCheck->width(), 30);
}

TEST_F(FitCaptions, ChecksWidenAndWrappedLabelsGrowUpToTheNextControl)
{
    const QString checkText = QStringLiteral("A check box with a longer caption");
    auto* check = Add<QCheckBox>(8, 10, 40, 20, checkText);
    // 24 is the allowance for the box beside the text.
    const int32_t need = ControlTextWidth(check, checkText.toStdString()) + 24;

    auto* wrapped = Add<QLabel>(8, 40, 120, 15, QStringLiteral("one two three four five six seven eight nine ten"));
    wrapped->setWordWrap(true);
    auto* below = Add<QLineEdit>(8, 70, 100, 22);
    FitFormCaptions(&form_);
    // The check box starts at 8 and must end 4 before the form's edge, so it can be at most 388
    // wide.
    EXPECT_EQ(check->geometry(), QRect(8, 10, std::min(need, 400 - 8 - 4), 20));
    // The label wants its lines plus 2, but from y = 40 to the edit at 70 there are only 28 left
    // once the gap of 2 is taken off. The assertion makes sure that the limit is really reached.
    const int32_t want = WrappedLineCount(wrapped, wrapped->text().toStdString(), 120) * TextLineHeight(wrapped) + 2;
    ASSERT_GT(want, 28);
    EXPECT_EQ(wrapped->height(), 70 - 2 - 40) << "limited by the edit below it";
    EXPECT_EQ(below->y(), 70);
}

TEST_F(FitCaptions, MultiLineLabelBecomesWrappedAndPushesLaterRows)
{
    QLabel* label = AddLabel(200, 10, QStringLiteral("first line of a long text\nsecond line of it"));
    // Replaces the measured bounds: 200 + 260 lies past the form's width of 400, so the text has
    // to wrap.
    platform::SetBounds(label, 200, 10, 260, 30);
    auto* row = Add<QLineEdit>(8, 30, 100, 22);
    auto* later = Add<QLineEdit>(8, 80, 100, 22);
    auto* sameRow = Add<QLineEdit>(8, 12, 100, 22);
    FitFormCaptions(&form_);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_FALSE(platform::LayoutOf(label).AutoSize);
    EXPECT_EQ(label->text(), QStringLiteral("first line of a long text second line of it"));
    const int32_t w = 400 - 200 - 4;
    const int32_t h = std::max(30, WrappedLineCount(label, label->text().toStdString(), w) * TextLineHeight(label) + 2);
    EXPECT_EQ(label->geometry(), QRect(200, 10, w, h));
    // The next row must start 4 below the label, at 14 + h instead of 30. A label 50 high gives d
    // = 34, and both later rows move by it, which keeps their distance of 50. The edit at y = 12
    // stands beside the label and stays.
    const int32_t d = 10 + h + 4 - 30;
    ASSERT_GT(d, 0);
    EXPECT_EQ(row->y(), 30 + d);
    EXPECT_EQ(later->y(), 80 + d);
    EXPECT_EQ(sameRow->y(), 12);
}

TEST_F(FitCaptions, RecursesIntoContainersAndPrepareFormScales)
{
    auto* panel = Add<QWidget>(0, 0, 400, 100);
    auto* label = new QLabel(QStringLiteral("Long caption of a nested label"), panel);
    platform::LayoutOf(label).AutoSize = true;
    platform::SetBounds(label, 4, 4, 30, 15);
    auto* edit = new QLineEdit(panel);
    platform::SetBounds(edit, 40, 2, 300, 22);
    {
        // At the neutral zoom no length is scaled, so the move of the nested edit can only come
        // from caption fitting inside the panel.
        TZoom zoom(96, 100, 100);
        PrepareForm(&form_);
    }
    EXPECT_GT(edit->x(), 40);

    QWidget designed;
    designed.resize(200, 100);
    auto* box = new QLineEdit(&designed);
    platform::SetBounds(box, 10, 10, 100, 20);
    // Read before the zoom is set, as preparing the form changes the font.
    const qreal points = box->font().pointSizeF();
    TZoom zoom(144, 150, 100);
    PrepareForm(&designed);
    // Design at 96 dpi to 144 dpi x 150 %: every length x 2.25, fonts only by the zoom.
    EXPECT_EQ(box->geometry(), QRect(23, 23, 225, 45));
    EXPECT_EQ(designed.size(), QSize(450, 225));
    EXPECT_DOUBLE_EQ(box->font().pointSizeF(), points * 1.5);
    EXPECT_EQ(FormPixelsPerInch(&designed), 144);
}

} // namespace
} // namespace capture
