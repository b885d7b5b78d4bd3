/*
 * Turns reconstruction results into what the windows show, and converts between the 24-bit buffer,
 * stored blue, green, red, and Qt images. The wavefront picture is built in two stages: map pixels
 * and colour bar go into the buffer, then the buffer becomes a QImage on which a painter adds
 * frame, ticks and labels. Conversions and the map loop share the row-band helper, so their bodies
 * may write only to their own rows. The table code refills an existing grid in place and reuses
 * its cells.
 */
#include "roddier/views/ResultsUnit.h"

#include "platform/classlib/FloatText.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Parallel.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace roddier
{

namespace
{

// Runs body(first, last) over the rows 0 .. rows - 1 in bands on the kept threads; for the
// per-pixel loops of the pictures, whose rows are independent of each other.
void ForEachRowBand(int32_t rows, const std::function<void(int64_t, int64_t)>& body)
{
    // Both ends of a band are inclusive, which is why the bodies loop with y <= y1. Without rows
    // the range would be 0 .. -1, so nothing is started.
    if (rows > 0)
        platform::ParallelChunks(0, rows - 1, 32, platform::ThreadBudget(platform::ProcessorCount()), body);
}

} // namespace

namespace
{

// Byte positions of red, green, blue and alpha (-1: none) in a pixel of a byte-copy format.
struct TByteLayout
{
    int32_t Bytes = 0; // 0: no byte copy
    int32_t R = 0, G = 0, B = 0, A = -1;
};

// Tells the two copy functions where each channel lies in memory. Bytes = 0 sends them to the
// slower path through pixel colours, so a format may be added here only if its channels are whole
// bytes.
TByteLayout LayoutOf(QImage::Format format)
{
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    switch (format)
    {
    case QImage::Format_RGB888:
        return {3, 0, 1, 2, -1};
    case QImage::Format_BGR888:
        return {3, 2, 1, 0, -1};
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: // opaque pixels only, so premultiplying changes nothing
        // These formats are defined as a 32-bit word 0xAARRGGBB, so the byte order of the machine
        // decides: little-endian memory holds blue, green, red, alpha.
        return little ? TByteLayout{4, 2, 1, 0, 3} : TByteLayout{4, 1, 2, 3, 0};
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        // Defined byte by byte, hence the same on every machine. The unused fourth byte of
        // RGBX8888 has to be 255, which the alpha position 3 takes care of.
        return {4, 0, 1, 2, 3};
    default:
        return {};
    }
}

void ClearPicture(platform::TImage* target)
{
    if (target != nullptr)
        target->Picture().Clear();
}

} // namespace

void FillRgbImage(TRgbImage& img, platform::TColor colour)
{
    FillRgbImagePlain(img, platform::ColorToRGB(colour));
}

// Builds a new image and moves it into `bitmap` only at the end, so the old pixels are never
// written to and only the old format matters.
void RgbImageToBitmap(const TRgbImage& img, QImage& bitmap)
{
    const QImage::Format format = bitmap.isNull() ? QImage::Format_RGB32 : bitmap.format();
    QImage out(img.Width, img.Height, format);
    const TByteLayout l = LayoutOf(format);
    // A null image, as an empty buffer gives, has no bits to write to and is passed on as it is.
    if (l.Bytes > 0 && !out.isNull())
    {
        // The lines are taken once here: scanLine() may detach, which no two threads may do.
        uint8_t* const bits = out.bits();
        // Qt pads lines to a multiple of 4 bytes: five RGB888 pixels take 15 bytes but the stride
        // is 16. Stepping by width x bytes would shear the picture.
        const qsizetype stride = out.bytesPerLine();
        ForEachRowBand(img.Height,
                       [&](int64_t y0, int64_t y1)
                       {
                           for (int64_t y = y0; y <= y1; ++y)
                           {
                               const uint8_t* src = RgbImageLine(img, int32_t(y));
                               uint8_t* dst = bits + y * stride;
                               if (l.Bytes == 4)
                                   std::fill(dst, dst + size_t(img.Width) * 4, uint8_t(0));
                               for (int32_t x = 0; x < img.Width; ++x, src += 3, dst += l.Bytes)
                               {
                                   dst[l.B] = src[0];
                                   dst[l.G] = src[1];
                                   dst[l.R] = src[2];
                                   if (l.A >= 0)
                                       dst[l.A] = 255;
                               }
                           }
                       });
    }
    else if (l.Bytes <= 0)
        for (int32_t y = 0; y < img.Height; ++y)
        {
            // Formats without a byte layout get 16-bit colours. The factor 257 spreads 8 bits over
            // the full range: 255 becomes 65535 and 128 becomes 32896.
            const uint8_t* src = RgbImageLine(img, y);
            for (int32_t x = 0; x < img.Width; ++x, src += 3)
                out.setPixelColor(
                    x, y, QColor::fromRgba64(QRgba64::fromRgba64(src[2] * 257, src[1] * 257, src[0] * 257, 65535)));
        }
    bitmap = std::move(out);
}

TRgbImage RgbImageFromIntfImage(const QImage& image)
{
    TRgbImage img = NewRgbImage(image.width(), image.height());
    if (image.isNull())
        return img;
    const TByteLayout l = LayoutOf(image.format());
    if (l.Bytes > 0)
        ForEachRowBand(image.height(),
                       [&](int64_t y0, int64_t y1)
                       {
                           for (int32_t y = int32_t(y0); y <= int32_t(y1); ++y)
                           {
                               uint8_t* dst = RgbImageLine(img, y);
                               // constScanLine() never detaches, so the bands may call it at the
                               // same time. Fetching the pointer anew for each row also skips the
                               // padding.
                               const uint8_t* src = image.constScanLine(y);
                               for (int32_t x = 0; x < image.width(); ++x, src += l.Bytes, dst += 3)
                               {
                                   dst[0] = src[l.B];
                                   dst[1] = src[l.G];
                                   dst[2] = src[l.R];
                               }
                           }
                       });
    else
        for (int32_t y = 0; y < image.height(); ++y)
        {
            uint8_t* dst = RgbImageLine(img, y);
            for (int32_t x = 0; x < image.width(); ++x)
            {
                // The high byte undoes the factor 257 of RgbImageToBitmap: 32896 >> 8 is 128
                // again.
                const QRgba64 c = image.pixelColor(x, y).rgba64();
                SetRgbPixel(dst, x, uint8_t(c.red() >> 8), uint8_t(c.green() >> 8), uint8_t(c.blue() >> 8));
            }
        }
    return img;
}

TRgbImage GraphicToRgbImage(const QImage& graphic)
{
    // A painter needs a canvas with at least one pixel, so a null graphic yields a single black
    // pixel.
    QImage canvas(std::max(graphic.width(), 1), std::max(graphic.height(), 1), QImage::Format_RGB888);
    // A new QImage holds undefined pixels. The black also shows through where the graphic is
    // transparent.
    canvas.fill(Qt::black);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter p(&canvas);
        p.drawImage(0, 0, graphic);
    }
    return RgbImageFromIntfImage(canvas);
}

