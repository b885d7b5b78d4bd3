#pragma once
// The rules of the camera program's toolbar that need no window: the ids of its items, the icon
// and caption of a menu-command button, the hint of a menu path, and the layout of the item list
// on a bar of a given width (which controls show where, where the separator lines go, what moves
// behind the "»" button). The window turns ids into its controls and measures them; this unit
// places them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

// The 19 fixed items in the order the toolbar dialog offers them, with their captions.
struct TToolbarFixedItem
{
    const char* Id;
    const char* Caption;
};
const std::vector<TToolbarFixedItem>& ToolbarFixedItems();
// The caption of a fixed id, or "" when the id is not one of them.
std::string ToolbarFixedCaption(std::string_view id);

// The menu tag of an "m" id ("m55" -> 55): the number of its characters 2 to 6, or -1 when the id
// is not of that form.
int32_t ParseMenuItemId(std::string_view id);
// The icon font's code point of a menu-command button (0: no icon).
uint32_t MenuTagIcon(int32_t tag);
// The caption of a menu-command button: the short captions of five tags, none for a tag with an
// icon, else the menu item's caption cut before its tab, without "…" and "&".
std::string MenuButtonCaption(int32_t tag, std::string_view menuCaption);
// A menu caption as a hint or path part shows it: cut before its tab, without "&".
std::string MenuCaptionText(std::string_view caption);
// "Menu › Devices › Mount – GoTo / Sync…" from the captions from the top-level menu down.
std::string MenuPathText(const std::vector<std::string>& captions);

// The sizes the layout works with, in screen pixels (the window's ScalePx applied).
struct TToolbarMetrics
{
    int32_t ClientWidth = 0; // of the top bar
    int32_t RightWidth = 0;  // of the fixed group at the right edge
    int32_t MoreWidth = 0;   // of the "»" button
    int32_t Margin = 4;      // ScalePx(4): left margin and the reserve at the right
    int32_t Spacing = 2;     // ScalePx(2): between controls
    int32_t Gap = 10;        // ScalePx(10): the room of a separator
};

struct TToolbarPlaced
{
    int32_t Control = -1; // the window's control number
    bool SeparatorBefore = false;
    int32_t Left = 0; // meaningful for the shown ones
};

struct TToolbarLayout
{
    std::vector<TToolbarPlaced> Items; // every control taken from the list, in list order
    int32_t Fit = 0;                   // the first Fit items show on the bar; the rest overflow
    std::vector<int32_t> SeparatorLefts;
    bool MoreVisible = false;
    int32_t MoreLeft = 0;
};

// Lays the item list out. `controlOf` gives an id's control number (-1: none, so it is skipped),
// `widthOf` a control's width. Separators at the start, at the end and in a row collapse; a
// control listed twice shows once, at its first place.
TToolbarLayout LayoutToolbarItems(const std::vector<std::string>& items,
                                  const std::function<int32_t(const std::string&)>& controlOf,
                                  const std::function<int32_t(int32_t)>& widthOf, const TToolbarMetrics& m);

} // namespace capture
