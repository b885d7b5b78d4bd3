#pragma once
// The simulated CMOS sensor: turns an image of photo-electrons (or nothing, for darks and
// biases) into 16-bit ADU values with photo-response non-uniformity, temperature-dependent dark
// current with log-normal scatter, hot pixels, amp glow, column and pixel bias, Poisson shot
// noise, cosmic rays, full-well clipping, read noise, conversion gain, offset and ADC steps.
//
// Every fixed pattern is a hash of the unbinned pixel coordinates and the serial number, so one
// sensor shows the same defects in every binning and sub-frame. The patterns of a frame geometry
// are built once into single-precision maps (BuildSensorMaps, on up to eight threads for large
// frames) and kept in a cache that the caller owns, keyed by SensorSignature.
//
// Also here: the gain model of conversion gain, read noise and full well, the operating point read
// from a sensor-analysis CSV, and the sensor's FITS header cards.
//
// Threads: BuildSensorMaps starts up to seven band threads (4 MiB stacks) besides the caller; they
// write disjoint rows of the maps and are joined before it returns. Everything else runs in the
// caller's thread; one cache serves one frame at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capture
{

struct TOrvoSensor
{
    double EPerAdu = 1.0;
    double ReadNoiseE = 2.5;
    double FullWellE = 15000.0; // one unbinned pixel
    double OffsetAdu = 200.0;
    int32_t AdcBits = 12;
    double TemperatureC = -10.0;
    double DarkRate = 0.5; // mean, e-/s at DarkRefC
    double DarkRefC = 20.0;
    double DarkDoublingC = 6.0;
    double DarkSigma = 0.3;
    double Prnu = 0.01;
    double HotFraction = 0.0002;
    double HotRate = 50.0;
    double GlowRate = 0.0;    // 0 = no amp glow
    double GlowX = 1.0;       // fraction of the sensor width
    double GlowY = 0.5;       // fraction of the sensor height
    double GlowScale = 150.0; // unbinned pixels
    double ColumnBiasAdu = 1.5;
    double PixelBiasAdu = 1.0;
    double CosmicRate = 0.02; // events per cm² and s
    double PixelUm = 2.9;
    uint32_t Serial = 290;
    int32_t SensorWidth = 1936;
    int32_t SensorHeight = 1096;
};

struct TOrvoSensorFrame
{
    int32_t Width = 0; // binned pixels
    int32_t Height = 0;
    int32_t Bin = 1;
    int32_t StartX = 0; // binned pixels
    int32_t StartY = 0;
};

struct TOrvoSensorStats
{
    int32_t Cosmics = 0;
    int32_t Saturated = 0;
};

struct TOrvoSensorCache
{
    std::string Signature;
    std::vector<float> GainMap; // mean photo-response factor
    std::vector<float> DarkMap; // summed dark current at the reference temperature, e-/s
    std::vector<float> BiasMap; // mean bias deviation, ADU, without the offset
};

struct TOrvoGainModel
{
    double EPerAdu0 = 1.0;
    double DbPerStep = 0.1;
    double ReadNoiseFloorE = 0.8;
    double ReadNoiseGain0E = 3.2;
    double FullWellE = 15000.0;
    double HcgGain = 0; // gain from which the high-conversion-gain mode applies; 0 = never
    double HcgNoiseFactor = 0.5;
    double HcgWellFactor = 0.3;
};

struct TSensorOperatingPoint
{
    double EPerAdu = 0;
    double ReadNoiseE = 0;
    double FullWellE = 0;
    double OffsetAdu = 0;
};

TOrvoSensor DefaultSensor();
TOrvoGainModel DefaultGainModel();

double GainFactor(const TOrvoGainModel& model, double gain);
// Read noise in electrons at a gain (the name is historical: the value is not in ADU).
double SensorReadNoiseAdu(const TOrvoGainModel& model, double gain);
void GainOperatingPoint(TSensorOperatingPoint& point, const TOrvoGainModel& model, double gain);

TOrvoSensorFrame MakeSensorFrame(int32_t width, int32_t height, int32_t bin, int32_t startX, int32_t startY);
double DarkTemperatureFactor(const TOrvoSensor& sensor);
bool IsHotPixel(const TOrvoSensor& sensor, int32_t ux, int32_t uy);

// `signal` holds Width x Height photo-electrons, or has another length for a dark frame;
// `noiseSeed` 0 turns shot noise, read noise and cosmic rays off. `adu` receives Width x Height
// values in row-major order (empty for a frame without pixels); it must not be the storage of
// `signal` (SimulateSensorFrameInPlace is that case). Large frames are worked on several threads,
// with the same result as on one.
TOrvoSensorStats SimulateSensorFrame(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                     std::span<const float> signal, uint32_t noiseSeed, std::vector<float>& adu,
                                     TOrvoSensorCache& cache, double exposureS);
// The same with the signal in `pixels` (Width x Height photo-electrons, or another length for a
// dark frame), which receives the ADU: no second frame-sized buffer. The frame is the same as
// SimulateSensorFrame's for the same signal and seed.
TOrvoSensorStats SimulateSensorFrameInPlace(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                            std::vector<float>& pixels, uint32_t noiseSeed, TOrvoSensorCache& cache,
                                            double exposureS);
// The same without a cache, every pixel's patterns computed on the fly.
TOrvoSensorStats SimulateSensorFrameDirect(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame,
                                           std::span<const float> signal, uint32_t noiseSeed, std::vector<float>& adu,
                                           double exposureS);
std::string SensorSignature(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame);
void BuildSensorMaps(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, TOrvoSensorCache& cache);
// BuildSensorMaps with a given number of bands (clamped to 1 .. Height), for measurements.
void BuildSensorMapsInBands(const TOrvoSensor& sensor, const TOrvoSensorFrame& frame, TOrvoSensorCache& cache,
                            int32_t bands);

// Appends INSTRUME, CCD-TEMP, SET-TEMP, GAIN, OFFSET, EGAIN, SIM-RN, SIM-DARK and SIM-SER as
// 80-character cards.
void SensorFitsCards(std::string& text, const TOrvoSensor& sensor, int32_t gainSetting,
                     const std::string& instrumentName);
// Reads the operating point at `gain` from a sensor-analysis CSV; false with one of four texts
// in `errorText`, the point then untouched.
bool LoadSensorAnalysis(const std::string& fileName, TSensorOperatingPoint& point, std::string& errorText, double gain);

} // namespace capture
