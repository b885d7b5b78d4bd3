/*
 * Turns measured values, maps and camera frames into pictures for image controls. The draw
 * functions start from NewChartBitmap, paint through a TCanvas and pass the bitmap to
 * PresentChart, which assigns it to the control or gives it to PublishHook. The painter has to be
 * finished before the bitmap is passed on, which is why most canvases live in an inner block.
 * Values that are not finite are kept out of the scales. Several functions also store the texts
 * they drew on the control, with the room given and the room needed, and DrawnTextCut compares the
 * two.
 */
#include "framework/views/OrvoDraw.h"

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoStf.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoCanvas.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/UserFormat.h"

#include <QLineF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace framework
{

// When set, it receives the pictures in place of the control, even when the target is null.
TPublishHook PublishHook;

namespace
{

using platform::Round;

constexpr TColor kGrey = 0x808080;
constexpr TColor kGrid = 0xE8E8E8;

// A picture of one grey line of text at the top left, in `pointSize` (0: the canvas's own
// font); the line is kept on the control for the layout audit, with the room the picture gives it.
void TextLinePicture(TImage* target, const std::string& text, double pointSize)
{
    constexpr int kAt = 8;
    QImage b = NewChartBitmap(target);
    QSize needed;
    {
        // The needed size is measured inside the block, while the canvas still has the font in
        // which the line was drawn.
        TCanvas c(b);
        if (pointSize > 0)
            c.SetFont(pointSize, false);
        c.TextOut(kAt, kAt, text, kGrey);
        needed = QSize(c.TextWidth(text), c.Painter().fontMetrics().height());
    }
    PresentChart(target, b, false);
    platform::SetDrawnTexts(
        target, {{QString::fromStdString(text), QRect(kAt, kAt, b.width() - kAt, b.height() - kAt), needed}});
}

void NoDataPicture(TImage* target, const std::string& title)
{
    TextLinePicture(target, title + ": no data", 0);
}

// The room of a line that starts at `left`: up to the picture's right edge less 2 pixels.
QRect LineBoxFrom(int left, int width, int y, int height)
{
    return QRect(left, y, width - 2 - left, height);
}

// The smallest type a chart's caption shrinks to in a small picture.
constexpr double kSmallestCaptionPt = 6;

// Sets the largest font from `size` down to kSmallestCaptionPt, in half points, in which `text`
// takes at most `room` pixels, and answers its width: a small picture keeps its captions whole.
int FitFont(TCanvas& c, const std::string& text, int room, double size, bool bold)
{
    // From 8 pt the tries are 8, 7.5, 7, 6.5 and 6. At 6 pt the width is returned even if it is
    // larger than the room, so a caller that must know compares the result itself. The canvas
    // keeps the font found, and callers set their own again afterwards.
    for (double s = size;; s -= 0.5)
    {
        c.SetFont(s, bold);
        const int width = c.TextWidth(text);
        if (width <= room || s - 0.5 < kSmallestCaptionPt)
            return width;
    }
}

int LineHeight(TCanvas& c)
{
    return QFontMetrics(c.Painter().font(), c.Painter().device()).height();
}

// Where a line centred between a plot's edges starts: at the centre less half its width, moved
// in where that would run out of the picture.
int CentredLineLeft(int left, int right, int width, int textWidth)
{
    // With edges 60 and 390 in a picture 400 wide, a text of 100 starts at (450 - 100) / 2 = 175.
    // A text of 420 starts at 2; the inner max keeps the upper bound of the clamp from falling
    // below the lower one, which std::clamp does not allow.
    return std::clamp((left + right - textWidth) / 2, 2, std::max(2, width - 2 - textWidth));
}

// Where a plot's title starts: at the plot's left edge, moved left towards the picture's where
// the room up to `right` is too short for it.
int TitleLeft(int plotLeft, int right, int textWidth)
{
    // With the plot at 60 and the room ending at 200, a title of 120 starts at 60, one of 170 at
    // 30 and one of 200 at 6.
    return std::max(6, std::min(plotLeft, right - textWidth));
}

// The texts a chart draws, kept on its control with the room each was given, so that the layout
// audit sees a caption the picture cuts off or labels that lie over one another.
class TChartTexts
{
public:
    // `text` as drawn now in the canvas's font, in `box`.
    void Add(TCanvas& c, const std::string& text, const QRect& box)
    {
        if (text.empty())
            return;
        // The size is measured in the font set at this moment, so a text has to be added before
        // the font changes.
        texts_.push_back({QString::fromStdString(text), box, QSize(c.TextWidth(text), LineHeight(c))});
    }
    // `text` with its words wrapped at the box's width, as TCanvas::TextWrapped draws it.
    void AddWrapped(TCanvas& c, const std::string& text, const QRect& box)
    {
        // Measures with the same alignment and wrap flags that TCanvas::TextWrapped draws with; if
        // they differed, the recorded size would not be that of the drawn text.
        const QFontMetrics metrics(c.Painter().font(), c.Painter().device());
        const QString shown = QString::fromStdString(text);
        texts_.push_back(
            {shown, box, metrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown).size()});
    }
    void KeepOn(TImage* target) const
    {
        if (target)
            platform::SetDrawnTexts(target, texts_);
    }

private:
    std::vector<platform::TDrawnText> texts_;
};

// A picture's title at its top left in bold, in smaller type where the picture is narrow and on
// two lines where even that is too wide.
void DrawPictureTitle(TCanvas& c, TChartTexts& texts, const std::string& title, int width)
{
    // FitFont has set the font by the time the text is drawn. If the title is still too wide, that
    // font is the smallest one, and the wrapped text uses it.
    const QRect box(6, 4, width - 8, 18);
    if (FitFont(c, title, box.width(), 8, true) <= box.width())
    {
        c.TextOut(box.left(), box.top(), title, platform::clBlack);
        texts.Add(c, title, box);
        return;
    }
    c.TextWrapped(box, title, platform::clBlack);
    texts.AddWrapped(c, title, box);
}

// The position function comes from the calling chart, so both kinds of chart share this code with
// their own scales. Labels end 4 pixels left of the plot, and py - 7 brings their middle roughly
// to the grid line.
void DrawYTicks(TCanvas& c, double ymin, double ymax, double step, int L, int R, auto pixelOfY)
{
    for (const double t : TickValues(ymin, ymax, step))
    {
        const int py = pixelOfY(t);
        c.SetPen(kGrid, 1);
        c.Line(L, py, R, py);
        const std::string label = FormatTick(t, step);
        c.TextOut(L - 4 - c.TextWidth(label), py - 7, label, kGrey);
    }
}

// A w x h picture whose pixel (x, y) has the colour colorAt(x, y), as 0xBBGGRR.
template <class F> QImage PixelPicture(int w, int h, F colorAt)
{
    // The pixels are written straight into the scan lines as 32-bit QRgb, which fits Format_RGB32.
    // QRgb has red and blue the other way round from TColor, hence the conversion through the
    // single channels.
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x)
        {
            const TColor color = colorAt(x, y);
            line[x] = qRgb(platform::Red(color), platform::Green(color), platform::Blue(color));
        }
    }
    return picture;
}

// The limits are tested before the cast, because converting a double outside 0..255 to uint8_t is
// undefined. Halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
uint8_t ToByte(double v)
{
    if (!(v > 0)) // also NaN
        return 0;
    if (v >= 255)
        return 255;
    return uint8_t(std::nearbyint(v)); // halves to even, as platform::Round
}

} // namespace

// Resetting the whole series first also drops error values left from an earlier use; a caller that
// wants error bars fills Err after this call.
void MakeGraphSeries(TGraphSeries& s, const TDoubleVector& x, const TDoubleVector& y, TColor color, TSeriesStyle style,
                     const std::string& name)
{
    s = TGraphSeries{};
    s.X = x;
    s.Y = y;
    s.Color = color;
    s.Style = style;
    s.Name = name;
}

