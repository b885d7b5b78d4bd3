#pragma once
// The class library's layout model over QWidgets. Forms place their controls with absolute
// geometry (SetBounds), and one layout pass (ArrangeChildren) recomputes every rectangle from the
// class library's properties kept beside each widget:
//   - Align: none, top, bottom, left, right or client; aligned controls take the edges of what
//     the earlier ones left (top, then bottom, left, right, client), in their order among the
//     parent's children;
//   - Anchors with BorderSpacing: a control that is not aligned keeps its distance to the
//     anchored sides of its parent, stretches when anchored to opposite sides and keeps its
//     relative centre when anchored to neither;
//   - Constraints: minimum and maximum width and height (0 is no limit);
//   - AutoSize: the control takes its preferred size; word-wrapped labels their height for the
//     width they get;
//   - ChildSizing: the parent places its non-aligned children in rows or columns of
//     ControlsPerLine cells, each column as wide and each row as high as its largest control.
// AutoArrange makes a form run the pass again whenever it is resized.

#include <QRect>
#include <QWidget>
#include <cstdint>

namespace platform
{

enum class TAlign
{
    alNone,
    alTop,
    alBottom,
    alLeft,
    alRight,
    alClient
};

enum TAnchorKind : uint8_t
{
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8
};
using TAnchors = uint8_t;

struct TBorderSpacing
{
    int32_t Around = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

struct TSizeConstraints
{
    int32_t MinWidth = 0;
    int32_t MinHeight = 0;
    int32_t MaxWidth = 0;
    int32_t MaxHeight = 0;
};

enum class TChildLayout
{
    cclNone,
    cclLeftToRightThenTopToBottom,
    cclTopToBottomThenLeftToRight
};

struct TChildSizing
{
    TChildLayout Layout = TChildLayout::cclNone;
    int32_t ControlsPerLine = 0; // 0: all in one line
    int32_t LeftRightSpacing = 0;
    int32_t TopBottomSpacing = 0;
    int32_t HorizontalSpacing = 0;
    int32_t VerticalSpacing = 0;
};

struct TControlLayout
{
    TAlign Align = TAlign::alNone;
    TAnchors Anchors = akLeft | akTop;
    TBorderSpacing BorderSpacing;
    TSizeConstraints Constraints;
    bool AutoSize = false;
    TChildSizing ChildSizing;
    // The rectangle the form gave (SetBounds) and its parent's client size at that time: the
    // anchors keep the distances of this design.
    QRect Bounds;
    QSize BaseParentSize;
    bool HasBounds = false;
};

// The layout properties of a widget, created with their defaults on first use.
TControlLayout& LayoutOf(QWidget* widget);
// The layout properties when the form gave the widget any, else nullptr (Qt places it itself).
TControlLayout* FindControlLayout(QWidget* widget);
// Places the widget at once and records the rectangle as its design for the anchors.
void SetBounds(QWidget* widget, int32_t left, int32_t top, int32_t width, int32_t height);
// One layout pass over the children of `parent`, then over theirs.
void ArrangeChildren(QWidget* parent);
// Runs ArrangeChildren on `form` now and after every resize of it.
void AutoArrange(QWidget* form);

} // namespace platform
