#pragma once
// A program's window on the screen: the work area (the screen's available area, without panels
// and docks) nearest to a window, and a window kept on it at start, frame and title bar included.
// GUI thread only.

#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

namespace platform
{

using TWorkAreas = std::function<std::vector<QRect>()>;

// The available area of every screen (the stand-in areas while a TScopedWorkAreas lives).
std::vector<QRect> ScreenWorkAreas();
// Areas that stand in for the screens' available areas while the object lives, for every window
// kept on its work area (a screen with a panel, which the offscreen platform cannot describe).
class TScopedWorkAreas
{
public:
    explicit TScopedWorkAreas(std::vector<QRect> areas);
    ~TScopedWorkAreas();
    TScopedWorkAreas(const TScopedWorkAreas&) = delete;
    TScopedWorkAreas& operator=(const TScopedWorkAreas&) = delete;

private:
    const std::vector<QRect>* previous_;
    std::vector<QRect> areas_;
};
// The area the rectangle overlaps most, else the one closest to it; the rectangle itself when
// there is no area.
QRect NearestWorkArea(const std::vector<QRect>& areas, const QRect& window);
// The rectangle no larger than the area and moved onto it by the least (its left and top edges
// stay on the area where it cannot be all there).
QRect KeepRectOnArea(const QRect& rect, const QRect& area);
// Moves and shrinks a top-level window so that its frame is on the nearest work area, with the
// frame as far as it is known now (none before the window is first shown).
void KeepWindowOnWorkArea(QWidget* window, const std::vector<QRect>& areas);
// Keeps the window on its work area from now until its frame is known: before it is shown, when
// it is first shown and when the platform adds the frame after that (some window managers do so
// only after the first show). Then the window is the user's to move. `areas` stands in for the
// screens where given; `fit`, where given, runs before each placing with the work area and the
// frame as known then (a window whose minimum size depends on them sets it there).
using TFitToArea = std::function<void(const QRect& area, const QMargins& frame)>;
void KeepOnWorkAreaAtStart(QWidget* window, TWorkAreas areas = {}, TFitToArea fit = {});
// A fit that gives the window its minimum size, never more than the work area holds with the
// frame: on a smaller screen the minimum yields to what the screen gives.
TFitToArea MinimumWithinArea(QWidget* window, QSize minimum);

} // namespace platform