// Starts from the defaults of the structure, so fixed ranges and marks of an earlier chart do not
// carry over. Zero is part of the y range and gets its line unless the caller switches that off
// afterwards.
void InitGraphOptions(TGraphOptions& o, const std::string& title, const std::string& xCaption,
                      const std::string& yCaption)
{
    o = TGraphOptions{};
    o.Title = title;
    o.XCaption = xCaption;
    o.YCaption = yCaption;
    o.IncludeZero = true;
    o.ZeroLine = true;
}

// A null target or a tiny control still gives a 40 x 40 bitmap, so the layout arithmetic of the
// charts has something to work with.
QImage NewChartBitmap(const TImage* target)
{
    const int w = std::max(40, target ? target->width() : 0);
    const int h = std::max(40, target ? target->height() : 0);
    QImage b(w, h, QImage::Format_RGB32);
    b.fill(Qt::white);
    return b;
}

// The view flag is only passed on to the hook. With neither a hook nor a target the picture is
// dropped.
void PresentChart(TImage* target, const QImage& b, bool view)
{
    if (PublishHook)
        PublishHook(target, b, view);
    else if (target)
        target->Picture().Assign(b);
}

bool IsFiniteNumber(double v)
{
    return std::isfinite(v);
}

// Rounds range / n up to 1, 2, 5 or 10 times a power of ten. A range of 730 with n = 5 gives raw =
// 146, p = 100 and r = 1.46, so the step is 200. A range that is zero, negative or NaN gives 1,
// and n below 1 counts as 1.
double NiceStep(double range, int32_t n)
{
    if (!(range > 0))
        return 1;
    const double raw = range / std::max(1, n);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / p;
    if (r <= 1)
        return p;
    if (r <= 2)
        return 2 * p;
    if (r <= 5)
        return 5 * p;
    return 10 * p;
}