// Works in this order: value range, layout of map and bar, buffer, then texts on the finished
// bitmap. The range has to be complete before the labels, since the widest label decides how much
// room the map gets.
void DrawWavefrontMap(const TWavefrontResult& result, platform::TImage* target, bool useTermsMap, int32_t displayFactor)
{
    if (target == nullptr)
        return;
    const TDoubleImage& map = ShownMap(result, useTermsMap);
    const TByteMask& mask = result.Mask;
    const int32_t mw = map.Width(), mh = map.Height();
    if (mw <= 0 || mh <= 0 || mask.Width() != mw || mask.Height() != mh)
        return ClearPicture(target);
    // The limits start inverted and stay infinite when no sample inside the mask is finite, which
    // the test after the loop uses to clear the picture.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x)
            if (mask[y][x] != 0 && std::isfinite(map[y][x]))
            {
                lo = std::min(lo, map[y][x]);
                hi = std::max(hi, map[y][x]);
            }
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return ClearPicture(target);
    // A flat map would divide by zero below. Widened by 0.5 each way, a constant 12 nm gets the
    // scale 11.5 .. 12.5 and the colour of the middle.
    if (hi - lo <= 1e-30)
    {
        lo -= 0.5;
        hi += 0.5;
    }
    const int32_t s = std::max(displayFactor, 1);
    const int32_t cw = std::max(target->width(), 1), ch = std::max(target->height(), 1);
    const int32_t margin = 8 * s, barW = 24 * s, gap = 9 * s;
    QFont font = target->font();
    font.setPixelSize(13 * s);
    const QFontMetrics fm(font);
    std::string labels[6];
    int32_t widest = 0;
    for (int32_t i = 0; i < 6; ++i)
    {
        // Labels run from the top down: a range of -50 .. 50 gives 50, 30, 10, -10, -30 and -50.
        labels[i] = platform::FormatFloat("0.0", hi - (hi - lo) * i / 5) + " nm";
        widest = std::max(widest, int32_t(fm.horizontalAdvance(QString::fromStdString(labels[i]))));
    }
    const int32_t labelCol = std::max(62 * s, widest + 8 * s);
    int32_t ax = margin, ay = margin;
    // With s = 1, a 400 x 300 control and labels up to 54 pixels wide, the map gets 400 - 24 - 24
    // - 9 - 62 = 281 by 284 and is then cut to a square of 281.
    int32_t aw = cw - 3 * margin - barW - gap - labelCol, ah = ch - 2 * margin;
    // Below 32 scaled pixels for the map the scale is dropped and the map takes the whole control.
    // In the example's terms a width of 151 keeps the bar and 150 loses it.
    const bool withBar = aw >= 32 * s;
    if (!withBar)
    {
        ax = ay = 0;
        aw = cw;
        ah = ch;
    }
    // A control lower than its two margins gives a negative height, which must not reach the
    // vector sizes below.
    aw = std::max(aw, 0);
    ah = std::max(ah, 0);
    if (aw > ah)
    {
        ax += (aw - ah) / 2;
        aw = ah;
    }
    else if (ah > aw)
    {
        ay += (ah - aw) / 2;
        ah = aw;
    }

    TRgbImage buf = NewRgbImage(cw, ch);
    FillRgbImage(buf, platform::clBtnFace);
    std::vector<int32_t> cols(size_t(std::max(aw, 0))), rows(size_t(std::max(ah, 0)));
    // Maps end to end, so the first and last pixels show the first and last samples: 5 pixels over
    // 9 samples read 0, 2, 4, 6 and 8. The inner maximum avoids dividing by zero for a single
    // pixel.
    for (int32_t x = 0; x < aw; ++x)
        cols[x] = int32_t(std::lround(double(x) * (mw - 1) / std::max(1, aw - 1)));
    for (int32_t y = 0; y < ah; ++y)
        rows[y] = int32_t(std::lround(double(y) * (mh - 1) / std::max(1, ah - 1)));
    const double range = hi - lo;
    // The bands only read the map, the mask and the index tables, and each writes its own lines of
    // the buffer, so no lock is needed.
    ForEachRowBand(std::min(ah, ch - ay),
                   [&](int64_t y0, int64_t y1)
                   {
                       for (int32_t y = int32_t(y0); y <= int32_t(y1); ++y)
                       {
                           uint8_t* line = RgbImageLine(buf, ay + y);
                           const int32_t my = rows[y];
                           for (int32_t x = 0; x < aw && ax + x < cw; ++x)
                           {
                               const int32_t mx = cols[x];
                               const double v = map[my][mx];
                               if (mask[my][mx] == 0 || !std::isfinite(v))
                                   SetColorPixel(line, ax + x, platform::clBlack);
                               else
                                   SetColorPixel(line, ax + x, RainbowColor((v - lo) / range));
                           }
                       }
                   });
    const int32_t bx = ax + aw + gap, barRows = ah;
    if (withBar)
        for (int32_t i = 0; i < barRows && ay + i < ch; ++i)
        {
            uint8_t* line = RgbImageLine(buf, ay + i);
            // The top row has the colour of `hi` and the bottom row that of `lo`, matching the
            // order of the labels.
            const TRgbColor c = RainbowColor(1 - double(i) / std::max(1, barRows - 1));
            for (int32_t x = bx; x < bx + barW && x < cw; ++x)
                SetColorPixel(line, x, c);
        }
    QImage bitmap;
    RgbImageToBitmap(buf, bitmap);
    if (withBar && barRows > 0)
    {
        QPainter p(&bitmap);
        p.setPen(Qt::black);
        p.setFont(font);
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -
        // 1.
        p.drawRect(bx, ay, barW - 1, barRows - 1);
        const int32_t textH = fm.height();
        for (int32_t i = 0; i < 6; ++i)
        {
            const int32_t ty = ay + int32_t(std::lround(double(i) * (barRows - 1) / 5));
            p.drawLine(bx + barW, ty, bx + barW + 4 * s - 1, ty);
            // Centres the label on its tick, but keeps the first and last ones inside the picture.
            const int32_t top = std::clamp(ty - textH / 2, 0, std::max(0, ch - textH));
            p.drawText(bx + barW + 5 * s, top + fm.ascent(), QString::fromStdString(labels[i]));
        }
    }
    target->Picture().Assign(bitmap);
}

