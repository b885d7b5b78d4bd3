/*
 * Paints through a QPainter while keeping the rule that right and bottom edges are exclusive. The
 * calls share the painter's current pen, brush and font, so what one call sets holds for the next.
 */
#include "framework/views/OrvoCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace framework
{

using platform::ColorToQColor;
using platform::TColor;

// The painter stays active on the bitmap until this object is destroyed, so callers end the
// canvas's scope before they pass the bitmap on.
TCanvas::TCanvas(QImage& bitmap) : bitmap_(bitmap), painter_(&bitmap)
{
    SetFont(8, false);
}

void TCanvas::SetFont(double size, bool bold)
{
    QFont font("Arial");
    font.setPointSizeF(size);
    font.setBold(bold);
    painter_.setFont(font);
}

void TCanvas::DefaultFont()
{
    painter_.setFont(QFont());
}

int TCanvas::TextWidth(const std::string& text) const
{
    return QFontMetrics(painter_.font(), &bitmap_).horizontalAdvance(QString::fromStdString(text));
}

// QPainter places text by its baseline; adding the ascent makes y the top of the line.
void TCanvas::TextOut(int x, int y, const std::string& text, TColor color)
{
    painter_.setPen(ColorToQColor(color));
    painter_.drawText(x, y + QFontMetrics(painter_.font(), &bitmap_).ascent(), QString::fromStdString(text));
}

void TCanvas::TextWrapped(const QRect& box, const std::string& text, TColor color)
{
    painter_.setPen(ColorToQColor(color));
    painter_.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(text));
}

void TCanvas::SetPen(TColor color, int width, Qt::PenStyle style)
{
    painter_.setPen(QPen(ColorToQColor(color), width, style, Qt::SquareCap, Qt::MiterJoin));
}

void TCanvas::Pen(TColor color)
{
    SetPen(color, 1);
    painter_.setBrush(Qt::NoBrush);
}

// Line(10, 5, 20, 5) paints x = 10 to 19, and drawn the other way from 20 it stops at 11.
void TCanvas::Line(int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return;
    if (x1 == x2)
        y2 += y2 > y1 ? -1 : 1;
    else if (y1 == y2)
        x2 += x2 > x1 ? -1 : 1;
    painter_.drawLine(x1, y1, x2, y2);
}

void TCanvas::LineShortOfEnd(int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return;
    const int dx = x2 - x1, dy = y2 - y1;
    // At least 1 after the test above, so the division is defined. From (0, 0) to (10, 4), n is 10
    // and the line ends at (9, 4).
    const int n = std::max(std::abs(dx), std::abs(dy));
    const double ex = x1 + double(dx) * (n - 1) / n, ey = y1 + double(dy) * (n - 1) / n;
    painter_.drawLine(QPointF(x1, y1), QPointF(std::round(ex), std::round(ey)));
}

void TCanvas::FillRect(int x1, int y1, int x2, int y2, TColor color)
{
    if (x2 > x1 && y2 > y1)
        painter_.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), ColorToQColor(color));
}

// QPainter's outline reaches one pixel beyond the given width and height, hence the - 1.
void TCanvas::Frame(int x1, int y1, int x2, int y2, TColor color)
{
    Pen(color);
    painter_.drawRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
}

void TCanvas::FrameRect(int x1, int y1, int x2, int y2)
{
    if (x2 - x1 < 1 || y2 - y1 < 1)
        return;
    painter_.drawRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2, TColor color, bool filled)
{
    SetPen(color, 1);
    painter_.setBrush(filled ? QBrush(ColorToQColor(color)) : QBrush(Qt::NoBrush));
    painter_.drawEllipse(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
    // Without this, the next outline would be filled.
    painter_.setBrush(Qt::NoBrush);
}

void TCanvas::EllipseInRect(int x1, int y1, int x2, int y2)
{
    if (x2 - x1 < 1 || y2 - y1 < 1)
        return;
    painter_.drawEllipse(QRect(x1, y1, x2 - x1, y2 - y1));
}

} // namespace framework