std::string FormatTick(double v, double step)
{
    // A tick that should be zero can come out as a tiny remainder of the repeated addition,
    // possibly negative; it is written as a plain zero.
    if (std::abs(v) < step * 1e-6)
        v = 0;
    // The decimals follow the step: 0.05 gives 2, and 20 gives 0 through the clamp. The 1e-9 keeps
    // an exact power of ten such as 0.1 from falling to the next lower integer through rounding,
    // which would add a decimal.
    const int32_t d = std::clamp(int32_t(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    return FloatToFixedStr(v, d);
}

TDoubleVector TickValues(double min, double max, double step)
{
    TDoubleVector ticks;
    if (!(step > 0) || !std::isfinite(min) || !std::isfinite(max))
        return ticks;
    // Starts at the first multiple of the step that is not below min: 0.3 to 1.1 in steps of 0.5
    // gives 0.5 and 1.0. The small allowance on max keeps a last tick that rounding pushed just
    // past it, and 200 ticks is the limit whatever the step.
    for (double t = std::ceil(min / step) * step; t <= max + step * 1e-9 && ticks.size() < 200; t += step)
    {
        ticks.push_back(t);
        if (!(t + step > t))
            break; // a step too small to advance the value
    }
    return ticks;
}

// Gives the pixels the curves will cover, for the search of a free legend corner. A line style
// yields one polygon per unbroken run, the style with points only a polygon of one point per
// value, and an error bar a polygon of two points. The choice of styles and the breaks at
// non-finite values repeat those in DrawXYChart; if one changes without the other, the legend can
// land on a curve.
std::vector<QPolygon> XYChartPixels(const TGraphSeriesArray& series, const std::function<QPoint(double, double)>& pixel)
{
    std::vector<QPolygon> curves;
    for (const TGraphSeries& s : series)
    {
        const bool lines = s.Style != TSeriesStyle::ssPoints;
        bool pieceStarts = true;
        for (size_t i = 0; i < std::min(s.X.size(), s.Y.size()); ++i)
        {
            if (!IsFiniteNumber(s.X[i]) || !IsFiniteNumber(s.Y[i]))
            {
                pieceStarts = true;
                continue;
            }
            const QPoint here = pixel(s.X[i], s.Y[i]);
            // A new polygon begins after a gap, so that the two sides of the gap are not joined by
            // a segment that is not drawn.
            if (pieceStarts || !lines)
                curves.emplace_back();
            curves.back() << here;
            pieceStarts = false;
            const double e = i < s.Err.size() ? s.Err[i] : 0.0;
            if (s.Style != TSeriesStyle::ssLine && s.Style != TSeriesStyle::ssDash && IsFiniteNumber(e) && e > 0)
                curves.push_back(QPolygon({pixel(s.X[i], s.Y[i] - e), pixel(s.X[i], s.Y[i] + e)}));
        }
    }
    return curves;
}

// Testing the points alone is not enough: a segment from (0, 0) to (100, 100) crosses a box from
// 40 to 60 with both ends outside it. A polygon with a single point has no segment and is tested
// only for lying inside.
bool CurveMeetsRect(const QPolygon& curve, const QRect& rect)
{
    const QRectF r(rect);
    const QLineF edges[] = {{r.topLeft(), r.topRight()},
                            {r.topRight(), r.bottomRight()},
                            {r.bottomRight(), r.bottomLeft()},
                            {r.bottomLeft(), r.topLeft()}};
    for (qsizetype i = 0; i < curve.size(); ++i)
    {
        if (rect.contains(curve[i]))
            return true;
        if (i == 0)
            continue;
        const QLineF segment(curve[i - 1], curve[i]);
        for (const QLineF& edge : edges)
            if (segment.intersects(edge, nullptr) == QLineF::BoundedIntersection)
                return true;
    }
    return false;
}

// Tries top left, top right, bottom left and bottom right, and takes the first that is free. The
// caller has to deal with an empty answer, which comes when curves meet all the corners that fit
// or when the legend is larger than the plot.
std::optional<QRect> FreeLegendCorner(QSize legendSize, const QRect& plot, const std::vector<QPolygon>& curves)
{
    const int w = legendSize.width(), h = legendSize.height();
    // QRect's right() and bottom() are the last pixels inside, so right() - 1 - w leaves the same
    // distance of 2 pixels as plot.left() + 2 does on the other side.
    const QPoint corners[] = {{plot.left() + 2, plot.top() + 2},
                              {plot.right() - 1 - w, plot.top() + 2},
                              {plot.left() + 2, plot.bottom() - 1 - h},
                              {plot.right() - 1 - w, plot.bottom() - 1 - h}};
    for (const QPoint& corner : corners)
    {
        const QRect legend(corner, legendSize);
        if (!plot.contains(legend))
            continue;
        // The markers' radius and the pens' width keep a curve that far from the box.
        const QRect guarded = legend.adjusted(-kCurveReach, -kCurveReach, kCurveReach, kCurveReach);
        if (std::none_of(curves.begin(), curves.end(),
                         [&](const QPolygon& curve) { return CurveMeetsRect(curve, guarded); }))
            return legend;
    }
    return std::nullopt;
}

void DrawNoData(TImage* target, const std::string& text)
{
    QImage b = NewChartBitmap(target);
    // At least one pixel in each direction; in the smallest bitmap, 40 x 40, the room is 24 x 24.
    const QRect room(8, 8, std::max(1, b.width() - 16), std::max(1, b.height() - 16));
    const QString shown = QString::fromStdString(text);
    QSize needed;
    {
        TCanvas c(b);
        c.SetFont(9, false);
        // The words wrap at the picture's width, so that a narrow view still shows the whole hint.
        c.TextWrapped(room, text, kGrey);
        needed = c.Painter().fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown).size();
    }
    PresentChart(target, b, false);
    platform::SetDrawnTexts(target, {{shown, room, needed}});
}

// Looks at what the draw functions stored on the control, so it tells something only after a chart
// has been drawn. One pixel of excess in either direction is still accepted.
bool DrawnTextCut(const QWidget* control)
{
    const std::vector<platform::TDrawnText> texts = platform::DrawnTexts(control);
    return std::any_of(texts.begin(), texts.end(),
                       [](const platform::TDrawnText& t)
                       {
                           return !t.Text.isEmpty() &&
                                  (t.Needed.width() > t.Box.width() + 1 || t.Needed.height() > t.Box.height() + 1);
                       });
}

// The work goes in a fixed order: the value range, the place of the legend, title and axes, then
// the curves clipped to the plot, and the legend on top. The legend comes before the axes because
// it may take width from the plot, which changes the x positions and the number of ticks.
void DrawXYChart(TImage* target, const TGraphSeriesArray& series, const TGraphOptions& options)
{
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    bool any = false;
    for (const TGraphSeries& s : series)
        for (size_t i = 0; i < std::min(s.X.size(), s.Y.size()); ++i)
        {
            const double x = s.X[i], y = s.Y[i];
            if (!IsFiniteNumber(x) || !IsFiniteNumber(y))
                continue;
            any = true;
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            // The error bars count towards the y range so that their ends are visible. Both y - e
            // and y + e go into the minimum and the maximum, so the sign of e does not matter.
            const double e = i < s.Err.size() && IsFiniteNumber(s.Err[i]) ? s.Err[i] : 0.0;
            ymin = std::min({ymin, y - e, y + e});
            ymax = std::max({ymax, y - e, y + e});
        }
    if (!any)
    {
        NoDataPicture(target, options.Title);
        return;
    }
    // Comes before the fixed ranges, which therefore win over the inclusion of zero.
    if (options.IncludeZero)
    {
        ymin = std::min(ymin, 0.0);
        ymax = std::max(ymax, 0.0);
    }
    if (options.FixedY)
        ymin = options.YMin, ymax = options.YMax;
    if (options.FixedX)
        xmin = options.XMin, xmax = options.XMax;
    // Written as a negation so that a NaN range is caught too. A range without extent would make
    // pixelOfX and pixelOfY divide by zero, so it is opened by 1 on both sides.
    if (!(xmax - xmin >= 1e-12))
        xmin -= 1, xmax += 1;
    if (!(ymax - ymin >= 1e-12))
        ymin -= 1, ymax += 1;
    if (!options.FixedY)
    {
        // Free ranges get 6 % of air above and below: 0 to 10 becomes -0.6 to 10.6. A fixed range
        // is used exactly as given.
        const double margin = 0.06 * (ymax - ymin);
        ymin -= margin, ymax += margin;
    }

    QImage b = NewChartBitmap(target);
    const int W = b.width(), H = b.height();
    TChartTexts texts;
    {
        TCanvas c(b);
        // The left margin is the width of a long tick label plus 14 pixels; the 34 pixels under
        // the plot take the tick values and the caption.
        const int L = c.TextWidth("-00000.0") + 14, T = 22, B = H - 34;
        int R = W - 10;
        // R is captured by reference. When the legend narrows the plot below, later calls use the
        // new edge, so the positions used in the legend search are not valid for drawing after
        // that.
        auto pixelOfX = [&](double x) { return L + int(Round((x - xmin) / (xmax - xmin) * (R - L))); };
        // Bitmap rows grow downwards, so the value is subtracted from B. With T = 22, B = 266 and
        // a range of 0 to 10, y = 2.5 lies at 266 - 61 = 205.
        auto pixelOfY = [&](double y) { return B - int(Round((y - ymin) / (ymax - ymin) * (B - T))); };
        const double span = ymax - ymin;
        // With a fixed range a value can lie far outside. Limiting it to ten spans beyond the
        // range keeps the pixel number small enough for an int, while the line still leaves the
        // plot steeply.
        auto shownY = [&](double y) { return std::clamp(y, ymin - 10 * span, ymax + 10 * span); };

        // The legend goes into a corner of the plot that no curve crosses; with none free it
        // stands beside the plot, which gives up that width.
        c.SetFont(7, false);
        int widest = 0, count = 0;
        for (const TGraphSeries& s : series)
            if (!s.Name.empty())
                widest = std::max(widest, c.TextWidth(s.Name)), ++count;
        QRect legend;
        if (count > 0)
        {
            // A row takes 13 pixels, and 30 go to the line sample and the gaps. Two names of which
            // the wider has 50 pixels need 80 x 29. The drawing at the end relies on the same
            // numbers.
            const QSize size(30 + widest, 3 + 13 * count);
            const std::optional<QRect> corner =
                FreeLegendCorner(size, QRect(QPoint(L, T), QPoint(R, B)),
                                 XYChartPixels(series, [&](double x, double y)
                                               { return QPoint(pixelOfX(x), pixelOfY(shownY(y))); }));
            if (corner)
                legend = *corner;
            else
            {
                // Gives up the width of the legend and a gap, but leaves the plot at least 40
                // pixels wide.
                R = std::max(L + 40, R - size.width() - 6);
                legend = QRect(QPoint(R + 4, T), size);
            }
        }

        c.SetFont(8, false);
        // The y caption stands at the right end of the title line, so its width and a gap of 8
        // pixels are taken from the room of the title.
        const int yCaptionWidth = options.YCaption.empty() ? 0 : c.TextWidth(options.YCaption) + 8;
        const int titleRight = R - yCaptionWidth;
        const int titleLeft = TitleLeft(L, titleRight, FitFont(c, options.Title, titleRight - 6, 8, true));
        c.TextOut(titleLeft, 4, options.Title, platform::clBlack);
        texts.Add(c, options.Title, QRect(titleLeft, 4, titleRight - titleLeft, T - 4));
        // FitFont may have left a smaller bold font, in which the tick labels would be measured
        // and drawn.
        c.SetFont(8, false);

        // About one tick for 70 pixels of width, and 2 as the least number asked for; NiceStep
        // then rounds the step up.
        const double xstep = NiceStep(xmax - xmin, std::max(2, (R - L) / 70));
        // A tick's value only where it keeps clear of the one before: a narrow plot labels every
        // other tick rather than one value over another.
        int labelsEnd = std::numeric_limits<int>::min();
        for (const double t : TickValues(xmin, xmax, xstep))
        {
            const int px = pixelOfX(t);
            // The grid line is drawn before the label is judged, so a tick without a value still
            // has its line.
            c.SetPen(kGrid, 1);
            c.Line(px, T, px, B);
            const std::string label = FormatTick(t, xstep);
            const int labelLeft = px - c.TextWidth(label) / 2;
            if (labelLeft < labelsEnd + 3)
                continue;
            c.TextOut(labelLeft, H - 31, label, kGrey);
            // Moves on only when a label was written, so a skipped one takes no room from the
            // next.
            labelsEnd = labelLeft + c.TextWidth(label);
        }
        DrawYTicks(c, ymin, ymax, NiceStep(ymax - ymin, std::max(2, (B - T) / 40)), L, R, pixelOfY);

        // Frame leaves out its right and bottom edges; the + 1 puts the outline on R and B
        // themselves, where the largest x and the smallest y are drawn.
        c.Frame(L, T, R + 1, B + 1, kGrey);
        if (options.ZeroLine && ymin < 0 && 0 < ymax)
        {
            const int y0 = pixelOfY(0);
            c.SetPen(kGrey, 1);
            c.Line(L, y0, R, y0);
        }
        // Marks on the border or outside are left out, and so is NaN, for which both comparisons
        // are false.
        for (const double x : options.XMarks)
            if (xmin < x && x < xmax)
            {
                const int px = pixelOfX(x);
                c.SetPen(0xC0C0C0, 1, Qt::DotLine);
                c.Line(px, T, px, B);
            }
        const int xCaptionLeft = CentredLineLeft(L, R, W, FitFont(c, options.XCaption, W - 4, 8, false));
        c.TextOut(xCaptionLeft, H - 17, options.XCaption, platform::clBlack);
        texts.Add(c, options.XCaption, LineBoxFrom(xCaptionLeft, W, H - 17, 17));
        c.SetFont(8, false);
        c.TextOut(R - c.TextWidth(options.YCaption), 4, options.YCaption, kGrey);

        QPainter& p = c.Painter();
        // Values outside a fixed range, thick lines and markers near the edge would otherwise run
        // into the labels. The clip is lifted before the legend, which may stand outside the plot.
        p.setClipRect(QRect(L, T, R + 1 - L, B + 1 - T));
        for (const TGraphSeries& s : series)
        {
            const bool lines = s.Style != TSeriesStyle::ssPoints;
            const bool points = s.Style == TSeriesStyle::ssPoints || s.Style == TSeriesStyle::ssLinePoints;
            const int lineWidth = s.Style == TSeriesStyle::ssDash ? 1 : 2;
            const Qt::PenStyle penStyle = s.Style == TSeriesStyle::ssDash ? Qt::DashLine : Qt::SolidLine;
            bool pieceStarts = true;
            QPoint previous;
            for (size_t i = 0; i < std::min(s.X.size(), s.Y.size()); ++i)
            {
                if (!IsFiniteNumber(s.X[i]) || !IsFiniteNumber(s.Y[i]))
                {
                    // The next finite point starts a new piece, so the line has a gap here instead
                    // of bridging the missing value.
                    pieceStarts = true;
                    continue;
                }
                const double y = shownY(s.Y[i]);
                const QPoint here(pixelOfX(s.X[i]), pixelOfY(y));
                if (lines && !pieceStarts)
                {
                    // Set again for each segment, because the marker and the error bar of the
                    // point before changed the pen.
                    c.SetPen(s.Color, lineWidth, penStyle);
                    p.drawLine(previous, here);
                }
                pieceStarts = false;
                previous = here;
                if (points)
                {
                    // With the right and bottom edges exclusive this covers 7 x 7 pixels, 3 on
                    // each side of the point.
                    c.Ellipse(here.x() - 3, here.y() - 3, here.x() + 4, here.y() + 4, s.Color, true);
                    const double e = i < s.Err.size() ? s.Err[i] : 0.0;
                    if (IsFiniteNumber(e) && e > 0)
                    {
                        // The ends are limited like the values, so a huge error gives a bar that
                        // runs out of the plot and not an overflowing pixel number.
                        const int ylo = pixelOfY(shownY(y - e));
                        const int yhi = pixelOfY(shownY(y + e));
                        c.SetPen(s.Color, 1);
                        c.Line(here.x(), ylo, here.x(), yhi);
                        // The end point is left out by Line, so + 4 paints the cap from 3 pixels
                        // left of the point to 3 pixels right of it.
                        c.Line(here.x() - 3, ylo, here.x() + 4, ylo);
                        c.Line(here.x() - 3, yhi, here.x() + 4, yhi);
                    }
                }
            }
        }
        p.setClipping(false);

        if (count > 0)
        {
            c.SetFont(7, false);
            const int x0 = legend.left(), y0 = legend.top();
            // The white fill covers the grid under the legend; it has to come after the axes and
            // before the names.
            c.FillRect(x0, y0, x0 + legend.width(), y0 + legend.height(), platform::clWhite);
            c.Frame(x0, y0, x0 + legend.width(), y0 + legend.height(), 0xD0D0D0);
            int k = 0;
            for (const TGraphSeries& s : series)
            {
                if (s.Name.empty())
                    continue;
                // k counts the named series only, so a series without a name leaves no empty row
                // and the rows match the height computed above.
                const int y = y0 + 2 + 13 * k++;
                c.SetPen(s.Color, 2);
                c.Line(x0 + 4, y + 6, x0 + 20, y + 6);
                c.TextOut(x0 + 24, y, s.Name, s.Color);
            }
        }
    }
    PresentChart(target, b, false);
    texts.KeepOn(target);
}

namespace
{

// The value written for a bar beyond the chart's range (a removed term far larger than the kept
// ones, which alone set the range): its length no longer tells its value.
struct TValueLabel
{
    std::string Text;
    QRect Box; // where it is written, inside the plot next to the frame its bar points to
};

// One decimal below 10 and none from there on: 3.14 gives 3.1, and 123.4 gives 123. A text longer
// than the buffer is cut at 31 characters.
std::string BarValueText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, std::abs(value) < 10 ? "%.1f" : "%.0f", value);
    return text;
}

