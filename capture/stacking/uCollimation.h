#pragma once
// Collimation and focusing-mask analysis of one camera frame of a single bright star:
// - AnalyseDefocusedStar: circles fitted to the outer edge of a defocused star's ring and to the
//   secondary's shadow; the shadow's offset from the ring's centre is the collimation error.
// - AnalyseBahtinov: the three spikes of a Bahtinov mask as lines; the signed distance of the
//   outer spikes' crossing from the middle spike is the focus error in pixels.
// - AnalyseTriBahtinov: nine spikes in three sets rotated by 120 degrees, each set evaluated like
//   a Bahtinov pattern; their mean is the focus error, their deviations show collimation.
// Plain functions without state. Each resets its result, returns true on success, else false with
// one of the failure texts below in Msg. Angles are measured from the image x axis towards growing
// y (rows grow downwards); a line's angle is folded into [0, 180).

#include "capture/core/uTxtCore.h"
#include "capture/devices/uFrame.h"
#include "platform/os/LargeBlocks.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

// Work images of whole frames: from the large-block allocator, so a 26 MP plane is not 25,000
// page faults.
using TSingleArr = std::vector<float, platform::TLargeBlockAllocator<float>>;

// Luminance work image, row-major, row 0 at the top.
struct TImg
{
    int32_t Width = 0;
    int32_t Height = 0;
    TSingleArr Data;
};

// One spike pixel: offsets from the star centre and its weight.
struct TPt
{
    float X = 0;
    float Y = 0;
    float W = 0;
};
using TPtArr = std::vector<TPt>;

struct TCircleFit
{
    double CX = 0;
    double CY = 0;
    double R = 0;
    int32_t N = 0; // edge points of the final fit
};

struct TDefocusResult
{
    bool Ok = false;
    std::string Msg;
    TCircleFit Outer; // the ring's outer edge
    TCircleFit Inner; // the secondary's shadow
    double DX = 0;    // Inner centre minus Outer centre, pixels
    double DY = 0;
    double Offset = 0;
    double OffsetPct = 0; // 100 x Offset / Outer.R
    double Ratio = 0;     // Inner.R / Outer.R
};

struct TBahtinovLine
{
    double X = 0; // a point of the line
    double Y = 0;
    double DirX = 0; // unit direction
    double DirY = 0;
    double Peak = 0; // strength in the angular projection
};
using TLineArr = std::vector<TBahtinovLine>;

struct TBahtinovResult
{
    bool Ok = false;
    std::string Msg;
    double CX = 0; // star centre (whole pixels)
    double CY = 0;
    double Radius = 0;                    // radius of the analysed window
    std::array<TBahtinovLine, 3> Lines{}; // first outer, middle, second outer; image coordinates
    double CrossX = 0;                    // crossing of the outer spikes
    double CrossY = 0;
    double FocusError = 0; // pixels, signed
    double Spread = 0;     // degrees between the outer spikes
};

struct TBahtinovSet
{
    std::array<TBahtinovLine, 3> Lines{};
    double CrossX = 0;
    double CrossY = 0;
    double FocusError = 0;
    double Spread = 0;      // folded angle between the outer spikes, >= 0
    double MiddleAngle = 0; // direction of the middle spike in [0, 180)
};

struct TTriBahtinovResult
{
    bool Ok = false;
    std::string Msg;
    double CX = 0;
    double CY = 0;
    double Radius = 0;
    std::array<TBahtinovSet, 3> Sets{};
    double MeanError = 0;
    std::array<double, 3> Deviation{}; // each set's FocusError minus MeanError
};

bool AnalyseDefocusedStar(const TQVFrame& frame, TDefocusResult& result);
bool AnalyseBahtinov(const TQVFrame& frame, TBahtinovResult& result);
bool AnalyseTriBahtinov(const TQVFrame& frame, TTriBahtinovResult& result);

// Steps the three analyses share, open for their tests.
namespace collimation
{
TImg FrameToLuminance(const TQVFrame& frame);
TImg BoxMean(const TImg& image, int32_t r);
void EstimateBackground(const TImg& image, double& bg, double& sigma);
double BilinearSample(const TImg& image, double x, double y);
bool FitCircle(const double* xs, const double* ys, int32_t n, double refX, double refY, TCircleFit& fit);
bool FitCircleRobust(std::vector<double> xs, std::vector<double> ys, double refX, double refY, TCircleFit& fit);
double LineAngleDeg(const TBahtinovLine& line);
double AngleDiffDeg(double a, double b);
void LineNormal(const TBahtinovLine& line, double& nx, double& ny);
// False with "the outer spikes are parallel" in msg when the outer spikes do not cross.
bool EvaluateMaskSet(const TBahtinovLine& outer1, const TBahtinovLine& middle, const TBahtinovLine& outer2, double nx,
                     double ny, TBahtinovSet& set, std::string& msg);
} // namespace collimation

// The analyses' failure texts; translatable entries of the frame pipeline's text unit.
namespace utxtprocess
{
extern TResourceString rsnoframe;
extern TResourceString rsstarisnotbrightenough;
extern TResourceString rsstarisneartheframeedge;
extern TResourceString rsstarisnotdefocusedenough;
extern TResourceString rstheouteredgecouldnotbe;
extern TResourceString rssecondaryshadowisnotvisibledefocus;
extern TResourceString rsthesecondaryshadowcouldnotbe;
extern TResourceString rssecondaryshadowhasanimplausiblesize;
extern TResourceString rsdiffractionspikesarenotvisible;
extern TResourceString rsthreespikesarenotvisibleis;
extern TResourceString rsnotalldspikesarevisible;
extern TResourceString rsthespikescouldnotbefitted;
extern TResourceString rstheouterspikesareparallel;
extern TResourceString rsthespikesdonotformthe;
extern TResourceString rsthespikesetsdonotmatch;
// These entries, for the translation.
const std::vector<TResourceString*>& CollimationTable();
} // namespace utxtprocess

} // namespace capture
