#pragma once
// What the windows show of a Roddier reconstruction: the false-colour wavefront picture with its
// colour scale, the coefficient table, and the copies between the 24-bit picture buffer of
// roddier/shared and Qt images.

#include "platform/gui/Graphics.h"
#include "platform/gui/ImageControl.h"
#include "roddier/shared/ResultsPicture.h"

#include <QImage>
#include <QTableWidget>

namespace roddier
{

// Every pixel; system colours (such as the button face) are resolved to their RGB value first.
void FillRgbImage(TRgbImage& img, platform::TColor colour);
// Copies the buffer into `bitmap`, keeping the bitmap's format (a null bitmap becomes RGB32).
// Rows are copied byte by byte for the 24- and 32-bit formats with 8-bit channels (alpha 255);
// every other format is written pixel by pixel.
void RgbImageToBitmap(const TRgbImage& img, QImage& bitmap);
// A copy of any image; the same byte copy for those formats, else through the pixel colours.
TRgbImage RgbImageFromIntfImage(const QImage& image);
// Draws the image at (0, 0) onto a 24-bit picture of its size and copies that.
TRgbImage GraphicToRgbImage(const QImage& graphic);

// The map (the used terms with `useTermsMap`, see ShownMap) with its colour scale, every size
// times `displayFactor` (at least 1), as the control's picture. No map, no valid value in the
// mask or a mask of another size clear the picture.
void DrawWavefrontMap(const TWavefrontResult& result, platform::TImage* target, bool useTermsMap,
                      int32_t displayFactor);

// The coefficient table: the captions in the grid's header and one row per coefficient. Column
// widths are set on the first fill only (the grid is marked with the property "Tag" = 23111).
void ShowZernikeTable(const TWavefrontResult& result, QTableWidget* grid);
// A cell's text ("" for an empty cell), as the table is read back.
std::string GridCell(const QTableWidget* grid, int32_t col, int32_t row);

} // namespace roddier