// The labels of the bars beyond the range (`beyond`: the value, NaN for a bar within it), left to
// right at the edge each bar points to, in the first of two rows where a label clears the one
// before it and still starts at or left of its bar; a label that clears none goes in the first row.
std::vector<TValueLabel> PlaceValueLabels(TCanvas& c, const TDoubleVector& beyond, const std::vector<int>& centres,
                                          int L, int R, int T, int B)
{
    // The labels are measured in the 7 pt font in which DrawZernikeBars later writes them; the
    // canvas is put back to 8 pt at the end.
    c.SetFont(7, false);
    const int th = c.Painter().fontMetrics().height();
    std::vector<TValueLabel> labels(beyond.size());
    // Holds the right end of the last label in each row, so a new one is compared only with its
    // neighbour in the same row at the same edge.
    int rowEnd[2][2] = {{L, L}, {L, L}}; // [edge: top, bottom][row]
    for (size_t i = 0; i < beyond.size(); ++i)
    {
        // The entry stays empty with a null box, which tells the caller that this bar has no
        // label. The result thus keeps the index of the bars.
        if (std::isnan(beyond[i]))
            continue;
        const std::string text = BarValueText(beyond[i]);
        const int tw = c.TextWidth(text), cx = centres[i];
        const int edge = beyond[i] > 0 ? 0 : 1;
        int row = 0, x = 0;
        for (; row < 2; ++row)
        {
            // For a bar at 100 and a label 30 wide, a row used up to 90 gives max(85, 93) = 93,
            // which is not right of the bar, so the label stays there. Were the row used up to
            // 110, x would be 113 and the second row would be tried.
            x = std::max(cx - tw / 2, rowEnd[edge][row] + 3);
            if (x <= cx && x + tw <= R - 1)
                break;
        }
        if (row == 2)
            row = 0, x = std::clamp(cx - tw / 2, L + 1, std::max(L + 1, R - 1 - tw));
        x = std::min(x, std::max(L + 1, R - 1 - tw));
        rowEnd[edge][row] = x + tw;
        // Row 0 lies next to the frame at both edges; the second row goes down from the top edge
        // and up from the bottom one.
        const int top = edge == 0 ? T + 2 + row * th : B - 1 - (row + 1) * th;
        labels[i] = {text, QRect(x, top, tw, th)};
    }
    c.SetFont(8, false);
    return labels;
}

} // namespace

