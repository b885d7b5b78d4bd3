// The layout pass places controls in a form of a given size; every rectangle is checked, also
// after the form is resized.

#include "platform/gui/ControlLayout.h"

#include "GuiTestSupport.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <map>

using namespace platform;

namespace
{

// The tables in the tests fill these members by position, so a change of their order changes what
// each row means.
struct TControlParams
{
    const char* Name;
    TAlign Align;
    TAnchors Anchors;
    QRect Bounds;
    TBorderSpacing Spacing;
    TSizeConstraints Constraints;
};

// Builds the controls, each with its design rectangle in a form of the given size.
void Build(QWidget& form, QSize size, const std::vector<TControlParams>& specs)
{
    form.resize(size);
    for (const TControlParams& s : specs)
    {
        auto* w = new QWidget(&form);
        // The name is the key under which Rects reports the control, so it must be unique within
        // the form.
        w->setObjectName(s.Name);
        TControlLayout& l = LayoutOf(w);
        l.Align = s.Align;
        l.Anchors = s.Anchors;
        l.BorderSpacing = s.Spacing;
        l.Constraints = s.Constraints;
        SetBounds(w, s.Bounds.x(), s.Bounds.y(), s.Bounds.width(), s.Bounds.height());
    }
}

// Looks at direct children only, since their geometry is relative to the form; a nested control
// would be measured against its own parent.
std::map<std::string, QRect> Rects(QWidget& form)
{
    std::map<std::string, QRect> r;
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        r[w->objectName().toStdString()] = w->geometry();
    return r;
}

} // namespace

TEST(ControlLayoutTest, AlignedAndAnchoredControlsBeforeAndAfterAResize)
{
    // The first spacing value applies on all sides and the second adds to the left. In the
    // constraints the third value is the greatest width and the fourth the greatest height.
    const std::vector<TControlParams> specs = {
        {"top", TAlign::alTop, akLeft | akTop, QRect(0, 0, 10, 30), {2, 0, 0, 0, 0}, {}},
        {"bottom", TAlign::alBottom, akLeft | akTop, QRect(0, 0, 10, 20), {}, {}},
        {"left", TAlign::alLeft, akLeft | akTop, QRect(0, 0, 100, 10), {0, 4, 0, 0, 0}, {}},
        {"right", TAlign::alRight, akLeft | akTop, QRect(0, 0, 50, 10), {}, {0, 0, 0, 100}},
        {"client", TAlign::alClient, akLeft | akTop, QRect(0, 0, 10, 10), {}, {}},
        {"ok", TAlign::alNone, akRight | akBottom, QRect(300, 250, 80, 25), {}, {}},
        {"edit", TAlign::alNone, akLeft | akTop | akRight, QRect(10, 100, 200, 20), {}, {}},
        {"floating", TAlign::alNone, 0, QRect(150, 100, 100, 20), {}, {}},
        {"limited", TAlign::alNone, akLeft | akRight, QRect(10, 200, 200, 20), {}, {0, 0, 250, 0}},
    };
    QWidget form;
    Build(form, QSize(400, 300), specs);
    ArrangeChildren(&form);
    // The top control keeps 2 pixels around it, so it is 400 - 4 = 396 wide and the next ones
    // start at 2 + 30 + 2 = 34. The client fills what the others leave: from 4 + 100 = 104 to 350,
    // and from 34 to 280. The unaligned controls stay at their design rectangles because the form
    // still has its design size.
    const std::map<std::string, QRect> before = {
        {"top", QRect(2, 2, 396, 30)},        {"bottom", QRect(0, 280, 400, 20)},
        {"left", QRect(4, 34, 100, 246)},     {"right", QRect(350, 34, 50, 100)},
        {"client", QRect(104, 34, 246, 246)}, {"ok", QRect(300, 250, 80, 25)},
        {"edit", QRect(10, 100, 200, 20)},    {"floating", QRect(150, 100, 100, 20)},
        {"limited", QRect(10, 200, 200, 20)},
    };
    EXPECT_EQ(Rects(form), before);

    // From here on no explicit arranging follows; the resize alone must move the controls.
    AutoArrange(&form);
    form.show(); // a hidden widget gets its resize events only when shown
    form.resize(600, 400);
    // The form grows by 200 x 100. "ok" keeps its distance to the right and bottom and moves by
    // that much, while "edit" holds both sides and widens from 200 to 400. "floating" keeps its
    // centre in proportion: 200 of 400 becomes 300 of 600, so its left is 250, and 110 of 300
    // becomes about 146 of 400, so its top is 136. "limited" would widen to 400 but stops at 250.
    const std::map<std::string, QRect> after = {
        {"top", QRect(2, 2, 596, 30)},        {"bottom", QRect(0, 380, 600, 20)},
        {"left", QRect(4, 34, 100, 346)},     {"right", QRect(550, 34, 50, 100)},
        {"client", QRect(104, 34, 446, 346)}, {"ok", QRect(500, 350, 80, 25)},
        {"edit", QRect(10, 100, 400, 20)},    {"floating", QRect(250, 136, 100, 20)},
        {"limited", QRect(10, 270, 250, 20)}, // neither top nor bottom: relative centre
    };
    EXPECT_EQ(Rects(form), after);

    // Shrunk below the aligned controls' needs: nothing gets a negative size.
    form.resize(60, 40);
    for (const auto& [name, rect] : Rects(form))
    {
        EXPECT_GE(rect.width(), 0) << name;
        EXPECT_GE(rect.height(), 0) << name;
    }
}

