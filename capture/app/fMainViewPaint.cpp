// TfrmMain: the painters of the histogram strip and the preview. The histogram shows the counts on
// a log scale with the channel curves, the transfer curve, the stretch markers and a statistics
// line; the preview draws the rendered bitmap at its zoom and the overlays over it: reticle,
// collimation marks, polar-alignment arrow, annotation labels, target outline, focus assistant
// and the ROI rubber band. Every colour passes through the night mapping.

#include "capture/app/core/uHistogramColumns.h"
#include "capture/app/fMain.h"
#include "capture/app/fMainView.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/DrawnTexts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture
{

namespace
{

// The painters' own colours go through here so that night mode can replace them. A plain QColor
// would stay bright at night.
QColor NC(int r, int g, int b)
{
    return platform::ColorToQColor(NightColor(platform::RGBToColor(uint8_t(r), uint8_t(g), uint8_t(b))));
}

QFont SizedFont(const QPainter& p, int points, bool bold = false)
{
    QFont f = p.font();
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

// Rounds to the nearest whole pixel, with halves going to the even number in the default rounding
// mode (2.5 to 2, 3.5 to 4). NaN and infinity give 0, and the clamp keeps huge coordinates at high
// zoom within the range of int.
int Rnd(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::nearbyint(std::clamp(v, -1e8, 1e8)));
}

// Text with its top-left corner at (x, y).
void TextAt(QPainter& p, int x, int y, const QString& text)
{
    // The rectangle only anchors the text. With TextDontClip a longer one isn't cut at its edge.
    p.drawText(QRect(x, y, 4000, 400), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// ---- Histogram ----

void TfrmMain::HistPaintTo(QPaintDevice& device)
{
    QPainter p(&device);
    const int W = device.width(), H = device.height();
    // The whole strip is filled before any early return, because Qt doesn't clear this box and old
    // pixels would remain.
    p.fillRect(0, 0, W, H, NC(32, 32, 32));
    if (!View || !View->FrameShown || View->Histogram.Count <= 0 || W < 10 || H < 2)
        return;
    TViewState& v = *View;
    const THistogram& h = v.Histogram;
    const int32_t full = h.MaxADU;
    int32_t range = HistogramDisplayRange(h.Full, h.Count, full, chkHistZoom->Checked());
    // During a drag the range stays as it was at the start. If it followed the data, the scale
    // would change under the mouse and the marker would jump away from it. Outside a drag the new
    // range is stored, and HistMarkerColumn reads it further down.
    if (v.DragMode != 0 && v.HistRange > 0)
        range = v.HistRange;
    else
        v.HistRange = range;
    // The curves of the last paint go first. Only the unfilled channel curves are stored again, so
    // a mono frame leaves all three empty.
    for (auto& c : v.CurveY)
        c.clear();
    // The statistics line wraps at the box's width in a narrow panel; the columns and curves then
    // start below its lines instead of under the cut-off end of one.
    p.setFont(SizedFont(p, 8));
    // "(axis 0–N)" stays on one line: no break after its dash nor before its range.
    const QString stats = Q(HistogramStatsText(h, h.Channels == 3 ? v.EditedChannel : 0, range))
                              .replace(QStringLiteral("(axis "), QStringLiteral("(axis\u00A0"))
                              .replace(QChar(0x2013), QStringLiteral("\u2060\u2013\u2060"));
    const QRect statsRoom(4, 2, std::max(1, W - 8), H);
    const QSize statsSize =
        p.fontMetrics().boundingRect(statsRoom, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, stats).size();
    // Text that fits the usual band gives 0 and the plot keeps the full height. Each extra pixel
    // of text moves the plot down by one, but only until the band and two rows are left, so plotH
    // stays positive in a very low strip.
    const int32_t below = std::clamp(statsSize.height() + 4 - kHistTextBand, 0, std::max(0, H - kHistTextBand - 2));
    const int32_t plotH = H - below; // the plot's height below the extra lines

    struct TArray
    {
        std::vector<double> Values;
        QColor Color;
        bool Filled = false;
        int32_t Channel = -1; // the stored curve
    };
    std::vector<TArray> arrays;
    const QColor curve[3] = {NC(255, 64, 64), NC(64, 208, 64), NC(64, 112, 255)};
    const QColor dim[3] = {NC(144, 32, 32), NC(32, 112, 32), NC(32, 64, 144)};
    const TByteLUT* table = &v.Luts[0];
    double shift = 0;
    if (h.Channels == 3)
    {
        // Channel 0 edits all three together: a grey filled total with the three curves over it.
        // Channels 1 to 3 show a single one, filled in its dim colour and outlined in the bright
        // one.
        if (v.EditedChannel == 0)
        {
            std::vector<double> ch[3];
            bool shifted = false;
            for (int c = 0; c < 3; ++c)
            {
                ch[c] = HistogramColumnValues(h.ChannelFull[c], ColorLevels[c].Offset, full, range, W);
                shifted = shifted || ColorLevels[c].Offset != 0;
            }
            std::vector<double> all = HistogramColumnValues(h.Full, 0, full, range, W);
            // The total histogram knows nothing of the channel offsets. Once a channel is shifted,
            // the highest of the three shifted curves replaces it in each column, so the grey area
            // still lies under the curves.
            if (shifted)
                for (size_t x = 0; x < all.size(); ++x)
                    all[x] = std::max({ch[0][x], ch[1][x], ch[2][x]});
            // The order in the list is the order of painting, so the filled area must come before
            // the curves or it would cover them.
            arrays.push_back({std::move(all), NC(80, 80, 80), true, -1});
            for (int c = 0; c < 3; ++c)
                arrays.push_back({std::move(ch[c]), curve[c], false, c});
            // One transfer curve stands for all three channels here, that of table 1 with its own
            // offset.
            table = &v.Luts[1];
            shift = ColorLevels[1].Offset;
        }
        else
        {
            const int c = std::clamp(v.EditedChannel - 1, 0, 2);
            std::vector<double> values = HistogramColumnValues(h.ChannelFull[c], ColorLevels[c].Offset, full, range, W);
            // The values are copied for the filled area first and moved into the curve after it.
            // In the other order the area would be empty.
            arrays.push_back({values, dim[c], true, -1});
            arrays.push_back({std::move(values), curve[c], false, c});
            table = &v.Luts[c];
            shift = ColorLevels[c].Offset;
        }
    }
    else
        arrays.push_back({HistogramColumnValues(h.Full, 0, full, range, W), NC(192, 192, 192), true, -1});

    // All arrays share one maximum, so their heights can be compared. It starts at 1, so empty
    // data doesn't lead to a division by zero.
    double vmax = 1;
    for (const TArray& a : arrays)
        for (double x : a.Values)
            vmax = std::max(vmax, x);
    for (const TArray& a : arrays)
    {
        p.setPen(a.Color);
        if (a.Filled)
        {
            for (int x = 0; x < W && x < int(a.Values.size()); ++x)
                if (a.Values[size_t(x)] > 0)
                    p.drawLine(x, H - 1, x, below + HistogramColumnY(a.Values[size_t(x)], vmax, plotH));
            // A filled array has channel -1 and must leave the loop here, before that number is
            // used as an index into CurveY.
            continue;
        }
        QPolygon line(int(a.Values.size()));
        std::vector<int32_t>& ys = v.CurveY[size_t(a.Channel)];
        ys.resize(a.Values.size());
        for (int x = 0; x < int(a.Values.size()); ++x)
        {
            // The stored height includes the offset below the text, so it is the row in the strip
            // where the curve is really drawn.
            ys[size_t(x)] = below + HistogramColumnY(a.Values[size_t(x)], vmax, plotH);
            line.setPoint(x, x, ys[size_t(x)]);
        }
        p.drawPolyline(line);
    }

    if (!table->empty())
    {
        const std::vector<int32_t> ty = TransferCurveY(*table, shift, full, range, W, plotH);
        QPolygon line(int(ty.size()));
        for (int x = 0; x < int(ty.size()); ++x)
            line.setPoint(x, x, below + ty[size_t(x)]);
        p.setPen(NC(255, 192, 0));
        p.drawPolyline(line);
    }

    const TStretchParams e = EditedStretch(CurrentDisplayState(*this));
    // The midtone is a fraction of the way from black to white. With black 0.1, white 0.5 and
    // midtone 0.25 its marker stands at 0.1 + 0.4 * 0.25 = 0.2.
    const double values[3] = {e.Black, e.Black + (e.White - e.Black) * e.Midtone, e.White};
    const QColor lines[3] = {NC(255, 64, 64), NC(128, 128, 128), NC(255, 255, 255)};
    const QColor fills[3] = {NC(0, 0, 0), NC(128, 128, 128), NC(255, 255, 255)};
    const int d = ScalePx(6);
    for (int i = 0; i < 3; ++i)
    {
        const int x = HistMarkerColumn(v, W, values[i]);
        p.setPen(lines[i]);
        p.drawLine(x, 0, x, H - 1);
        const QPoint tri[3] = {QPoint(x, H - 2 * d), QPoint(x - d, H - 1), QPoint(x + d, H - 1)};
        p.setPen(NC(192, 192, 192));
        p.setBrush(fills[i]);
        p.drawPolygon(tri, 3);
    }
    // The markers left a brush behind. The statistics are drawn last so that no curve or marker
    // line crosses them.
    p.setBrush(Qt::NoBrush);
    p.setFont(SizedFont(p, 8));
    p.setPen(NC(192, 192, 192));
    const QRect statsBox(4, 2, statsRoom.width(), kHistTextBand + below - 2);
    p.drawText(statsBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, stats);
    // The target may also be an image, which has no widget to record the drawn text for. The cast
    // then gives null.
    if (auto* box = dynamic_cast<QWidget*>(&device))
        platform::SetDrawnTexts(box, {{stats, statsBox, statsSize}});
}

// ---- Preview ----

namespace
{

// A point of the displayed frame (pixel coordinates, 0 at a pixel's left edge) on the screen.
QPointF ToScreen(const TViewRect& r, double scale, double px, double py)
{
    // At scale 2 and Left 10, px = 5 lands at 20, the left edge of that pixel, and 5.5 at 21, its
    // middle. Callers with whole pixel numbers add 0.5 for this reason.
    return QPointF(r.Left + px * scale, r.Top + py * scale);
}

// The pen is left in the label's colour, so callers that go on drawing lines must set their own
// again.
void DrawLabel(QPainter& p, int x, int top, const QString& text)
{
    const QString t = " " + text + " ";
    const QFontMetrics fm(p.font());
    const QRect box(x, top, fm.horizontalAdvance(t), fm.height());
    p.fillRect(box, NC(32, 32, 32));
    p.setPen(NC(255, 112, 112));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, t);
}

void DrawReticle(TfrmMain& w, QPainter& p, const TViewRect& rect)
{
    if (rect.Width <= 0 || rect.Height <= 0 || !w.DisplayedFrame)
        return;
    const TReticleState state = WindowReticle(w);
    const TReticleGeometry g = ReticleGeometry(state, rect);
    const double R = g.R;
    // R is the radius on the screen, and rimg the same radius in frame pixels, for the distance
    // texts. A radius of 0.25 on a 4000 by 3000 frame gives 0.25 * 3000 = 750, whatever the zoom.
    const double rimg = state.Radius * std::min(w.DisplayedFrame->Width, w.DisplayedFrame->Height);
    const int cx = Rnd(g.CX), cy = Rnd(g.CY);
    const int gap = std::max(ScalePx(4), Rnd(0.05 * R));
    const int tick = ScalePx(4);
    p.save();
    p.setFont(SizedFont(p, 8));
    const QPen pen(NC(255, 48, 48), 1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Arms and grid lines may reach past the image and are cut at its edge. The restore() at the
    // end lifts the clip again for the other overlays.
    p.setClipRect(QRect(rect.Left, rect.Top, rect.Width, rect.Height));
    const QFontMetrics fm(p.font());
    if (state.Mode == 1 || state.Mode == 2)
    {
        // Among the rings of mode 2 the arms stick out a tenth beyond the outermost one.
        const int arm = state.Mode == 1 ? Rnd(R) : Rnd(1.1 * R);
        p.drawLine(cx - arm, cy, cx - gap, cy);
        p.drawLine(cx + gap, cy, cx + arm + 1, cy);
        p.drawLine(cx, cy - arm, cx, cy - gap);
        p.drawLine(cx, cy + gap, cx, cy + arm + 1);
        if (state.Mode == 1)
        {
            // The ticks divide the radius into quarters: 50, 100, 150 and 200 for R = 200.
            for (int i = 1; i <= 4; ++i)
            {
                const int d = Rnd(R * i / 4);
                p.drawLine(cx - d, cy - tick, cx - d, cy + tick + 1);
                p.drawLine(cx + d, cy - tick, cx + d, cy + tick + 1);
                p.drawLine(cx - tick, cy - d, cx + tick + 1, cy - d);
                p.drawLine(cx - tick, cy + d, cx + tick + 1, cy + d);
            }
            const QString text = "\u2194 " + Q(w.ReticleDistanceText(2 * rimg));
            const int width = fm.horizontalAdvance(" " + text + " ");
            DrawLabel(p, cx + Rnd(R) - width, cy - tick - 2 - fm.height(), text);
            p.setPen(pen);
        }
        else
        {
            for (int i = 1; i <= 4; ++i)
            {
                const double r = R * i / 4;
                p.setPen(pen);
                p.drawEllipse(QPointF(g.CX, g.CY), r, r);
                // 0.7071 is the sine and cosine of 45 degrees, which puts each label at the upper
                // right of its ring. The text gives the ring's diameter, so ring 2 of 4 shows half
                // of the outermost one.
                DrawLabel(p, Rnd(g.CX + 0.7071 * r + 2), Rnd(g.CY - 0.7071 * r - fm.height()),
                          "\u00D8 " + Q(w.ReticleDistanceText(2 * rimg * i / 4)));
            }
            p.setPen(pen);
        }
    }
    else if (state.Mode == 3)
    {
        // The spacing is a quarter of the radius but at least 3 pixels, so a tiny reticle doesn't
        // fill the image with lines or divide by zero.
        const float s = std::max(float(R / 4), 3.0f);
        // Only the lines inside both the image rectangle and the paint box are drawn.
        const double left = std::max<double>(rect.Left, 0), right = std::min<double>(rect.Left + rect.Width, 1e6);
        const double top = std::max<double>(rect.Top, 0), bottom = std::min<double>(rect.Top + rect.Height, 1e6);
        const int boxW = p.device() ? p.device()->width() : 0, boxH = p.device() ? p.device()->height() : 0;
        const double visRight = std::min(right, double(boxW)), visBottom = std::min(bottom, double(boxH));
        const QPen thick(NC(255, 48, 48), 2);
        for (int64_t k = int64_t(std::ceil((left - g.CX) / s)); g.CX + k * s < visRight && k < 100000; ++k)
        {
            const int x = Rnd(g.CX + k * s);
            p.setPen(k == 0 ? thick : pen);
            p.drawLine(x, rect.Top, x, rect.Top + rect.Height);
        }
        for (int64_t k = int64_t(std::ceil((top - g.CY) / s)); g.CY + k * s < visBottom && k < 100000; ++k)
        {
            const int y = Rnd(g.CY + k * s);
            p.setPen(k == 0 ? thick : pen);
            p.drawLine(rect.Left, y, rect.Left + rect.Width, y);
        }
        DrawLabel(p, Rnd(g.CX + s + 2), cy + 2, "spacing " + Q(w.ReticleDistanceText(rimg / 4)));
        p.setPen(pen);
    }
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(g.CX, g.CY), ScalePx(3), ScalePx(3));
    p.restore();
}

void SpikeLines(QPainter& p, const TViewRect& r, double s, const std::array<TBahtinovLine, 3>& lines, double half)
{
    for (int i = 0; i < 3; ++i)
    {
        const TBahtinovLine& l = lines[size_t(i)];
        // The middle one of the three spikes is red and the outer two green. Each line runs `half`
        // frame pixels to both sides of its point, so it grows with the zoom.
        p.setPen(QPen(i == 1 ? NC(255, 0, 0) : NC(0, 255, 0), 1));
        p.drawLine(ToScreen(r, s, l.X - half * l.DirX, l.Y - half * l.DirY),
                   ToScreen(r, s, l.X + half * l.DirX, l.Y + half * l.DirY));
    }
}

void DrawCollimation(QPainter& p, const TViewRect& r, double s, const TCollimationMarks& m)
{
    const QColor yellow = NC(255, 255, 0);
    if (m.Tool == 1)
    {
        const TBahtinovResult& b = m.Bahtinov;
        SpikeLines(p, r, s, b.Lines, b.Radius);
        p.setPen(QPen(yellow, 1));
        p.drawEllipse(ToScreen(r, s, b.CrossX, b.CrossY), ScalePx(6), ScalePx(6));
    }
    else if (m.Tool == 2)
    {
        const TTriBahtinovResult& t = m.TriBahtinov;
        const char* letters[3] = {"A", "B", "C"};
        double mx = 0, my = 0;
        for (int i = 0; i < 3; ++i)
        {
            const TBahtinovSet& set = t.Sets[size_t(i)];
            SpikeLines(p, r, s, set.Lines, t.Radius);
            const TBahtinovLine& mid = set.Lines[1];
            // A line's direction may point either way along it. Screen y grows downwards, so a
            // positive DirY is turned round and the letter goes to the upper end of the spike, at
            // 0.4 of the radius from the crossing.
            const double sign = mid.DirY > 0 ? -1 : 1; // towards the top of the image
            const QPointF at = ToScreen(r, s, set.CrossX + sign * 0.4 * t.Radius * mid.DirX,
                                        set.CrossY + sign * 0.4 * t.Radius * mid.DirY);
            p.setPen(yellow);
            p.setFont(SizedFont(p, 11, true));
            p.drawText(QPointF(at.x() + 6, at.y() - 8), letters[i]);
            // Adds up the mean of the three crossings, which the yellow circle below marks.
            mx += set.CrossX / 3;
            my += set.CrossY / 3;
        }
        p.setPen(QPen(yellow, 1));
        p.drawEllipse(ToScreen(r, s, mx, my), ScalePx(6), ScalePx(6));
    }
    else if (m.Tool == 3)
    {
        const TDefocusResult& d = m.Defocus;
        const QPointF outer = ToScreen(r, s, d.Outer.CX, d.Outer.CY), inner = ToScreen(r, s, d.Inner.CX, d.Inner.CY);
        p.setPen(QPen(NC(0, 255, 0), 1));
        p.drawEllipse(outer, d.Outer.R * s, d.Outer.R * s);
        p.drawLine(outer + QPointF(-8, 0), outer + QPointF(8, 0));
        p.drawLine(outer + QPointF(0, -8), outer + QPointF(0, 8));
        p.setPen(QPen(yellow, 1));
        p.drawEllipse(inner, d.Inner.R * s, d.Inner.R * s);
        p.setPen(QPen(yellow, std::max(2, ScalePx(2))));
        // The line joins the centres of the two circles, so its length and direction show how far
        // they lie apart.
        p.drawLine(inner, outer);
    }
}

void DrawPolarArrow(TfrmMain& w, QPainter& p, const TViewRect& r, double s)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!w.SolvePanel || !w.SolvePanel->GetPolarArrow(x1, y1, x2, y2))
        return;
    if (!ClipToImage(x1, y1, x2, y2, w.View->Bitmap.Width, w.View->Bitmap.Height))
        return;
    const QPointF a = ToScreen(r, s, x1, y1), b = ToScreen(r, s, x2, y2);
    p.setPen(QPen(NC(255, 255, 0), std::max(2, ScalePx(2))));
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    // The length is measured on the screen, so zooming in can turn the cross into an arrow. Below
    // 60 pixels an arrow head would hide the short shaft, and a cross marks the target instead.
    if (length < 60)
    {
        p.drawLine(b + QPointF(-16, 0), b + QPointF(16, 0));
        p.drawLine(b + QPointF(0, -16), b + QPointF(0, 16));
    }
    else
    {
        p.drawLine(a, b);
        // The angle points from the tip back to the tail. The two strokes of the head leave the
        // tip 0.45 radians (about 26 degrees) to either side of it.
        const double angle = std::atan2(a.y() - b.y(), a.x() - b.x());
        for (double side : {-0.45, 0.45})
            p.drawLine(b, b + QPointF(14 * std::cos(angle + side), 14 * std::sin(angle + side)));
    }
    p.drawEllipse(a, 10, 10);
}

void DrawLabelsAndOutline(TfrmMain& w, QPainter& p, const TViewRect& r, double s)
{
    TViewState& v = *w.View;
    if (!w.SolvePanel)
        return;
    // SetObjectName creates the same object on demand, so whichever comes first makes it and a
    // target chosen earlier is kept.
    if (!v.Overlays)
        v.Overlays = std::make_unique<TSolutionOverlays>(w.SolvePanel->Core());
    TPreviewLabels labels;
    // Without annotation mode GetPreviewLabels isn't called and the list stays empty, which also
    // lets the outline below be drawn in any case.
    const bool haveLabels = w.AnnotationMode && v.Overlays->GetPreviewLabels(v.Bitmap.Width, v.Bitmap.Height, labels);
    p.setFont(SizedFont(p, 9));
    if (haveLabels)
        for (const TPreviewLabel& l : labels)
        {
            const QPointF c = ToScreen(r, s, l.X + 0.5, l.Y + 0.5);
            if (l.IsStar)
            {
                p.setPen(NC(128, 192, 255));
                p.drawEllipse(c, 13, 13);
                TextAt(p, Rnd(c.x()) + 15, Rnd(c.y()) - 8, Q(l.Name));
                continue;
            }
            const double a = std::max(5.0, l.RMajor * s), b = std::max(5.0, l.RMinor * s);
            QPolygonF ring;
            // 37 points in steps of 10 degrees: the last, at 360, falls on the first and closes
            // the ring. Each point is worked out on an upright ellipse and then turned by the
            // object's angle. Both half axes are at least 5 pixels, so a small object stays
            // visible.
            for (int k = 0; k <= 36; ++k)
            {
                const double t = k * 10.0 * M_PI / 180.0;
                const double ex = a * std::cos(t), ey = b * std::sin(t);
                ring << QPointF(c.x() + ex * std::cos(l.Angle) - ey * std::sin(l.Angle),
                                c.y() + ex * std::sin(l.Angle) + ey * std::cos(l.Angle));
            }
            p.setPen(NC(255, 224, 96));
            p.drawPolyline(ring);
            TextAt(p, Rnd(c.x()) + 3 + Rnd(0.72 * a), Rnd(c.y()) - Rnd(0.72 * b) - 14, Q(l.Name));
        }
    std::vector<double> xs, ys;
    std::string label;
    if (!v.Overlays->GetTargetOutline(v.Bitmap.Width, v.Bitmap.Height, xs, ys, label) || xs.empty() ||
        xs.size() != ys.size())
        return;
    // A target that already has an annotation label of the same name isn't outlined a second time.
    for (const TPreviewLabel& l : labels)
        if (SameObjectName(l.Name, label))
            return;
    QPolygonF outline;
    // Starting with the last corner closes the outline, as drawPolyline doesn't join its ends.
    outline << ToScreen(r, s, xs.back() + 0.5, ys.back() + 0.5);
    for (size_t i = 0; i < xs.size(); ++i)
        outline << ToScreen(r, s, xs[i] + 0.5, ys[i] + 0.5);
    p.setPen(NC(255, 208, 64));
    p.drawPolyline(outline);
    const QPointF last = outline.back();
    TextAt(p, Rnd(last.x()) + 4, Rnd(last.y()) - 14, Q(label));
}

void DrawFocus(TfrmMain& w, QPainter& p, const TViewRect& r, double s)
{
    const TFocusAssistant& f = w.View->Focus;
    const size_t shown = std::min<size_t>(f.Stars().size(), 100000);
    for (size_t i = 0; i < shown; ++i)
    {
        const TStar& star = f.Stars()[i];
        int32_t x = 0, y = 0;
        ImageToScreen(w.View->Geometry, star.X, star.Y, x, y);
        const int radius = FocusStarRadius(star.HFR, s, ScalePx(6));
        p.setPen(star.Saturated ? NC(255, 96, 48) : NC(64, 224, 64));
        p.drawEllipse(QPoint(x, y), radius, radius);
    }
    p.setFont(SizedFont(p, 10));
    const int textH = QFontMetrics(p.font()).boundingRect("X").height();
    const int left = r.Left + 8, top = r.Top + 8;
    p.fillRect(QRect(left, top, kFocusBoxWidth, kFocusChartHeight + textH + 8), NC(32, 32, 32));
    p.setPen(NC(255, 255, 255));
    TextAt(p, left + 6, top + 4, Q(f.StatsText()));
    // One measurement makes no line, so the chart and its limits wait for the second.
    if (f.History().size() < 2)
        return;
    const int chartTop = top + textH + 8;
    const std::vector<TChartPoint> points = f.ChartPoints(left, chartTop);
    QPolygon line(int(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        line.setPoint(int(i), points[i].X, points[i].Y);
    p.setPen(NC(255, 192, 0));
    p.drawPolyline(line);
    double low = 0, high = 0;
    f.ChartRange(low, high);
    char text[64];
    p.setFont(SizedFont(p, 8));
    p.setPen(NC(160, 160, 160));
    std::snprintf(text, sizeof text, "max %.2f", high);
    TextAt(p, left + kFocusBoxWidth - 70, chartTop, text);
    std::snprintf(text, sizeof text, "min %.2f", low);
    TextAt(p, left + kFocusBoxWidth - 70, chartTop + kFocusChartHeight - 16, text);
}

void PaintOverlays(TfrmMain& w, QPainter& p, const TViewRect& r)
{
    TViewState& v = *w.View;
    if (v.Bitmap.Width <= 0 || r.Width <= 0)
        return;
    // One scale serves both directions, so the overlays rely on the image being drawn with its
    // aspect ratio kept.
    const double s = double(r.Width) / double(v.Bitmap.Width);
    p.setBrush(Qt::NoBrush);
    if (w.Settings.Reticle > 0)
        DrawReticle(w, p, r);
    // The collimation marks aren't drawn over the stack preview, only over the live view.
    if (!StackViewOn(w) && v.Collimation.Valid)
        DrawCollimation(p, r, s, v.Collimation);
    DrawPolarArrow(w, p, r, s);
    DrawLabelsAndOutline(w, p, r, s);
    if (w.btnFocus && w.btnFocus->Down())
        DrawFocus(w, p, r, s);
    if (v.RoiSelecting)
    {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The corners are sorted, so a drag in any direction works. Half a pixel is added on each
        // side to take in the edge pixels whole: pixels 10 to 12 span 9.5 to 12.5, three pixels.
        ImageToScreen(v.Geometry, std::min(v.RoiX0, v.RoiX1) - 0.5, std::min(v.RoiY0, v.RoiY1) - 0.5, x0, y0);
        ImageToScreen(v.Geometry, std::max(v.RoiX0, v.RoiX1) + 0.5, std::max(v.RoiY0, v.RoiY1) + 0.5, x1, y1);
        p.setPen(QPen(NC(255, 255, 0), 1, Qt::DashLine));
        p.drawRect(QRect(QPoint(x0, y0), QPoint(x1, y1)));
    }
    p.setBrush(Qt::SolidPattern);
}

} // namespace

void TfrmMain::PreviewPaintTo(QPaintDevice& device)
{
    QPainter p(&device);
    const QColor bg = platform::ColorToQColor(ThemeColor(tcPreviewBg));
    const int bw = device.width(), bh = device.height();
    // Until there is a picture the whole box is filled and a hint shown. The tests also keep a
    // zero bitmap width away from the divisions further on.
    if (!View || !View->FrameShown || PreviewBitmap.isNull() || View->Bitmap.Width <= 0)
    {
        p.fillRect(0, 0, bw, bh, bg);
        p.setPen(NC(128, 128, 128));
        p.setFont(SizedFont(p, 11));
        TextAt(p, ScalePx(24), ScalePx(24), "No image \u2013 connect a camera and start Live (F5).");
        return;
    }
    TViewState& v = *View;
    const TViewRect r = ImageRect(v.Geometry);
    const QRect image(r.Left, r.Top, r.Width, r.Height);
    // The four strips around the image.
    p.fillRect(QRect(0, 0, bw, std::max(0, r.Top)), bg);
    // This strip and the right one are larger than needed, and the painter cuts them at the box.
    // Together with the image, the four strips cover every pixel, which Qt expects of a box it
    // doesn't clear.
    p.fillRect(QRect(0, r.Top + r.Height, bw, bh), bg);
    p.fillRect(QRect(0, r.Top, std::max(0, r.Left), r.Height), bg);
    p.fillRect(QRect(r.Left + r.Width, r.Top, bw, r.Height), bg);
    const int32_t W = v.Bitmap.Width, H = v.Bitmap.Height;
    // At exactly the bitmap's size the image is copied pixel by pixel, without scaling.
    if (r.Width == W && r.Height == H)
        p.drawImage(r.Left, r.Top, PreviewBitmap);
    else if (v.Geometry.Zoom > 1)
    {
        const double z = v.Geometry.Zoom;
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        // When enlarged, only the source columns and rows that show in the box are scaled, so the
        // cost doesn't grow with the zoom.
        VisibleSpan(v.Geometry.PanX, z, W, bw, x0, x1);
        VisibleSpan(v.Geometry.PanY, z, H, bh, y0, y1);
        if (x1 > x0 && y1 > y0)
        {
            // Each edge is rounded from its own pixel position, so the target agrees with the
            // overlays to the pixel. The -1 is there because a QRect made of two points includes
            // the second: zoom 2, pan -30 and columns 15 to 115 give 0 to 199, a width of 200.
            const QRect target(QPoint(Rnd(v.Geometry.PanX + x0 * z), Rnd(v.Geometry.PanY + y0 * z)),
                               QPoint(Rnd(v.Geometry.PanX + x1 * z) - 1, Rnd(v.Geometry.PanY + y1 * z) - 1));
            p.drawImage(target, PreviewBitmap, QRect(x0, y0, x1 - x0, y1 - y0));
        }
    }
    else if (!image.isEmpty())
        p.drawImage(image, PreviewBitmap);
    PaintOverlays(*this, p, r);
}

} // namespace capture
