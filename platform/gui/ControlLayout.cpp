/*
 * Recomputes the rectangles of a form's controls from layout records stored as named child objects
 * of the widgets. A pass splits a parent's children into aligned and free ones, lets the aligned
 * ones consume the client rectangle edge by edge, then puts the free ones into cells or places
 * them by their anchors, and finally descends into both groups. Anchors measure growth against the
 * parent size recorded with the design rectangle, so that size has to be recorded before the
 * parent changes. AutoArrange repeats the pass through an event filter on the form.
 */
#include "platform/gui/ControlLayout.h"

#include <QEvent>
#include <QLabel>
#include <algorithm>
#include <vector>

namespace platform
{

namespace
{

// Holds the layout record of one widget. Being a child of that widget, it is deleted with it, so
// pointers to the record must not outlive the widget.
class TLayoutData : public QObject
{
public:
    explicit TLayoutData(QWidget* owner) : QObject(owner) { setObjectName(kName); }
    static constexpr const char* kName = "orvoControlLayout";
    TControlLayout Layout;
};

class TArrangeOnResize : public QObject
{
public:
    explicit TArrangeOnResize(QWidget* owner) : QObject(owner) { setObjectName(kName); }
    static constexpr const char* kName = "orvoArrangeOnResize";

protected:
    // Qt has already given the widget its new size when the resize event arrives, so the pass can
    // read it here. The pass moves only children, so it does not trigger itself again, and
    // returning false lets the form still receive the event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && watched == parent())
            ArrangeChildren(static_cast<QWidget*>(watched));
        return false;
    }
};

// Only direct children are searched; a deeper search could return the record of a nested control
// instead.
TControlLayout* FindLayout(QWidget* widget)
{
    // Our own marker objects carry no meta-object of their own: found by their unique name.
    auto* data = static_cast<TLayoutData*>(widget->findChild<QObject*>(TLayoutData::kName, Qt::FindDirectChildrenOnly));
    return data ? &data->Layout : nullptr;
}

// Zero or less means no limit. The minimum is applied after the maximum and so wins a conflict:
// Limit(50, 80, 60) gives 80. The result is never negative, so a parent that is too small yields a
// length of 0.
int32_t Limit(int32_t value, int32_t minimum, int32_t maximum)
{
    if (maximum > 0)
        value = std::min(value, maximum);
    if (minimum > 0)
        value = std::max(value, minimum);
    return std::max(value, 0);
}

QSize Constrained(const TControlLayout& l, QSize size)
{
    return {Limit(size.width(), l.Constraints.MinWidth, l.Constraints.MaxWidth),
            Limit(size.height(), l.Constraints.MinHeight, l.Constraints.MaxHeight)};
}

bool WrapsWords(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    return label && label->wordWrap();
}

// The size the control asks for: its design size, or its preferred size when auto-sized.
QSize PreferredSize(QWidget* w, const TControlLayout& l)
{
    // The design size is preferred to the current one because earlier passes may have stretched
    // the widget. A wrapped label keeps this width and only its height is computed.
    QSize size = l.HasBounds ? l.Bounds.size() : w->size();
    if (l.AutoSize)
    {
        if (WrapsWords(w))
            size.setHeight(w->heightForWidth(size.width()));
        else
            size = w->sizeHint();
    }
    return Constrained(l, size);
}

// Height for an auto-sized control that was given its width by the layout.
int32_t HeightForWidth(QWidget* w, const TControlLayout& l, int32_t width, int32_t fallback)
{
    if (!l.AutoSize)
        return fallback;
    const int32_t h = WrapsWords(w) ? w->heightForWidth(width) : w->sizeHint().height();
    return Limit(h, l.Constraints.MinHeight, l.Constraints.MaxHeight);
}

int32_t SpaceLeft(const TControlLayout& l)
{
    return l.BorderSpacing.Around + l.BorderSpacing.Left;
}
int32_t SpaceTop(const TControlLayout& l)
{
    return l.BorderSpacing.Around + l.BorderSpacing.Top;
}
int32_t SpaceRight(const TControlLayout& l)
{
    return l.BorderSpacing.Around + l.BorderSpacing.Right;
}
int32_t SpaceBottom(const TControlLayout& l)
{
    return l.BorderSpacing.Around + l.BorderSpacing.Bottom;
}

// Pairs a widget with its record for the length of one pass; it owns neither.
struct TItem
{
    QWidget* Widget;
    TControlLayout* Layout;
};

// Aligned controls take the edges of the rectangle that is still free.
void PlaceAligned(const std::vector<TItem>& items, QRect& free)
{
    // One sweep over all items per alignment gives the fixed order of edges, while items with the
    // same alignment keep their order among the children.
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient})
    {
        for (const TItem& it : items)
        {
            const TControlLayout& l = *it.Layout;
            if (l.Align != pass)
                continue;
            const QSize pref = PreferredSize(it.Widget, l);
            const int32_t sl = SpaceLeft(l), st = SpaceTop(l), sr = SpaceRight(l), sb = SpaceBottom(l);
            QRect r;
            switch (pass)
            {
            case TAlign::alTop:
            case TAlign::alBottom:
            {
                const int32_t w = Limit(free.width() - sl - sr, l.Constraints.MinWidth, l.Constraints.MaxWidth);
                // The width has to be settled first, because the height of a wrapped label depends
                // on it.
                const int32_t h = HeightForWidth(it.Widget, l, w, pref.height());
                // The lower edge is computed as top plus height because QRect::bottom() lies one
                // pixel less. With free from 0 to 100, no spacing and a height of 20, a bottom
                // control starts at 80.
                const int32_t top = pass == TAlign::alTop ? free.top() + st : free.top() + free.height() - sb - h;
                r = QRect(free.left() + sl, top, w, h);
                // setTop keeps the lower edge and setHeight the upper one, so each takes the strip
                // from the right side. A top control 20 high with 2 around it sits at 2 and leaves
                // 76 of 100.
                if (pass == TAlign::alTop)
                    free.setTop(free.top() + st + h + sb);
                else
                    free.setHeight(free.height() - (st + h + sb));
                break;
            }
            case TAlign::alLeft:
            case TAlign::alRight:
            {
                const int32_t h = Limit(free.height() - st - sb, l.Constraints.MinHeight, l.Constraints.MaxHeight);
                const int32_t w = pref.width();
                const int32_t left = pass == TAlign::alLeft ? free.left() + sl : free.left() + free.width() - sr - w;
                r = QRect(left, free.top() + st, w, h);
                if (pass == TAlign::alLeft)
                    free.setLeft(free.left() + sl + w + sr);
                else
                    free.setWidth(free.width() - (sl + w + sr));
                break;
            }
            // The client case leaves the free rectangle as it is, so several client controls share
            // the same area and overlap.
            default:
            {
                const QSize size = Constrained(l, QSize(free.width() - sl - sr, free.height() - st - sb));
                r = QRect(free.left() + sl, free.top() + st, size.width(), size.height());
                break;
            }
            }
            // A control larger than the remaining space would leave a negative extent, from which
            // later right or bottom controls would be misplaced.
            if (free.width() < 0)
                free.setWidth(0);
            if (free.height() < 0)
                free.setHeight(0);
            it.Widget->setGeometry(r);
        }
    }
}