std::string GridCell(const QTableWidget* grid, int32_t col, int32_t row)
{
    const QTableWidgetItem* item = grid != nullptr ? grid->item(row, col) : nullptr;
    return item != nullptr ? item->text().toStdString() : std::string();
}

namespace
{

// Reuses the cell's item and leaves an equal text alone, so a refill with the same result changes
// no item. A new item belongs to the grid once it is set.
void SetCell(QTableWidget* grid, int32_t col, int32_t row, const std::string& text)
{
    QTableWidgetItem* item = grid->item(row, col);
    const QString t = QString::fromStdString(text);
    if (item == nullptr)
        grid->setItem(row, col, new QTableWidgetItem(t));
    else if (item->text() != t)
        item->setText(t);
}

// A coefficient with six decimals; one that rounds to zero reads 0.000000, never -0.000000.
std::string CoefficientText(double value)
{
    const std::string text = platform::FormatFloat("0.000000", value);
    // Looks at the digits of the text, so the formatter's own rounding decides: -0.0000004 has no
    // digit from 1 to 9 and loses its sign, while -0.000001 keeps it.
    return text.find_first_of("123456789") == std::string::npos ? platform::FormatFloat("0.000000", 0.0) : text;
}

} // namespace

void ShowZernikeTable(const TWavefrontResult& result, QTableWidget* grid)
{
    if (grid == nullptr)
        return;
    // Holds back repainting until the last line turns it on again; a return added in between would
    // leave the grid frozen.
    grid->setUpdatesEnabled(false);
    grid->setColumnCount(5);
    // Fewer coefficients than on the last fill remove the surplus rows with their items.
    grid->setRowCount(int(result.Coefficients.size()));
    // The captions are the grid's header, which stays in view while the rows scroll.
    const QStringList header = {"Use", "n", "m", "Aberration / annular Zernike mode", "Coefficient [nm]"};
    for (int32_t c = 0; c < 5; ++c)
        if (!grid->horizontalHeaderItem(c) || grid->horizontalHeaderItem(c)->text() != header[c])
            grid->setHorizontalHeaderItem(c, new QTableWidgetItem(header[c]));
    for (size_t i = 0; i < result.Coefficients.size(); ++i)
    {
        const TZernikeCoefficient& z = result.Coefficients[i];
        const int32_t r = int32_t(i);
        SetCell(grid, 0, r, z.Used ? "YES" : "NO");
        SetCell(grid, 1, r, std::to_string(z.N));
        SetCell(grid, 2, r, std::to_string(z.M));
        SetCell(grid, 3, r, z.Name);
        SetCell(grid, 4, r, CoefficientText(z.Value));
    }
    // Later fills skip this, so column widths changed since the first fill survive.
    if (grid->property("Tag").toInt() != 23111)
    {
        // The design widths, or the caption's width where the header font needs more.
        const int widths[5] = {60, 35, 35, 210, 120};
        for (int32_t c = 0; c < 5; ++c)
            platform::formparts::SetColumnWidthForCaption(grid, c, widths[c]);
        grid->setProperty("Tag", 23111);
    }
    grid->setUpdatesEnabled(true);
}

} // namespace roddier
