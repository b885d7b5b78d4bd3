/*
 * Picks the work area for a window, computes a rectangle that fits on it and applies that to the
 * window with its frame counted in. A placement object attached to the window does this when
 * created, on show and when the frame changes, then deletes itself once a frame has been seen.
 * Areas come from the caller's function or from the screens, which a scoped list can replace
 * through one shared pointer.
 */
#include "platform/gui/WindowPlace.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdint>

namespace platform
{

namespace
{

const std::vector<QRect>* gStandInAreas = nullptr;

// Squared gap between the rectangles, zero along an axis where they overlap: an area ending at x
// 99 and a window starting at 150 give a dx of 51. 64 bits keep the squares from overflowing.
int64_t Distance(const QRect& area, const QRect& window)
{
    const int64_t dx =
        std::max<int64_t>({int64_t(area.left()) - window.right(), 0, int64_t(window.left()) - area.right()});
    const int64_t dy =
        std::max<int64_t>({int64_t(area.top()) - window.bottom(), 0, int64_t(window.top()) - area.bottom()});
    return dx * dx + dy * dy;
}

// All four margins are zero while the platform has reported no frame, and the placement below
// reads that as a frame not yet known.
QMargins FrameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Watches the window's first show and its frame after it, and removes itself once the window
// has been kept on its area with a known frame.
class TStartPlacement : public QObject
{
public:
    TStartPlacement(QWidget* window, TWorkAreas areas, TFitToArea fit)
        : QObject(window), window_(window), areas_(std::move(areas)), fit_(std::move(fit))
    {
        Place();
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || placing_)
            return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || (shown_ && (type == QEvent::Move || type == QEvent::Resize)))
        {
            shown_ = true;
            // A move or resize with an unchanged frame is left alone, so the user's own moves are
            // not undone.
            if (FrameOf(window_) != placedFrame_ || type == QEvent::Show)
                Place();
            if (!placedFrame_.isNull())
                deleteLater();
        }
        return false;
    }

private:
    void Place()
    {
        if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return;
        // The resize and move below can send events straight back into the filter; the flag keeps
        // them from starting another placing.
        placing_ = true;
        const std::vector<QRect> areas = areas_ ? areas_() : ScreenWorkAreas();
        // Runs first because a minimum size set here limits how far the later resize can shrink
        // the window.
        if (fit_)
            fit_(NearestWorkArea(areas, window_->frameGeometry()), FrameOf(window_));
        KeepWindowOnWorkArea(window_, areas);
        placedFrame_ = FrameOf(window_);
        placing_ = false;
    }

    QWidget* window_;
    TWorkAreas areas_;
    TFitToArea fit_;
    QMargins placedFrame_;
    bool shown_ = false;
    bool placing_ = false;
};

} // namespace

TScopedWorkAreas::TScopedWorkAreas(std::vector<QRect> areas) : previous_(gStandInAreas), areas_(std::move(areas))
{
    gStandInAreas = &areas_;
}

TScopedWorkAreas::~TScopedWorkAreas()
{
    gStandInAreas = previous_;
}

std::vector<QRect> ScreenWorkAreas()
{
    if (gStandInAreas)
        return *gStandInAreas;
    std::vector<QRect> areas;
    for (const QScreen* s : QGuiApplication::screens())
        areas.push_back(s->availableGeometry());
    return areas;
}

QRect NearestWorkArea(const std::vector<QRect>& areas, const QRect& window)
{
    if (areas.empty())
        return window;
    const QRect* best = &areas.front();
    // Starting at -1 lets the first area win even without overlap, which also sets the distance
    // that later ones must beat.
    int64_t bestOverlap = -1, bestDistance = INT64_MAX;
    for (const QRect& area : areas)
    {
        const QRect overlap = area.intersected(window);
        const int64_t o = overlap.isEmpty() ? 0 : int64_t(overlap.width()) * overlap.height();
        const int64_t d = Distance(area, window);
        if (o > bestOverlap || (o == 0 && bestOverlap == 0 && d < bestDistance))
        {
            best = &area;
            bestOverlap = o;
            bestDistance = d;
        }
    }
    return *best;
}

// On the area (0, 40, 1366, 728) the rectangle (1000, 0, 500, 300) moves to (866, 40): 1366 - 500
// limits the left edge, the area's top the other.
QRect KeepRectOnArea(const QRect& rect, const QRect& area)
{
    const int width = std::min(rect.width(), area.width());
    const int height = std::min(rect.height(), area.height());
    const int left =
        std::min(std::max(area.left() + area.width() - width, area.left()), std::max(rect.left(), area.left()));
    const int top =
        std::min(std::max(area.top() + area.height() - height, area.top()), std::max(rect.top(), area.top()));
    return {left, top, width, height};
}

void KeepWindowOnWorkArea(QWidget* window, const std::vector<QRect>& areas)
{
    const QMargins frame = FrameOf(window);
    const QRect outer = window->frameGeometry();
    const QRect area = NearestWorkArea(areas, outer);
    const QRect sized = KeepRectOnArea(outer, area);
    if (sized.size() != outer.size())
        window->resize(sized.width() - frame.left() - frame.right(), sized.height() - frame.top() - frame.bottom());
    // A minimum size larger than the area keeps the window larger: its corner is then on the area.
    const QRect kept = KeepRectOnArea(QRect(outer.topLeft(), window->frameGeometry().size()), area);
    if (kept.topLeft() != outer.topLeft())
        window->move(kept.topLeft()); // the frame's corner, as move() takes it
}

void KeepOnWorkAreaAtStart(QWidget* window, TWorkAreas areas, TFitToArea fit)
{
    new TStartPlacement(window, std::move(areas), std::move(fit));
}

TFitToArea MinimumWithinArea(QWidget* window, QSize minimum)
{
    return [window, minimum](const QRect& area, const QMargins& frame)
    {
        // With a 30 pixel title bar, a 1200 x 900 minimum on a 1024 x 600 area becomes 1024 x 570.
        const int width = std::max(area.width() - frame.left() - frame.right(), 1);
        const int height = std::max(area.height() - frame.top() - frame.bottom(), 1);
        window->setMinimumSize(std::min(minimum.width(), width), std::min(minimum.height(), height));
    };
}

} // namespace platform
