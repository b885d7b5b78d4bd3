/*
 * Describes the toolbar's entries and computes where its controls go, without touching a window.
 * An entry is a fixed name, "m" with a menu tag, or "|" for a separator. A menu tag leads to an
 * icon, a short caption or the menu's own text. LayoutToolbarItems gets controls and widths
 * through callbacks, cuts off the end of the row when it is too long and then reserves room for
 * the "»" button.
 */
#include "capture/app/core/uToolbarLayout.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <algorithm>

namespace capture
{

const std::vector<TToolbarFixedItem>& ToolbarFixedItems()
{
    static const std::vector<TToolbarFixedItem> items = {
        {"connect", "Connect / disconnect camera"},
        {"connectall", "Connect / disconnect all"},
        {"object", "Object name (field)"},
        {"live", "Live view (Live)"},
        {"snapshot", "Save frame"},
        {"capture", "Capture"},
        {"zoomfit", "Fit to window"},
        {"zoom100", "Zoom 1:1"},
        {"zoomout", "Zoom out"},
        {"zoomin", "Zoom in"},
        {"zoommenu", "Zoom menu"},
        {"debayer", "Preview debayer"},
        {"reticle", "Reticle"},
        {"focus", "Focus assistant"},
        {"roi", "Mouse ROI"},
        {"fullframe", "Full chip"},
        {"solve", "Solve frame (plate solving)"},
        {"stack", "Live stack"},
        {"autofocus", "Autofocus"},
    };
    return items;
}

std::string ToolbarFixedCaption(std::string_view id)
{
    for (const TToolbarFixedItem& item : ToolbarFixedItems())
        if (id == item.Id)
            return item.Caption;
    return {};
}

int32_t ParseMenuItemId(std::string_view id)
{
    if (id.size() < 2 || id[0] != 'm')
        return -1;
    int32_t tag = 0;
    // "m53" gives 53 and "mx" gives -1. Reading at most five characters keeps the number far
    // inside int32_t.
    return platform::TryStrToInt(id.substr(1, 5), tag) ? tag : -1;
}

// 0 means no icon; MenuButtonCaption relies on it to choose between icon and text.
uint32_t MenuTagIcon(int32_t tag)
{
    switch (tag)
    {
    case 1:
        return 0xE722;
    case 2:
        return 0xE7C8;
    case 10:
        return 0xE71B;
    case 11:
        return 0xE8CD;
    case 20:
        return 0xE9A6;
    case 22:
        return 0xE8A3;
    case 23:
        return 0xE71F;
    case 28:
        return 0xE790;
    case 29:
        return 0xE8A9;
    case 31:
        return 0xE740;
    case 34:
        return 0xE708;
    case 40:
    case 58:
        return 0xE768;
    case 41:
        return 0xE81E;
    case 46:
        return 0xE9D9;
    case 47:
        return 0xE7A8;
    case 48:
        return 0xE8B3;
    case 50:
        return 0xE909;
    case 52:
        return 0xF272;
    case 53:
        return 0xE7AD;
    case 55:
        return 0xE707;
    case 56:
        return 0xE71A;
    case 57:
        return 0xE8FD;
    default:
        return 0;
    }
}

std::string MenuCaptionText(std::string_view caption)
{
    const size_t tab = caption.find('\t');
    // Without a tab, find returns npos and substr takes the whole text. "&Save\tCtrl+S" becomes
    // "Save".
    return platform::ReplaceAll(caption.substr(0, tab), "&", "");
}

std::string MenuButtonCaption(int32_t tag, std::string_view menuCaption)
{
    // These short captions come before the icon test, so tags 53, 55, 56 and 58 have both an icon
    // and a text.
    switch (tag)
    {
    case 49:
        return "AF";
    case 53:
        return "Polar";
    case 55:
        return "GoTo/Sync";
    case 56:
        return "STOP";
    case 58:
        return "Sequence";
    default:
        break;
    }
    // An empty caption leaves the button with its icon alone.
    if (MenuTagIcon(tag) != 0)
        return {};
    return platform::ReplaceAll(MenuCaptionText(menuCaption), "…", "");
}

std::string MenuPathText(const std::vector<std::string>& captions)
{
    std::string path = "Menu ";
    for (size_t i = 0; i < captions.size(); ++i)
        path += (i > 0 ? " › " : "") + MenuCaptionText(captions[i]);
    return path;
}

TToolbarLayout LayoutToolbarItems(const std::vector<std::string>& items,
                                  const std::function<int32_t(const std::string&)>& controlOf,
                                  const std::function<int32_t(int32_t)>& widthOf, const TToolbarMetrics& m)
{
    TToolbarLayout out;
    // 1. The controls in list order; a separator only between two of them.
    bool pending = false;
    for (const std::string& id : items)
    {
        if (id == "|")
        {
            // Separators in a row collapse into one, a leading one is dropped, and a trailing one
            // finds no control to attach to.
            pending = !out.Items.empty();
            continue;
        }
        const int32_t control = controlOf(id);
        // Unknown ids and repeated controls are skipped without clearing pending, so a separator
        // before them moves on to the next control placed.
        if (control < 0 || std::any_of(out.Items.begin(), out.Items.end(),
                                       [&](const TToolbarPlaced& p) { return p.Control == control; }))
            continue;
        out.Items.push_back({control, pending, 0});
        pending = false;
    }
    const int32_t count = static_cast<int32_t>(out.Items.size());
    std::vector<int32_t> widths(out.Items.size());
    for (size_t k = 0; k < out.Items.size(); ++k)
        widths[k] = widthOf(out.Items[k].Control);

    // 2.-4. How many fit; when not all do, the "»" button needs its room at the end.
    const int32_t avail = m.ClientWidth - m.RightWidth - m.Margin;
    int64_t total = m.Margin;
    for (int32_t k = 0; k < count; ++k)
        total += widths[k] + m.Spacing + (out.Items[k].SeparatorBefore ? m.Gap : 0);
    // total includes a spacing after the last control that needs no room, hence total - Spacing.
    // With ClientWidth 300, RightWidth 0, Margin 4, Spacing 2, MoreWidth 20 and three controls of
    // 100 without separators, avail is 296 but 308 are needed. The limit becomes 274, the right
    // edges are 104, 206 and 308, and two controls fit.
    const int64_t limit = avail < total - m.Spacing ? int64_t(avail) - m.Spacing - m.MoreWidth : avail;
    out.Fit = count;
    int64_t x = m.Margin;
    for (int32_t k = 0; k < count; ++k)
    {
        const int64_t right = x + (out.Items[k].SeparatorBefore ? m.Gap : 0) + widths[k];
        if (right > limit)
        {
            out.Fit = k;
            break;
        }
        x = right + m.Spacing;
    }

    // 6.-7. Positions of the shown controls, their separator lines and the "»" button.
    x = m.Margin;
    // Must advance x exactly as the fitting loop does, or controls could pass the limit checked
    // there. Items from Fit on keep Left 0.
    for (int32_t k = 0; k < out.Fit; ++k)
    {
        if (out.Items[k].SeparatorBefore)
        {
            out.SeparatorLefts.push_back(static_cast<int32_t>(x + m.Margin));
            x += m.Gap;
        }
        out.Items[k].Left = static_cast<int32_t>(x);
        x += m.Spacing + widths[k];
    }
    out.MoreVisible = out.Fit < count;
    // x already includes the spacing after the last shown control; with none shown the button
    // stands at Margin.
    if (out.MoreVisible)
        out.MoreLeft = static_cast<int32_t>(x);
    return out;
}

} // namespace capture
