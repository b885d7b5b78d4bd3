// The toolbar's rules without a window: item ids, menu-command captions and icons, menu paths, and
// the layout of item lists on bars of several widths as one table (controls are numbered by id,
// each 30 px wide, the fixed right group 100 px, "»" 20 px, the design sizes at 100 %).
#include "capture/app/core/uToolbarLayout.h"

#include "capture/app/core/uMainSettings.h"

#include <gtest/gtest.h>
#include <map>

using namespace capture;

namespace
{

// Controls of the test window: a fixed id or an "m" id of a leaf command has a number; "m33" (a
// submenu) and "m999" (no such command) have none.
int32_t ControlOf(const std::string& id)
{
    static const std::map<std::string, int32_t> known = {{"connectall", 0}, {"object", 1}, {"live", 2}, {"snapshot", 3},
                                                         {"capture", 4},    {"stack", 5},  {"m55", 6},  {"m53", 7}};
    const auto it = known.find(id);
    return it == known.end() ? -1 : it->second;
}

struct TLayoutCase
{
    std::string items;
    int32_t clientWidth;
    // Expected: "control@left" for the shown ones, "(control)" for the overflow, "|@left" for the
    // separator lines and "»@left" for the button, in that order.
    std::string expect;
};

std::string Render(const TToolbarLayout& l)
{
    std::string s;
    const auto add = [&](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
    for (size_t k = 0; k < l.Items.size(); ++k)
        add(static_cast<int32_t>(k) < l.Fit ? std::to_string(l.Items[k].Control) + "@" + std::to_string(l.Items[k].Left)
                                            : "(" + std::to_string(l.Items[k].Control) + ")");
    for (int32_t left : l.SeparatorLefts)
        add("|@" + std::to_string(left));
    if (l.MoreVisible)
        add("»@" + std::to_string(l.MoreLeft));
    return s;
}

} // namespace

TEST(ToolbarLayout, ItemListsOnBarsOfSeveralWidths)
{
    // 1000 px leave 896 for the items: everything fits.
    const TLayoutCase cases[] = {
        {"", 1000, ""},
        {"|,|,|", 1000, ""},
        // Separators collapse at the ends and in a row: one line, between live and capture.
        {"|,|,live,|,|,capture,|", 1000, "2@4 4@46 |@40"},
        // An id twice shows once, at its first place; unknown ids and submenus are skipped.
        {"live,m33,snapshot,live,m999,bogus,capture", 1000, "2@4 3@36 4@68"},
        {"connectall,|,object,live,m55", 1000, "0@4 1@46 2@78 6@110 |@40"},
        // 8 controls of 30 px with one separator end at 4 + 8*32 + 10 - 2 = 268 px; the bar gives
        // client - 104. At 372 px all fit.
        {"connectall,|,object,live,snapshot,capture,stack,m55,m53", 372,
         "0@4 1@46 2@78 3@110 4@142 5@174 6@206 7@238 |@40"},
        // One pixel less: "»" (20 px + 2) needs its room, the limit is 267 - 22 = 245, so the last
        // control moves behind it.
        {"connectall,|,object,live,snapshot,capture,stack,m55,m53", 371,
         "0@4 1@46 2@78 3@110 4@142 5@174 6@206 (7) |@40 »@238"},
        // Ten pixels less still: the limit 235 leaves out the last two, in list order.
        {"connectall,|,object,live,snapshot,capture,stack,m55,m53", 361,
         "0@4 1@46 2@78 3@110 4@142 5@174 (6) (7) |@40 »@206"},
        // A bar too narrow for any control.
        {"live,capture", 110, "(2) (4) »@4"},
    };
    for (const TLayoutCase& c : cases)
    {
        SCOPED_TRACE("'" + c.items + "' at " + std::to_string(c.clientWidth));
        TToolbarMetrics m;
        m.ClientWidth = c.clientWidth;
        m.RightWidth = 100;
        m.MoreWidth = 20;
        const TToolbarLayout l = LayoutToolbarItems(
            SplitToolbarItems(c.items), ControlOf, [](int32_t) { return 30; }, m);
        EXPECT_EQ(Render(l), c.expect);
    }
}

TEST(ToolbarLayout, DefaultListWidensAndNarrowsBack)
{
    // Narrowing moves items behind "»" in list order; widening brings them back.
    const std::vector<std::string> items = SplitToolbarItems(kDefaultToolbarItems);
    const auto layout = [&](int32_t width)
    {
        TToolbarMetrics m;
        m.ClientWidth = width;
        m.RightWidth = 100;
        m.MoreWidth = 20;
        return LayoutToolbarItems(
            items, ControlOf, [](int32_t) { return 30; }, m);
    };
    const TToolbarLayout wide = layout(2000), narrow = layout(250), again = layout(2000);
    EXPECT_EQ(wide.Fit, 8);
    EXPECT_FALSE(wide.MoreVisible);
    EXPECT_LT(narrow.Fit, 8);
    EXPECT_TRUE(narrow.MoreVisible);
    for (size_t k = 0; k < narrow.Items.size(); ++k)
        EXPECT_EQ(narrow.Items[k].Control, wide.Items[k].Control);
    EXPECT_EQ(Render(again), Render(wide));
}

TEST(ToolbarLayout, MenuItemIdsCaptionsIconsAndPaths)
{
    const std::pair<const char*, int32_t> ids[] = {{"m55", 55}, {"m1", 1},  {"m0055", 55}, {"m1234567", 12345},
                                                   {"m", -1},   {"mx", -1}, {"M55", -1},   {"live", -1},
                                                   {"m-3", -3}, {"", -1}};
    for (const auto& [id, tag] : ids)
        EXPECT_EQ(ParseMenuItemId(id), tag) << id;

    struct TCaption
    {
        int32_t tag;
        const char* menu;
        const char* caption;
    };
    const TCaption captions[] = {
        {49, "Autofocus…", "AF"},
        {53, "Polar alignment", "Polar"},
        {55, "Mount – GoTo / Sync…", "GoTo/Sync"},
        {56, "Mount – STOP", "STOP"},
        {58, "Start sequence", "Sequence"},
        {1, "Save frame", ""},     // icon only
        {40, "Live view\tF5", ""}, // icon only
        {42, "Create master &dark…", "Create master dark"},
        {7, "E&xit\tAlt+F4", "Exit"},
    };
    for (const TCaption& c : captions)
        EXPECT_EQ(MenuButtonCaption(c.tag, c.menu), c.caption) << c.tag;
    EXPECT_EQ(MenuTagIcon(58), MenuTagIcon(40));
    EXPECT_EQ(MenuTagIcon(52), 0xF272u);
    EXPECT_EQ(MenuTagIcon(49), 0u);

    EXPECT_EQ(MenuPathText({"&Devices", "Mount – GoTo / Sync…"}), "Menu Devices › Mount – GoTo / Sync…");
    EXPECT_EQ(MenuPathText({"&Capture", "Live view\tF5"}), "Menu Capture › Live view");
    EXPECT_EQ(ToolbarFixedItems().size(), 19u);
    EXPECT_EQ(ToolbarFixedCaption("roi"), "Mouse ROI");
    EXPECT_EQ(ToolbarFixedCaption("m55"), "");
}
