#pragma once
// The class library's canvas on a QPainter over a bitmap, for the analysers' pictures: text placed
// by its top-left corner, lines that leave out their end point, rectangles and ellipses whose
// right and bottom edges are exclusive. The pictures of the programs were drawn with two line and
// ellipse rules; both are kept, under their own names, so that every picture keeps its pixels.
// GUI thread only; colours are TColor values (0xBBGGRR).

#include "platform/gui/Graphics.h"

#include <QImage>
#include <QPainter>
#include <string>

namespace framework
{

class TCanvas
{
public:
    // Arial 8 pt to start with.
    explicit TCanvas(QImage& bitmap);

    QPainter& Painter() { return painter_; }

    void SetFont(double size, bool bold);
    // The application's default font.
    void DefaultFont();
    int TextWidth(const std::string& text) const;
    void TextOut(int x, int y, const std::string& text, platform::TColor color);
    // The text from the box's top-left corner, its words wrapped at the box's width.
    void TextWrapped(const QRect& box, const std::string& text, platform::TColor color);

    // Square caps (they keep the end pixel; the line rules leave it out themselves), mitred joins.
    void SetPen(platform::TColor color, int width, Qt::PenStyle style = Qt::SolidLine);
    // A solid 1-pixel pen and no brush: outlines in one colour.
    void Pen(platform::TColor color);

    // From (x1, y1) up to, not including, (x2, y2) for lines along an axis; other lines keep
    // their end point.
    void Line(int x1, int y1, int x2, int y2);
    // From (x1, y1) towards (x2, y2) in any direction, the last point drawn one step (along the
    // longer axis) short of the end.
    void LineShortOfEnd(int x1, int y1, int x2, int y2);

    // (x1, y1) .. (x2, y2), right and bottom edges exclusive; nothing when empty.
    void FillRect(int x1, int y1, int x2, int y2, platform::TColor color);
    // The outline of that rectangle in a 1-pixel pen of the colour.
    void Frame(int x1, int y1, int x2, int y2, platform::TColor color);
    // The same outline in the current pen; nothing when empty.
    void FrameRect(int x1, int y1, int x2, int y2);

    // The ellipse inside (x1, y1) .. (x2, y2) with the right and bottom edges exclusive, in a
    // 1-pixel pen of the colour, filled or not.
    void Ellipse(int x1, int y1, int x2, int y2, platform::TColor color, bool filled);
    // The ellipse of Qt's rectangle (x1, y1, x2 - x1, y2 - y1) in the current pen and brush;
    // nothing when empty.
    void EllipseInRect(int x1, int y1, int x2, int y2);

private:
    QImage& bitmap_;
    QPainter painter_;
};

} // namespace framework