// One axis of an anchored control: position and length for the parent's new length.
void AnchorAxis(bool nearSide, bool farSide, int32_t pos, int32_t len, int32_t baseParent, int32_t parent,
                int32_t minLen, int32_t maxLen, int32_t& outPos, int32_t& outLen)
{
    // With the parent growing from 100 to 150, a control at 10 with length 80 anchored to both
    // sides becomes 130 long, and one at 60 anchored only to the far side moves to 110. Without
    // either anchor, a control at 40 with length 20 in a parent going from 100 to 200 moves to 90:
    // its centre goes from 50 to 100. That last case divides by the old size, hence its check for
    // a positive one.
    const int32_t grow = parent - baseParent;
    outLen = len;
    if (nearSide && farSide)
    {
        outLen = Limit(len + grow, minLen, maxLen);
        outPos = pos;
    }
    else if (farSide)
        outPos = pos + grow;
    else if (nearSide)
        outPos = pos;
    else if (baseParent > 0)
        outPos = int32_t((pos + len / 2.0) * parent / baseParent - len / 2.0); // the relative centre stays
    else
        outPos = pos;
}

void PlaceAnchored(const TItem& it, QSize parentSize)
{
    TControlLayout& l = *it.Layout;
    // A control without a design rectangle adopts its present one, once. Taking it afresh in every
    // pass would lose the distances the anchors are to keep.
    if (!l.HasBounds)
    {
        l.Bounds = it.Widget->geometry();
        l.BaseParentSize = parentSize;
        l.HasBounds = true;
    }
    const QSize pref = PreferredSize(it.Widget, l);
    int32_t x, y, w, h;
    AnchorAxis(l.Anchors & akLeft, l.Anchors & akRight, l.Bounds.left(), pref.width(), l.BaseParentSize.width(),
               parentSize.width(), l.Constraints.MinWidth, l.Constraints.MaxWidth, x, w);
    AnchorAxis(l.Anchors & akTop, l.Anchors & akBottom, l.Bounds.top(), pref.height(), l.BaseParentSize.height(),
               parentSize.height(), l.Constraints.MinHeight, l.Constraints.MaxHeight, y, h);
    // The anchors may have changed the width, so the height found for the design width no longer
    // fits the wrapped text.
    if (l.AutoSize && WrapsWords(it.Widget))
        h = HeightForWidth(it.Widget, l, w, h);
    it.Widget->setGeometry(x, y, w, h);
}

