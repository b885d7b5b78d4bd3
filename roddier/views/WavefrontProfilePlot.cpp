/*
 * Draws a wavefront section as a line plot with value grid, pupil axis and a caption, and assigns
 * it as the control's picture. The layout is settled first from font metrics: value labels fix the
 * left edge, and the caption's height fixes what remains for the plot. Grid, frame and curve
 * follow in that order, so later strokes lie on top. The caption's box and needed size are also
 * registered with the control, so both must follow the way it was really drawn.
 */
#include "roddier/views/WavefrontProfilePlot.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/Graphics.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace roddier
{
namespace
{

QFont ProfileFont(int pointSize, bool bold)
{
    QFont f(QStringLiteral("Sans"));
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

QString ValueLabel(double v)
{
    return QString::fromStdString(platform::FormatFloat("0.0", v) + " nm");
}

} // namespace

void DrawWavefrontProfile(const TWavefrontProfile& p, platform::TImage* image, const std::string& title)
{
    // Tested before the control, so a profile that is too short raises even without a target.
    if (p.Opd.size() < 2)
        throw platform::Exception("The profile does not contain enough points.");
    if (image == nullptr)
        return;
    const int32_t bw = std::max(200, image->width()), bh = std::max(80, image->height());
    QImage bitmap(bw, bh, QImage::Format_RGB888);
    bitmap.fill(Qt::white);

    const QFont titleFont = ProfileFont(9, true), labelFont = ProfileFont(8, false);
    const QFontMetrics titleMetrics(titleFont), labelMetrics(labelFont);
    const int32_t hT = titleMetrics.height(), hL = labelMetrics.height();
    const double range = p.MaxNm - p.MinNm;
    int32_t wL = 0;
    // Measures the values at all quarters of the range. The plot later labels 1, 2 or 4 intervals,
    // whose values are all among these, so the column fits each of them.
    for (int32_t i = 0; i <= 4; ++i)
        wL = std::max(wL, int32_t(labelMetrics.horizontalAdvance(ValueLabel(p.MinNm + range * i / 4))));
    const int32_t left = wL + 16, top = hT + 10, width = bw - wL - 32;
    // The caption below the axis wraps at the picture's right edge: a narrow profile keeps its
    // section PV on a second line instead of losing it, and the plot gives up the height.
    const QString caption =
        QString::fromStdString(platform::Format("Normalized pupil coordinate. Section at y = %d px; minimum "
                                                "%.3f nm; maximum %.3f nm; section PV %.3f nm",
                                                {p.Row, p.MinNm, p.MaxNm, p.MaxNm - p.MinNm}));
    const int32_t captionWidth = std::max(1, bw - left - 4);
    // The box is made far higher than needed so that only its width limits the text, and the
    // result is the wrapped size.
    QSize captionSize =
        labelMetrics.boundingRect(QRect(0, 0, captionWidth, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, caption).size();
    int32_t captionHeight = std::max(hL, captionSize.height());
    // A picture too low for the plot and the caption's lines keeps the plot: the caption stays
    // on one line there.
    const bool wrapCaption = bh - top - (hL + captionHeight + 14) >= 10;
    if (!wrapCaption)
    {
        // The full line width is kept even where it exceeds the room, so the registered size tells
        // how much the text needs.
        captionSize = QSize(labelMetrics.horizontalAdvance(caption), hL);
        captionHeight = hL;
    }
    const int32_t height = bh - top - (hL + captionHeight + 14);
    // Too little room even with a one-line caption: the picture is emptied rather than left
    // showing an earlier profile.
    if (width < 20 || height < 10)
    {
        image->Picture().Assign(QImage());
        return;
    }
    // Keeps value labels from overlapping: with a text height of 14, a plot height of 41 gets one
    // interval, 42 to 69 two, and 70 or more four.
    const int32_t n = height < 3 * hL ? 1 : height < 5 * hL ? 2 : 4;

    QPainter c(&bitmap);
    c.setFont(titleFont);
    c.setPen(Qt::black);
    c.drawText(left, 4 + titleMetrics.ascent(), QString::fromStdString(title));
    c.setFont(labelFont);
    c.drawText(8, hT - hL + 4 + labelMetrics.ascent(), QStringLiteral("OPD"));

    for (int32_t i = 0; i <= n; ++i)
    {
        const double v = p.MinNm + range * i / n;
        const int32_t y = ProfileValueToPixel(p, top, height, v);
        c.setPen(QPen(QColor(220, 220, 220), 1));
        c.drawLine(left + 1, y, left + width - 1, y);
        c.setPen(QPen(Qt::black, 1));
        c.drawLine(left - 4, y, left - 1, y);
        const QString label = ValueLabel(v);
        const int32_t lw = labelMetrics.horizontalAdvance(label);
        c.drawText(left - 8 - lw, y - hL / 2 + labelMetrics.ascent(), label);
    }
    // The dashed zero line appears only if zero lies within the value range; otherwise it would
    // fall outside the frame.
    if (p.MinNm <= 0 && 0 <= p.MaxNm)
    {
        const int32_t y = ProfileValueToPixel(p, top, height, 0);
        c.setPen(QPen(QColor(100, 100, 100), 1, Qt::DashLine));
        c.drawLine(left + 1, y, left + width - 1, y);
    }
    {
        const int32_t x = ProfileXToPixel(left, width, 0);
        c.setPen(QPen(QColor(160, 160, 160), 1, Qt::DotLine));
        c.drawLine(x, top + 1, x, top + height - 1);
    }
    // The frame on the lines left .. left + width and top .. top + height, drawn after the grid so
    // that the grid lines at the ends of the value range do not cover it.
    c.setBrush(Qt::NoBrush);
    c.setPen(QPen(Qt::black, 1));
    c.drawRect(left, top, width, height);
    c.setPen(QPen(Qt::black, 1));
    for (int32_t k = 0; k <= 4; ++k)
    {
        const int32_t x = left + k * (width / 4);
        c.drawLine(x, top + height + 1, x, top + height + 4);
        const QString label = QString::fromStdString(platform::FormatFloat("0.0", -1.0 + 0.5 * k));
        c.drawText(x - labelMetrics.horizontalAdvance(label) / 2, top + height + 6 + labelMetrics.ascent(), label);
    }

    c.setPen(QPen(QColor(0, 76, 153), 2));
    // A segment needs both its ends in the pupil, so a masked stretch stays a gap: flags 1, 1, 0,
    // 1, 1 give two separate segments. The three size tests stop at the shortest list.
    for (size_t j = 1; j < p.Opd.size() && j < p.X.size() && j < p.InPupil.size(); ++j)
        if (p.InPupil[j] && p.InPupil[j - 1])
            c.drawLine(ProfileXToPixel(left, width, p.X[j - 1]), ProfileValueToPixel(p, top, height, p.Opd[j - 1]),
                       ProfileXToPixel(left, width, p.X[j]), ProfileValueToPixel(p, top, height, p.Opd[j]));

    c.setPen(platform::ColorToQColor(platform::clGrayText));
    // Ends 4 pixels above the picture's edge and starts hL + 10 below the frame, 4 pixels under
    // the axis numbers, which start at 6.
    const QRect captionBox(left, bh - captionHeight - 4, captionWidth, captionHeight);
    if (wrapCaption)
        c.drawText(captionBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
    else
        c.drawText(left, bh - hL - 4 + labelMetrics.ascent(), caption);
    // The painter must let go of the bitmap before it is handed to the control.
    c.end();
    image->SetStretch(false);
    image->Picture().Assign(bitmap);
    // The caption as the audit of the window sees it: its lines in the room below the axis.
    platform::SetDrawnTexts(image, {{caption, captionBox, captionSize}});
}

void ShowWavefrontProfile(const TWavefrontResult& result, platform::TImage* image, int32_t row)
{
    TWavefrontProfile p;
    // Takes the section from the used-terms map, with no fallback to the SOR map as in
    // RenderInterferogramImage.
    WavefrontSectionProfile(result.FilteredMap, result.Mask, p, row);
    DrawWavefrontProfile(p, image, "Horizontal wavefront profile");
}

} // namespace roddier