// The arrays coeffs, errors and removed are indexed by the ANSI term number in both modes. The
// fringe flag changes only which terms appear, their order and their labels.
void DrawZernikeBars(TImage* target, const TDoubleVector& coeffs, const TDoubleVector& errors,
                     const std::vector<bool>& removed, int32_t firstTerm, bool fringe, const std::string& title,
                     const std::string& yCaption)
{
    const int32_t count = int32_t(coeffs.size());
    // Fewer than two terms from firstTerm on count as no data.
    if (firstTerm + 1 >= count)
    {
        NoDataPicture(target, title);
        return;
    }
    struct TBar
    {
        int32_t J;
        std::string Label;
        int32_t M;
    };
    std::vector<TBar> bars;
    // In ANSI order the label is n,m: index 4 has n = 2 and m = 0 and is written as 2,0.
    if (!fringe)
        for (int32_t j = std::max(firstTerm, 0); j < count; ++j)
        {
            int32_t n, m;
            AnsiZernikeNM(j, n, m);
            bars.push_back({j, std::to_string(n) + "," + std::to_string(m), m});
        }
    else
        for (int32_t k = 1; k <= 37; ++k)
        {
            int32_t n, m;
            if (!FringeZernikeNM(k, n, m))
                continue;
            const int32_t j = AnsiZernikeIndex(n, m);
            if (firstTerm <= j && j < count)
                bars.push_back({j, std::to_string(k), m});
        }
    QImage b = NewChartBitmap(target);
    if (bars.empty())
    {
        PresentChart(target, b, false);
        return;
    }
    // An errors array that is shorter than the coefficients, or a NaN in it, means no error bar.
    // An infinite error passes through here and is stopped by the finite tests where it is used.
    auto errorOf = [&](int32_t j)
    { return j < int32_t(errors.size()) && !std::isnan(errors[size_t(j)]) ? errors[size_t(j)] : 0.0; };
    auto isRemoved = [&](int32_t j) { return j < int32_t(removed.size()) && removed[size_t(j)]; };

    // Starting at 0 keeps the zero line inside the range, also when all values have the same sign.
    // Removed terms are left out so that a large one does not flatten the rest.
    double ymin = 0, ymax = 0;
    for (const TBar& bar : bars)
        if (!isRemoved(bar.J))
        {
            const double c = coeffs[size_t(bar.J)], e = errorOf(bar.J);
            // A non-finite value cannot be drawn; it must not take the scale with it.
            if (!IsFiniteNumber(c) || !IsFiniteNumber(e))
                continue;
            ymin = std::min({ymin, c - e, c + e});
            ymax = std::max({ymax, c - e, c + e});
        }
    // All values at zero give -0.5 to 0.5, and with the margin of 8 % -0.58 to 0.58, so the scale
    // never divides by zero.
    if (ymax - ymin < 1e-6)
        ymin -= 0.5, ymax += 0.5;
    const double margin = 0.08 * (ymax - ymin);
    ymin -= margin, ymax += margin;

    const int W = b.width(), H = b.height();
    TChartTexts texts;
    {
        TCanvas c(b);
        const int L = c.TextWidth("-0000.0") + 12, R = W - 8, T = 22, B = H - 32;
        auto pixelOf = [&](double v) { return B - int(Round((v - ymin) / (ymax - ymin) * (B - T))); };
        const int yCaptionWidth = yCaption.empty() ? 0 : c.TextWidth(yCaption) + 8;
        const int titleRight = R - yCaptionWidth;
        const int titleLeft = TitleLeft(L, titleRight, FitFont(c, title, titleRight - 6, 8, true));
        c.TextOut(titleLeft, 4, title, platform::clBlack);
        texts.Add(c, title, QRect(titleLeft, 4, titleRight - titleLeft, T - 4));
        c.SetFont(8, false);
        DrawYTicks(c, ymin, ymax, NiceStep(ymax - ymin, std::max(2, (B - T) / 40)), L, R, pixelOf);
        c.Frame(L, T, R + 1, B + 1, kGrey);
        const int y0 = pixelOf(0);
        c.SetPen(kGrey, 1);
        c.Line(L, y0, R, y0);

        const int n = int(bars.size());
        const double slot = double(R - L) / n;
        QPainter& p = c.Painter();
        std::vector<int> centres;
        TDoubleVector beyond;
        for (int i = 0; i < n; ++i)
        {
            // The middle of the slot: with L = 60, R = 460 and 8 bars, the first centre is 60 + 25
            // = 85. The arithmetic is in single precision, which can decide the rounding of a half
            // pixel.
            centres.push_back(L + int(Round(float((float(i) + 0.5f) * float(R - L) / float(n)))));
            const double value = coeffs[size_t(bars[size_t(i)].J)];
            // A value that is not finite counts as in range so that it gets no label; the drawing
            // loop below skips it.
            const bool inRange = !IsFiniteNumber(value) || (ymin <= value && value <= ymax);
            beyond.push_back(inRange ? std::numeric_limits<double>::quiet_NaN() : value);
        }
        // Has to come before the bars, since a bar with a label ends at the label's box.
        const std::vector<TValueLabel> labels = PlaceValueLabels(c, beyond, centres, L, R, T, B);
        p.setClipRect(QRect(L, T, R + 1 - L, B + 1 - T));
        for (int i = 0; i < n; ++i)
        {
            const TBar& bar = bars[size_t(i)];
            const int cx = centres[size_t(i)];
            // A bar takes 70 % of its slot, but at least 2 pixels: a slot of 50 gives 35, and
            // around a centre of 85 the bar covers x = 68 to 102.
            const int bw = std::max(2, int(Round(slot * 0.7)));
            const int x1 = cx - bw / 2, x2 = x1 + bw;
            const double value = coeffs[size_t(bar.J)];
            if (!IsFiniteNumber(value))
                continue;
            const double cv = std::clamp(value, ymin, ymax);
            const bool gone = isRemoved(bar.J);
            const TColor color = gone ? 0xC8C8C8 : cv < 0 ? 0x3060D0 : 0xD08030;
            int yc = pixelOf(cv);
            // A bar beyond the range ends short of the frame, below (or above) its value.
            if (const QRect& box = labels[size_t(i)].Box; !box.isNull())
                yc = value > 0 ? std::min(y0, box.bottom() + 3) : std::max(y0, box.top() - 2);
            // The + 1 includes the lower of the two rows, so the bar touches the zero line. A bar
            // with no height is not drawn.
            if (yc != y0)
                c.FillRect(x1, std::min(yc, y0), x2, std::max(yc, y0) + 1, color);
            const double e = errorOf(bar.J);
            if (e > 0 && !gone && IsFiniteNumber(e))
            {
                c.SetPen(platform::clBlack, 1);
                // Drawn upwards, and Line leaves out its end point; the - 1 makes the pixel of the
                // upper error limit the last one painted.
                c.Line(cx, pixelOf(cv - e), cx, pixelOf(cv + e) - 1);
            }
        }
        // Written after all the bars, so that a neighbouring bar does not cover a label.
        c.SetFont(7, false);
        for (const TValueLabel& label : labels)
            if (!label.Box.isNull())
            {
                c.TextOut(label.Box.left(), label.Box.top(), label.Text, kGrey);
                texts.Add(c, label.Text, label.Box);
            }
        p.setClipping(false);
        for (int i = 0; i < n; ++i)
        {
            const TBar& bar = bars[size_t(i)];
            const int tw = c.TextWidth(bar.Label);
            // Where the slots are too narrow, a label is dropped, except for the rotationally
            // symmetric terms with m = 0, which keep theirs as points of orientation along the
            // axis.
            if (bar.M == 0 || tw + 2 <= slot)
                c.TextOut(centres[size_t(i)] - tw / 2, B + 3, bar.Label, kGrey);
        }
        c.SetFont(8, false);
        const std::string caption = fringe ? "Fringe (Wyant) index; grey = removed"
                                           : "Zernike mode n,m (ANSI order, as Roddier; grey = removed)";
        const int captionLeft = CentredLineLeft(L, R, W, FitFont(c, caption, W - 4, 8, false));
        c.TextOut(captionLeft, B + 16, caption, platform::clBlack);
        texts.Add(c, caption, LineBoxFrom(captionLeft, W, B + 16, H - B - 16));
        c.SetFont(8, false);
        c.TextOut(R - c.TextWidth(yCaption), 4, yCaption, kGrey);
    }
    PresentChart(target, b, false);
    texts.KeepOn(target);
}