// Rows (or columns) of ControlsPerLine cells; cell sizes from the largest control of each.
void PlaceInCells(const std::vector<TItem>& items, const TChildSizing& cs)
{
    // With no items and ControlsPerLine 0, perLine would be 0 and the line count below would
    // divide by it.
    if (items.empty())
        return;
    const bool rows = cs.Layout == TChildLayout::cclLeftToRightThenTopToBottom;
    const size_t perLine = cs.ControlsPerLine > 0 ? size_t(cs.ControlsPerLine) : items.size();
    // Rounds up: five controls at two per line need three lines. Item 4, counted from 0, then lies
    // in column 0, row 2 when filling rows, and in column 2, row 0 when filling columns.
    const size_t lines = (items.size() + perLine - 1) / perLine;
    std::vector<QSize> sizes;
    for (const TItem& it : items)
        sizes.push_back(PreferredSize(it.Widget, *it.Layout));
    // Cell (line, index in line) -> column and row of the grid.
    auto column = [&](size_t k) { return rows ? k % perLine : k / perLine; };
    auto row = [&](size_t k) { return rows ? k / perLine : k % perLine; };
    const size_t cols = rows ? perLine : lines;
    const size_t rowCount = rows ? lines : perLine;
    std::vector<int32_t> colWidth(cols, 0), rowHeight(rowCount, 0);
    for (size_t k = 0; k < items.size(); ++k)
    {
        colWidth[column(k)] = std::max(colWidth[column(k)], sizes[k].width());
        rowHeight[row(k)] = std::max(rowHeight[row(k)], sizes[k].height());
    }
    std::vector<int32_t> colLeft(cols), rowTop(rowCount);
    // Each column starts after the previous one's width and the gap: with a margin of 8, a first
    // column 50 wide and a gap of 4, the columns start at 8 and 62.
    for (size_t c = 0, x = size_t(cs.LeftRightSpacing); c < cols; x += size_t(colWidth[c] + cs.HorizontalSpacing), ++c)
        colLeft[c] = int32_t(x);
    for (size_t r = 0, y = size_t(cs.TopBottomSpacing); r < rowCount;
         y += size_t(rowHeight[r] + cs.VerticalSpacing), ++r)
        rowTop[r] = int32_t(y);
    // Controls keep their own size at the top left of the cell; they are not stretched to fill it.
    for (size_t k = 0; k < items.size(); ++k)
        items[k].Widget->setGeometry(colLeft[column(k)], rowTop[row(k)], sizes[k].width(), sizes[k].height());
}

} // namespace

TControlLayout* FindControlLayout(QWidget* widget)
{
    return widget ? FindLayout(widget) : nullptr;
}

// Unlike FindControlLayout this needs a non-null widget. Creating a record also makes
// ArrangeChildren start managing the widget.
TControlLayout& LayoutOf(QWidget* widget)
{
    if (TControlLayout* l = FindLayout(widget))
        return *l;
    return (new TLayoutData(widget))->Layout;
}

// The parent's size at this moment becomes the base for the anchors, so size the parent first; a
// later change counts as growth.
void SetBounds(QWidget* widget, int32_t left, int32_t top, int32_t width, int32_t height)
{
    TControlLayout& l = LayoutOf(widget);
    l.Bounds = QRect(left, top, width, height);
    l.BaseParentSize = widget->parentWidget() ? widget->parentWidget()->size() : QSize();
    l.HasBounds = true;
    widget->setGeometry(l.Bounds);
}

void ArrangeChildren(QWidget* parent)
{
    if (!parent)
        return;
    std::vector<TItem> aligned, free;
    for (QObject* child : parent->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        // isHidden is asked rather than isVisible, because the controls of a form not yet shown
        // are not visible either and would all be skipped. Hidden controls take up no space.
        if (!w || w->isWindow() || w->isHidden())
            continue;
        TControlLayout* l = FindLayout(w);
        if (!l)
            continue; // a widget placed by Qt itself, not by the form
        (l->Align == TAlign::alNone ? free : aligned).push_back({w, l});
    }
    const TControlLayout* own = FindLayout(parent);
    const TChildSizing cs = own ? own->ChildSizing : TChildSizing{};
    QRect client = parent->contentsRect();
    client.adjust(cs.LeftRightSpacing, cs.TopBottomSpacing, -cs.LeftRightSpacing, -cs.TopBottomSpacing);
    PlaceAligned(aligned, client);
    if (cs.Layout != TChildLayout::cclNone)
        PlaceInCells(free, cs);
    else
        for (const TItem& it : free)
            PlaceAnchored(it, parent->contentsRect().size());
    // The children come last because they are laid out inside the rectangles just set. Widgets
    // without a record are not descended into.
    for (const TItem& it : aligned)
        ArrangeChildren(it.Widget);
    for (const TItem& it : free)
        ArrangeChildren(it.Widget);
}

void AutoArrange(QWidget* form)
{
    // A second filter would run the whole pass twice for each resize, so a repeated call only
    // arranges.
    if (!form->findChild<QObject*>(TArrangeOnResize::kName, Qt::FindDirectChildrenOnly))
        form->installEventFilter(new TArrangeOnResize(form));
    ArrangeChildren(form);
}

} // namespace platform