TEST(ControlLayoutTest, HiddenControlsTakeNoSpace)
{
    QWidget form;
    Build(form, QSize(200, 100),
          {{"hidden", TAlign::alTop, akLeft | akTop, QRect(0, 0, 10, 30), {}, {}},
           {"client", TAlign::alClient, akLeft | akTop, QRect(0, 0, 10, 10), {}, {}}});
    // The form is never shown, so neither child is visible; it is the explicit hide that takes the
    // control out of the layout. If it still counted, the client would start at y 30.
    form.findChild<QWidget*>("hidden")->hide();
    ArrangeChildren(&form);
    EXPECT_EQ(form.findChild<QWidget*>("client")->geometry(), QRect(0, 0, 200, 100));
}

TEST(ControlLayoutTest, ChildSizingPlacesRowsAndColumnsOfCells)
{
    struct Case
    {
        TChildLayout Layout;
        std::vector<QRect> Expected;
    };
    // Cells share the widest child of their column and the highest of their row. In the first case
    // the second column starts at 5 + 40 + 4 = 49 and the second row at 3 + 20 + 2 = 25; in the
    // second case they start at 5 + 50 + 4 = 59 and 3 + 15 + 2 = 20.
    const Case cases[] = {
        {TChildLayout::cclLeftToRightThenTopToBottom,
         {QRect(5, 3, 30, 10), QRect(49, 3, 50, 20), QRect(5, 25, 40, 15)}},
        {TChildLayout::cclTopToBottomThenLeftToRight,
         {QRect(5, 3, 30, 10), QRect(5, 20, 50, 20), QRect(59, 3, 40, 15)}},
    };
    for (const Case& c : cases)
    {
        QWidget panel;
        panel.resize(300, 200);
        TControlLayout& own = LayoutOf(&panel);
        // Two cells to a line, margins of 5 at the sides and 3 above and below, then gaps of 4
        // between columns and 2 between rows.
        own.ChildSizing = {c.Layout, 2, 5, 3, 4, 2};
        std::vector<QWidget*> children;
        for (QSize size : {QSize(30, 10), QSize(50, 20), QSize(40, 15)})
        {
            children.push_back(new QWidget(&panel));
            SetBounds(children.back(), 0, 0, size.width(), size.height());
        }
        ArrangeChildren(&panel);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->geometry(), c.Expected[i]) << int(c.Layout) << " child " << i;
    }
}

TEST(ControlLayoutTest, AutoSizedWordWrappedLabelTakesTheHeightOfItsLines)
{
    QWidget form;
    form.resize(120, 300);
    auto* label = new QLabel("A long explanation that cannot fit on one line of a narrow form", &form);
    label->setWordWrap(true);
    TControlLayout& l = LayoutOf(label);
    l.Align = TAlign::alTop;
    l.AutoSize = true;
    // A height of 5 is less than one line of text, so the height checked below can only come from
    // the automatic sizing.
    SetBounds(label, 0, 0, 120, 5);
    auto* below = new QWidget(&form);
    LayoutOf(below).Align = TAlign::alClient;
    AutoArrange(&form);
    form.show();
    // Taken from the label's own font, because the height of a line depends on the font the
    // platform supplies.
    const int lineHeight = label->fontMetrics().height();
    EXPECT_EQ(label->width(), 120);
    EXPECT_EQ(label->height(), label->heightForWidth(120));
    EXPECT_GT(label->height(), 2 * lineHeight);
    EXPECT_EQ(below->y(), label->height());
    platform::testing::KeepShot(&form, "ControlLayout_wrapped_label");

    // Wider form, fewer lines.
    form.resize(600, 300);
    EXPECT_LT(label->height(), 2 * lineHeight);
    EXPECT_EQ(below->y(), label->height());
}