// Maps 0..1 to a colour. The grey scale needs no limits of its own, since ToByte handles values
// outside the range and NaN; the other palettes limit v first and treat NaN as 0.
TColor PaletteColor(TMapPalette palette, double v)
{
    auto channel = [](double f) { return ToByte(255 * f); };
    auto rgb = [&](double r, double g, double b) { return platform::RGBToColor(channel(r), channel(g), channel(b)); };
    if (palette == TMapPalette::mpGray)
    {
        const uint8_t g = ToByte(255 * v);
        return platform::RGBToColor(g, g, g);
    }
    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    // Runs from blue through cyan at 0.25, green at 0.5 and yellow at 0.75 to red. At 0.6 red is 4
    // * 0.1 = 0.4, which gives (102, 255, 0).
    if (palette == TMapPalette::mpJet)
    {
        if (v < 0.25)
            return rgb(0, 4 * v, 1);
        if (v < 0.5)
            return rgb(0, 1, 1 - 4 * (v - 0.25));
        if (v < 0.75)
            return rgb(4 * (v - 0.5), 1, 0);
        return rgb(1, 1 - 4 * (v - 0.75), 0);
    }
    // The last palette goes from dark blue to white at 0.5 and on to dark red. Both halves meet in
    // white, so with a symmetric range a value of zero is white.
    if (v < 0.5)
    {
        const double t = 2 * v;
        return rgb(0.13 + 0.87 * t, 0.25 + 0.75 * t, 0.6 + 0.4 * t);
    }
    const double a = 2 * (v - 0.5);
    return rgb(1 - 0.35 * a, 1 - 0.9 * a, 1 - 0.88 * a);
}

// Adds decimals until neighbouring labels differ. For 0.01 to 0.05, one decimal writes the middle
// and the lowest value alike, so two are used: 0.05, 0.03 and 0.01. If six decimals do not
// separate them, the labels stay equal.
std::vector<std::string> MapScaleLabels(double lo, double hi)
{
    std::vector<std::string> labels;
    for (int32_t decimals = 1; decimals <= 6; ++decimals)
    {
        labels = {FloatToFixedStr(hi, decimals), FloatToFixedStr((lo + hi) / 2, decimals),
                  FloatToFixedStr(lo, decimals)};
        if (labels[0] != labels[1] && labels[1] != labels[2])
            break;
    }
    return labels;
}

