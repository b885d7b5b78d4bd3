#pragma once
// Charts and pictures of the analysers, drawn into fresh bitmaps of an image control's size and
// handed over through one publishing routine (PresentChart), which a program may redirect
// through PublishHook so that the picture lands in a zoomer instead of straight in the control:
// XY line charts with ticks, legends and error bars, Zernike bar charts, wavefront maps in a
// colour palette with a labelled colour bar, PSF pictures, and images with a display stretch and
// overlay marks (also drawn as a zoomed view straight from the data). GUI thread only; colours
// are TColor values (0xBBGGRR). The tick, number and palette rules are plain functions that the
// tests reach without a window.

#include "framework/image/shared/ImageTypes.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/ImageControl.h"

#include <QImage>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework
{

using platform::TColor;
using platform::TImage;

enum class TSeriesStyle
{
    ssLine,
    ssPoints,
    ssLinePoints,
    ssDash
};

struct TGraphSeries
{
    TDoubleVector X;
    TDoubleVector Y;
    TDoubleVector Err;
    TColor Color = platform::clBlack;
    TSeriesStyle Style = TSeriesStyle::ssLine;
    std::string Name;
};
using TGraphSeriesArray = std::vector<TGraphSeries>;

struct TGraphOptions
{
    std::string Title;
    std::string XCaption;
    std::string YCaption;
    bool IncludeZero = false;
    bool FixedY = false;
    double YMin = 0;
    double YMax = 0;
    bool FixedX = false;
    double XMin = 0;
    double XMax = 0;
    bool ZeroLine = false;
    TDoubleVector XMarks;
};

// Receives every published chart; View is true for a rendered zoomed view that must not become
// a zoomer's source. The hook copies what it keeps.
using TPublishHook = std::function<void(TImage* target, const QImage& b, bool view)>;
extern TPublishHook PublishHook;

enum class TMapPalette
{
    mpJet,
    mpDiverging,
    mpGray
};

struct TOverlayCircle
{
    double X = 0, Y = 0, R = 0;
    TColor Color = platform::clRed;
};

struct TOverlayMark
{
    double X = 0, Y = 0;
    TColor Color = platform::clRed;
};

struct TGrayOverlay
{
    std::vector<TOverlayCircle> Circles;
    std::vector<TOverlayMark> Marks;
};

// Chart records and publishing.
void MakeGraphSeries(TGraphSeries& s, const TDoubleVector& x, const TDoubleVector& y, TColor color, TSeriesStyle style,
                     const std::string& name);
void InitGraphOptions(TGraphOptions& o, const std::string& title, const std::string& xCaption,
                      const std::string& yCaption);
QImage NewChartBitmap(const TImage* target);
void PresentChart(TImage* target, const QImage& b, bool view);
bool IsFiniteNumber(double v);

// Axis rules.
double NiceStep(double range, int32_t n);
std::string FormatTick(double v, double step);
// The tick values from min to max as both charts draw them (at most 200).
TDoubleVector TickValues(double min, double max, double step);

// Charts.
void DrawNoData(TImage* target, const std::string& text);
// Whether a text the control painted (a placeholder's line) needs more room than its picture
// gave it: a placeholder drawn before its view had its size, to be drawn again at once.
bool DrawnTextCut(const QWidget* control);
void DrawXYChart(TImage* target, const TGraphSeriesArray& series, const TGraphOptions& options);
void DrawZernikeBars(TImage* target, const TDoubleVector& coeffs, const TDoubleVector& errors,
                     const std::vector<bool>& removed, int32_t firstTerm, bool fringe, const std::string& title,
                     const std::string& yCaption);

// The legend's place in an XY chart. XYChartPixels: the drawn curves in pixels, one polygon per
// unbroken piece of a line, per marker and per error bar. FreeLegendCorner: the first corner of
// the plot (top left, top right, bottom left, bottom right, 2 pixels in) where a box of the
// legend's size keeps kCurveReach pixels from every curve; none when every corner is crossed.
constexpr int kCurveReach = 4;
std::vector<QPolygon> XYChartPixels(const TGraphSeriesArray& series, const std::function<QPoint(double, double)>& pixel);
bool CurveMeetsRect(const QPolygon& curve, const QRect& rect);
std::optional<QRect> FreeLegendCorner(QSize legendSize, const QRect& plot, const std::vector<QPolygon>& curves);

// Colour maps and image pictures.
TColor PaletteColor(TMapPalette palette, double v);
void DrawMapWithScale(TImage* target, const TDoubleImage& map, const TByteMask& mask, const std::string& title,
                      TMapPalette palette, const std::string& unitCaption, bool symmetric);
// The colour bar's labels of a map from lo to hi: the maximum, the middle and the minimum with
// one decimal, or with as many more (up to six) as it takes for the three to read differently,
// so a small range (a wrapped phase residual of +-0.04 rad) does not read 0.0 / 0.0 / 0.0.
std::vector<std::string> MapScaleLabels(double lo, double hi);
void DrawPsfImage(TImage* target, const TDoubleImage& psf, const std::string& title);
void AddOverlayCircle(TGrayOverlay& o, TColor color, double x, double y, double r);
void AddOverlayMark(TGrayOverlay& o, TColor color, double x, double y);
void DrawImageMatrix(TImage* target, const std::vector<const TDoubleImage*>& planes, const std::string& title,
                     const TGrayOverlay& overlay, bool logScale, double loPct, double hiPct, double zoom,
                     double centerX, double centerY, bool autoStretch, bool linked);
void DrawGrayOverlay(TImage* target, const TDoubleImage& plane, const std::string& title, const TGrayOverlay& overlay,
                     bool logScale, bool autoStretch, double loPct, double hiPct, double zoom, double centerX,
                     double centerY);
void DrawRgbImage(TImage* target, const TDoubleImage& r, const TDoubleImage& g, const TDoubleImage& b,
                  const std::string& title, const TGrayOverlay& overlay, bool autoStretch, bool linked, double loPct,
                  double hiPct, double zoom, double centerX, double centerY);
void ImageMatrixLayout(const TImage* target, int32_t cols, int32_t rows, double& scale, double& x0, double& y0);

// The statistics step of an image: every s-th row and column, at most about 100 000 samples.
int32_t ImageStatisticsStep(int32_t cols, int32_t rows);
// The reduction box of a scale: up to k x k image pixels per output pixel.
int32_t ImageReductionBox(double scale);

} // namespace framework