void DrawMapWithScale(TImage* target, const TDoubleImage& map, const TByteMask& mask, const std::string& title,
                      TMapPalette palette, const std::string& unitCaption, bool symmetric)
{
    QImage b = NewChartBitmap(target);
    const int rows = map.Height(), cols = map.Width();
    // An empty map or a mask of another size gives a blank picture; the loops below index the mask
    // with the map's rows and columns.
    if (rows == 0 || cols == 0 || mask.Height() != rows || mask.Width() != cols)
    {
        PresentChart(target, b, false);
        return;
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (mask[r][c] != 0 && IsFiniteNumber(map[r][c]))
            {
                lo = std::min(lo, map[r][c]);
                hi = std::max(hi, map[r][c]);
            }
    // Still at the starting infinities when no finite value lies under the mask; the scale then
    // shows -1 to 1 beside a white map.
    if (lo > hi)
        lo = -1, hi = 1;
    if (symmetric)
    {
        // The larger magnitude is used on both sides, -20 to 50 becoming -50 to 50, so zero falls
        // on the middle of the palette.
        const double m = std::max(std::abs(lo), std::abs(hi));
        lo = -m, hi = m;
    }
    if (hi - lo < 1e-9)
        lo -= 1, hi += 1;

    const int W = b.width(), H = b.height();
    // Keeps the proportions of the map and reserves 42 pixels in height for the title and the
    // lines below, and 76 in width for the colour bar and its labels.
    const double scale = std::max(std::min(double(H - 42) / rows, double(W - 76) / cols), 0.001);
    const int w = std::max(10, int(Round(cols * scale))), h = std::max(10, int(Round(rows * scale)));
    std::vector<int> cellCol(static_cast<size_t>(w)), cellRow(static_cast<size_t>(h));
    // A table of the source column for each picture column, so that no division is needed per
    // pixel. For 100 columns on 250 pixels, x = 249 gives 99. The product is formed in 64 bits so
    // that it cannot overflow an int.
    for (int x = 0; x < w; ++x)
        cellCol[size_t(x)] = std::min(int(int64_t(x) * cols / w), cols - 1);
    for (int y = 0; y < h; ++y)
        cellRow[size_t(y)] = std::min(int(int64_t(y) * rows / h), rows - 1);
    const double span = hi - lo;
    const QImage picture = PixelPicture(w, h,
                                        [&](int x, int y)
                                        {
                                            const int r = cellRow[size_t(y)], c = cellCol[size_t(x)];
                                            const double v = map[r][c];
                                            if (mask[r][c] == 0 || !IsFiniteNumber(v))
                                                return platform::clWhite;
                                            return PaletteColor(palette, (v - lo) / span);
                                        });
    TChartTexts texts;
    {
        TCanvas c(b);
        c.Painter().drawImage(6, 22, picture);
        // Painted row by row with the highest value on top: the first row gets 1 and the last one
        // 0.
        for (int i = 0; i < h; ++i)
            c.FillRect(w + 14, 22 + i, w + 26, 23 + i, PaletteColor(palette, 1 - double(i) / std::max(1, h - 1)));
        c.SetFont(7, false);
        const std::vector<std::string> labels = MapScaleLabels(lo, hi);
        // The bar's labels one line apart at least: a short bar moves the lowest ones down and
        // leaves out the middle one where it has no line of its own.
        const int x = w + 29, room = W - x - 2, line = LineHeight(c);
        // For h = 200 and a line of 11 pixels the labels lie at 20, 116 and 210 and the unit at
        // 224. For h = 10 the lowest moves to 31 and the unit to 42, and the middle one, at 21, is
        // left out.
        const int top = 20, bottom = std::max(h + 10, top + line), unit = std::max(h + 24, bottom + line);
        const int middle = h / 2 + 16;
        const bool withMiddle = middle >= top + line && middle + line <= bottom;
        c.TextOut(x, top, labels[0], platform::clBlack);
        // The recorded room ends where the next label starts, so labels that come too close show
        // up as cut.
        texts.Add(c, labels[0], QRect(x, top, room, (withMiddle ? middle : bottom) - top));
        if (withMiddle)
        {
            c.TextOut(x, middle, labels[1], platform::clBlack);
            texts.Add(c, labels[1], QRect(x, middle, room, bottom - middle));
        }
        c.TextOut(x, bottom, labels[2], platform::clBlack);
        texts.Add(c, labels[2], QRect(x, bottom, room, unit - bottom));
        c.TextOut(x, unit, unitCaption, platform::clBlack);
        texts.Add(c, unitCaption, QRect(x, unit, room, H - unit));
        DrawPictureTitle(c, texts, title, W);
        // A symmetric scale does not show the range of the data, so the PV value, taken from hi -
        // lo, is written only for the others.
        if (!symmetric)
        {
            // Beside the unit caption, or below it where a small map leaves no room there.
            const std::string pv = "PV " + FloatToFixedStr(hi - lo, 1) + " " + unitCaption;
            QRect box(6, h + 24, x - 6 - 4, H - h - 24);
            if (FitFont(c, pv, box.width(), 8, false) > box.width())
            {
                box = QRect(6, unit + line, W - 8, H - unit - line);
                // Called for the font it sets; the width it returns is not needed any more.
                FitFont(c, pv, box.width(), 8, false);
            }
            c.TextOut(box.left(), box.top(), pv, platform::clBlack);
            texts.Add(c, pv, box);
        }
    }
    PresentChart(target, b, false);
    texts.KeepOn(target);
}

void DrawPsfImage(TImage* target, const TDoubleImage& psf, const std::string& title)
{
    QImage b = NewChartBitmap(target);
    const int W = b.width(), H = b.height();
    const int n = psf.Height();
    TCanvas c(b);
    if (n > 0)
    {
        const int cols = psf.Width();
        double peak = 0;
        for (const double v : psf.Values())
            if (v > peak) // NaN never wins
                peak = v;
        // An image without a positive value, or with an infinite one, is divided by 1 instead.
        if (peak <= 0 || !IsFiniteNumber(peak))
            peak = 1;
        const int s = std::max(20, std::min(W - 12, H - 26));
        std::vector<int> cell(static_cast<size_t>(s));
        // One table made from the number of rows serves both directions, since the picture is
        // square.
        for (int x = 0; x < s; ++x)
            cell[size_t(x)] = std::min(int(int64_t(x) * n / s), n - 1);
        const QImage picture = PixelPicture(s, s,
                                            [&](int x, int y)
                                            {
                                                // A PSF that is not square is read within its own columns.
                                                const int col = std::min(cell[size_t(x)], cols - 1);
                                                // With 0.0 as the first argument std::max answers 0
                                                // for NaN as well, because the comparison is false;
                                                // with the arguments swapped NaN would pass through.
                                                const double v = std::max(0.0, psf[cell[size_t(y)]][col]);
                                                // The square root lifts the faint parts: a value of
                                                // 4 % of the peak gets 0.2 * 255 = 51 instead of 10.
                                                const uint8_t g = ToByte(std::sqrt(v / peak) * 255);
                                                return platform::RGBToColor(g, g, uint8_t(std::min(255, g + 20)));
                                            });
        c.Painter().drawImage(6, 22, picture);
    }
    TChartTexts texts;
    DrawPictureTitle(c, texts, title, W);
    // This canvas is not in a block of its own, so the painter is ended by hand before the bitmap
    // is passed on.
    c.Painter().end();
    PresentChart(target, b, false);
    texts.KeepOn(target);
}

// Positions and radii are in image pixels, with whole numbers at pixel centres; DrawImageMatrix
// converts them to the screen.
void AddOverlayCircle(TGrayOverlay& o, TColor color, double x, double y, double r)
{
    o.Circles.push_back({x, y, r, color});
}

void AddOverlayMark(TGrayOverlay& o, TColor color, double x, double y)
{
    o.Marks.push_back({x, y, color});
}

// Chooses the step so that about 100 000 samples are read. For 4000 x 3000 pixels it is the root
// of 120, rounded to 11, which gives 364 x 273 samples. The product is formed in floating point
// because it could overflow 32 bits.
int32_t ImageStatisticsStep(int32_t cols, int32_t rows)
{
    const float s = std::sqrt(float(cols) * float(rows) / 100000.0f);
    return std::max<int32_t>(1, int32_t(Round(s)));
}

int32_t ImageReductionBox(double scale)
{
    if (!(scale > 0))
        return 1;
    return int32_t(std::clamp(std::trunc(1 / scale), 1.0, 8.0));
}

// Repeats the placement of the unzoomed picture in DrawImageMatrix, with the same minimum size and
// margins. The two must be changed together, or positions computed from this result no longer
// match the drawn image.
void ImageMatrixLayout(const TImage* target, int32_t cols, int32_t rows, double& scale, double& x0, double& y0)
{
    const int W = std::max(40, target ? target->width() : 0);
    const int H = std::max(40, target ? target->height() : 0);
    y0 = 20;
    if (cols <= 0 || rows <= 0)
    {
        scale = 1;
        x0 = 0;
        return;
    }
    scale = std::min(double(W - 4) / cols, double(H - 22) / rows);
    x0 = (W - std::max<int64_t>(1, Round(cols * scale))) / 2;
}

namespace
{

struct TPlaneLimits
{
    // These defaults remain when there is no finite sample, so the later division by Hi - Lo is
    // defined.
    double Lo = 0, Hi = 1;
    TOrvoStf Stf;
};

// Limits from the sorted finite samples: the automatic stretch or two percentiles.
TPlaneLimits LimitsOf(std::vector<double>& samples, bool autoStretch, double loPct, double hiPct)
{
    TPlaneLimits l;
    if (samples.empty())
        return l;
    // Finite samples only: any ascending sort gives the numeric unit's order; the library's is
    // three times quicker on the 100 000 samples of every redraw.
    std::sort(samples.begin(), samples.end());
    const int64_t c = int64_t(samples.size());
    if (autoStretch)
    {
        // The stretch works on values scaled to 0..1 between the extremes; DrawImageMatrix scales
        // a pixel with the same Lo and Hi before it applies Stf.
        l.Lo = samples.front();
        l.Hi = samples.back();
        if (l.Hi <= l.Lo)
            l.Hi = l.Lo + 1;
        l.Stf = AutoStretchSamples(samples, l.Lo, l.Hi, 0.25, -2.8);
    }
    else
    {
        auto at = [&](double pct)
        {
            // Among 1001 samples, 99 % is index 990. The index is limited as a double first, so
            // that a wild percentage can be rounded, and then to the valid positions.
            const double index = std::isfinite(pct) ? pct / 100 * double(c - 1) : 0.0;
            return samples[size_t(std::clamp<int64_t>(Round(std::clamp(index, -1.0, double(c))), 0, c - 1))];
        };
        l.Lo = at(loPct);
        l.Hi = at(hiPct);
        // Equal limits would make the scaling divide by zero; limits in the wrong order are mended
        // in the same way.
        if (l.Hi <= l.Lo)
            l.Hi = l.Lo + 1;
    }
    return l;
}

} // namespace

// Places the picture, finds the limits per plane, paints the pixels straight into the bitmap and
// then draws overlay and title with a canvas. All planes must have the size of the first one;
// otherwise only the title is shown.
void DrawImageMatrix(TImage* target, const std::vector<const TDoubleImage*>& planes, const std::string& title,
                     const TGrayOverlay& overlay, bool logScale, double loPct, double hiPct, double zoom,
                     double centerX, double centerY, bool autoStretch, bool linked)
{
    QImage b = NewChartBitmap(target);
    const int W = b.width(), H = b.height();
    const int np = int(planes.size());
    const int cols = np > 0 ? planes[0]->Width() : 0, rows = np > 0 ? planes[0]->Height() : 0;
    bool sizesAgree = true;
    for (const TDoubleImage* p : planes)
        sizesAgree = sizesAgree && p->Width() == cols && p->Height() == rows;
    if (cols == 0 || rows == 0 || !sizesAgree)
    {
        {
            TCanvas c(b);
            c.TextOut(8, 8, title, kGrey);
        }
        PresentChart(target, b, false);
        return;
    }
    // Applied both to the statistics and to the drawn pixels, so the limits are in the same units
    // as the values compared with them.
    auto sample = [logScale](double v) { return logScale ? std::log1p(std::max(0.0, v)) : v; };

    double scale = std::min(double(H - 22) / rows, double(W - 4) / cols);
    const int dw = int(std::max<int64_t>(1, Round(cols * scale))), dh = int(std::max<int64_t>(1, Round(rows * scale)));
    const int x0 = (W - dw) / 2;
    double ox = x0, oy = 20;
    const bool zoomed = zoom > 1.0001;
    if (zoomed)
    {
        // centerX and centerY are a point of the unzoomed picture that moves to the middle of the
        // control. With W = 400, x0 = 50, centerX = 150 and zoom 2, ox is 200 - 200 = 0, and the
        // point, 100 pixels from the left edge before, is now 200 pixels from it.
        ox = W / 2.0 + (x0 - centerX) * zoom;
        oy = H / 2.0 + (20 - centerY) * zoom;
        scale *= zoom;
    }
    // Pixel bounds within 0..limit; a centre or zoom that is not finite gives an empty area
    // rather than an undefined conversion.
    const auto pixel = [](double v, int limit)
    { return std::isfinite(v) ? int(std::clamp(v, 0.0, double(limit))) : 0; };
    const int px0 = pixel(std::floor(ox), W), py0 = pixel(std::floor(oy), H);
    int px1 = px0 + dw, py1 = py0 + dh;
    if (zoomed)
    {
        px1 = pixel(std::ceil(ox + cols * scale), W);
        py1 = pixel(std::ceil(oy + rows * scale), H);
    }

    // Statistics on every s-th row and column; non-finite samples stay out of them.
    const int s = ImageStatisticsStep(cols, rows);
    std::vector<TPlaneLimits> limits(static_cast<size_t>(np));
    std::vector<double> samples;
    for (int p = 0; p < np; ++p)
    {
        // Linked planes gather their samples in one vector and share one pair of limits, found
        // after the last plane, so the balance between the colours stays as it is in the data.
        // Otherwise each plane starts afresh and gets its own limits.
        if (!(linked && np > 1))
            samples.clear();
        for (int r = 0; r < rows; r += s)
            for (int c = 0; c < cols; c += s)
            {
                const double v = sample((*planes[size_t(p)])[r][c]);
                if (std::isfinite(v))
                    samples.push_back(v);
            }
        if (linked && np > 1)
        {
            if (p == np - 1)
            {
                const TPlaneLimits shared = LimitsOf(samples, autoStretch, loPct, hiPct);
                std::fill(limits.begin(), limits.end(), shared);
            }
        }
        else
            limits[size_t(p)] = LimitsOf(samples, autoStretch, loPct, hiPct);
    }

    // From a scale of one half downwards several image pixels fall on one screen pixel; averaging
    // a box of them keeps small details from dropping out between the sampled ones.
    const int k = ImageReductionBox(scale);
    const int outW = std::max(1, px1 - px0), outH = std::max(1, py1 - py0);
    std::vector<int> colOf(static_cast<size_t>(outW)), rowOf(static_cast<size_t>(outH));
    // The way back from the screen to the image: with ox = 0 and a scale of 0.5, screen column 10
    // reads from image column 20. The clamp holds the border pixels inside the image.
    for (int i = 0; i < outW; ++i)
        colOf[size_t(i)] = std::clamp(int(std::floor((px0 + i - ox) / scale)), 0, cols - 1);
    for (int j = 0; j < outH; ++j)
        rowOf[size_t(j)] = std::clamp(int(std::floor((py0 + j - oy) / scale)), 0, rows - 1);

    // The area is assembled straight in the chart bitmap at (px0, py0), the part inside it only
    // (a separate picture drawn there would give the same pixels at twice the memory traffic).
    const int shownPlanes = np >= 3 ? 3 : 1;
    // Limits the area to the bitmap, since the scan lines are written without any check. The sizes
    // above are at least 1 even for an empty area; here it becomes 0 and the loops do nothing.
    const int drawW = px0 < px1 ? std::min(outW, W - px0) : 0, drawH = std::min(outH, H - py0);
    for (int j = 0; j < drawH; ++j)
    {
        auto* line = reinterpret_cast<QRgb*>(b.scanLine(py0 + j)) + px0;
        // At the right and lower edges the box is cut to the image, and the mean below divides by
        // the pixels really summed.
        const int r0 = rowOf[size_t(j)], r1 = std::min(rows, r0 + k);
        for (int i = 0; i < drawW; ++i)
        {
            const int c0 = colOf[size_t(i)], c1 = std::min(cols, c0 + k);
            uint8_t bytes[3] = {0, 0, 0};
            for (int p = 0; p < shownPlanes; ++p)
            {
                const TDoubleImage& plane = *planes[size_t(p)];
                double a;
                if (k == 1)
                    a = sample(plane[r0][c0]); // zoomed and enlarged pictures: one pixel each
                else
                {
                    double sum = 0;
                    for (int r = r0; r < r1; ++r)
                    {
                        const double* row = plane[r];
                        for (int c = c0; c < c1; ++c)
                            sum += sample(row[c]);
                    }
                    a = sum / double((r1 - r0) * (c1 - c0));
                }
                const TPlaneLimits& l = limits[size_t(p)];
                if (autoStretch)
                    bytes[p] = ToByte(255 * StfApply(l.Stf, (a - l.Lo) / (l.Hi - l.Lo)));
                else
                    bytes[p] = ToByte((a - l.Lo) * 255 / (l.Hi - l.Lo));
            }
            // Three or more planes give red, green and blue from the first three; with fewer, the
            // first plane is shown in grey.
            line[i] = shownPlanes == 3 ? qRgb(bytes[0], bytes[1], bytes[2]) : qRgb(bytes[0], bytes[0], bytes[0]);
        }
    }

    {
        // The canvas is opened only after the pixels are written, so the overlay and the title lie
        // on top of the image.
        TCanvas c(b);
        // The half puts a whole-number position in the middle of its enlarged pixel: with ox = 0
        // and a scale of 4, column 10 is drawn at 42.
        auto screenX = [&](double v) { return int(Round(ox + (v + 0.5) * scale)); };
        auto screenY = [&](double v) { return int(Round(oy + (v + 0.5) * scale)); };
        for (const TOverlayCircle& circle : overlay.Circles)
        {
            if (!IsFiniteNumber(circle.X) || !IsFiniteNumber(circle.Y) || !IsFiniteNumber(circle.R))
                continue;
            c.Ellipse(screenX(circle.X - circle.R), screenY(circle.Y - circle.R), screenX(circle.X + circle.R),
                      screenY(circle.Y + circle.R), circle.Color, false);
        }
        for (const TOverlayMark& mark : overlay.Marks)
        {
            if (!IsFiniteNumber(mark.X) || !IsFiniteNumber(mark.Y))
                continue;
            const int sx = screenX(mark.X), sy = screenY(mark.Y);
            c.SetPen(mark.Color, 1);
            // The end point is left out, so the cross has arms of 5 pixels on all four sides.
            c.Line(sx - 5, sy, sx + 6, sy);
            c.Line(sx, sy - 5, sx, sy + 6);
        }
        std::string text = title;
        if (zoomed)
        {
            // The scale already includes the zoom here, so it is the size of one image pixel on
            // the screen.
            text += "  [zoom " + platform::FormatUserFixed(zoom, 1).toStdString() +
                    "x, 1 camera px = " + platform::FormatUserFixed(scale, 1).toStdString() + " screen px]";
            // A zoomed image can reach up into the title line; the white strip keeps the text
            // readable.
            c.FillRect(0, 0, c.TextWidth(text) + 8, 18, platform::clWhite);
        }
        c.TextOut(4, 3, text, platform::clBlack);
    }
    PresentChart(target, b, zoomed);
}

void DrawGrayOverlay(TImage* target, const TDoubleImage& plane, const std::string& title, const TGrayOverlay& overlay,
                     bool logScale, bool autoStretch, double loPct, double hiPct, double zoom, double centerX,
                     double centerY)
{
    // With a single plane, linked or not makes no difference to the limits.
    DrawImageMatrix(target, {&plane}, title, overlay, logScale, loPct, hiPct, zoom, centerX, centerY, autoStretch,
                    true);
}

void DrawRgbImage(TImage* target, const TDoubleImage& r, const TDoubleImage& g, const TDoubleImage& b,
                  const std::string& title, const TGrayOverlay& overlay, bool autoStretch, bool linked, double loPct,
                  double hiPct, double zoom, double centerX, double centerY)
{
    // Colour needs green and blue planes of the same size as red; otherwise the red plane alone is
    // shown in grey.
    const bool colour = !g.Empty() && !b.Empty() && g.Width() == r.Width() && g.Height() == r.Height() &&
                        b.Width() == r.Width() && b.Height() == r.Height();
    if (colour)
        DrawImageMatrix(target, {&r, &g, &b}, title, overlay, false, loPct, hiPct, zoom, centerX, centerY, autoStretch,
                        linked);
    else
        DrawImageMatrix(target, {&r}, title, overlay, false, loPct, hiPct, zoom, centerX, centerY, autoStretch, true);
}

} // namespace framework
