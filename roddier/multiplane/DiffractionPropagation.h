#pragma once
// The sampling plan of the multi-plane propagation: for one set of planes and one optical setting,
// the pupil grid, the FFT grid, the FFT step on each detector and the defocus phase step at the
// pupil edge; settings that cannot work are refused with a message that says what to change.
// Units: z, D, f, L in mm; pitches, steps, fields, spans and discs in um; wavelengths in nm.

#include "roddier/multiplane/DiffractionData.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace roddier
{

struct TPlaneGeometry
{
    int32_t Width = 0;
    int32_t Height = 0;
    double PitchXUm = 0;
    double PitchYUm = 0;
    double CentreX = 0;
    double CentreY = 0;
    double Rotation = 0;
    bool FlipX = false;
    bool FlipY = false;
    double ZMm = 0;
    double WavelengthNm = 0; // 0 or less: the common wavelength
};
using TPlaneGeometryArray = std::vector<TPlaneGeometry>;

struct TPropagationSettings
{
    TDiffractionPropagation Propagation = TDiffractionPropagation::dpmFocalScale;
    int32_t PupilSamples = 0;
    int32_t MinPad = 4;
    int32_t GridSize = 0;
    int32_t GridLimit = 4096;
    int32_t PixelSubsamples = 2;
    double FieldMargin = 1.1;
    double FftSamplesPerPixel = 2.0;
    bool ExactDefocus = false;
    double BandNm = 0;
    int32_t BandSamples = 0;
};

struct TPropagationPlan
{
    int32_t PupilSamples = 0;
    int32_t GridSize = 0;
    int32_t PixelSubsamples = 0;
    double PupilPitchMm = 0;
    TDiffractionPropagation Propagation = TDiffractionPropagation::dpmFocalScale;
    bool ExactDefocus = false;
    double BandNm = 0;
    int32_t WavelengthsPerPlane = 0;
    TDoubleVector FftStepUm;
    TDoubleVector FieldUm;
    TDoubleVector SpanUm;
    TDoubleVector DiscUm;
    TDoubleVector SamplesPerPixel;
    TDoubleVector EdgePhaseStep;
    std::string Text; // lines separated by CR LF
};

TPropagationSettings DefaultPropagationSettings();
TPlaneGeometry PlaneGeometryOf(const TMeasurementPlane& plane);
double PropagationDistance(TDiffractionPropagation propagation, double focalLengthMm, double zMm);
void DetectorToPupilAxes(const TPlaneGeometry& geometry, double x, double y, double& u, double& v);
double PlaneSpanUm(const TPlaneGeometry& geometry, double radiusUm);
TPlaneGeometryArray ExpandSpectralPlanes(const TPlaneGeometryArray& planes, int32_t samples, double wavelengthNm,
                                         double bandNm);
bool IsEvenSmooth235(int64_t n);
// False with one message in error and an empty plan when the setting cannot work; nothing raised.
// The RMS-normalised Zernike term (n, m) at (rho, theta), as AmplitudeZernikeTerm.
double ZernikeTermValue(int32_t n, int32_t m, double rho, double theta);
// An M x M OPD map over the pupil grid, 0 outside the mask: the sum of the terms with a non-zero
// coefficient, at x = (column - c) / R * e, y = (row - c) / R * e with c = (M - 1) / 2, R = M / 2
// and e = max(1, GridScale). Rows are computed on the pool. Only as many terms as all three lists
// hold are summed.
void ZernikeOpdMap(framework::TDoubleImage& map, const TPupilModel& pupil, const TMpIntArray& modeN,
                   const TMpIntArray& modeM, const TDoubleVector& coefficients);
bool BuildPropagationPlan(const TPlaneGeometryArray& planes, const TPropagationSettings& settings,
                          TPropagationPlan& plan, std::string& error, double apertureMm, double focalLengthMm,
                          double wavelengthNm);

// The CPU sampling table of one sampled plane: the defocus OPD of every active pupil sample and,
// per sub-sample ((r * Width + c) * S + a) * S + b, the four FFT-grid indices and the two
// fractions of its bilinear interpolation, and the factor from |F|^2 to pixel intensity.
struct TPlaneSampling
{
    TPlaneGeometry Geometry;
    TDoubleVector DefocusNm;
    TMpIntArray Index00;
    TMpIntArray Index10;
    TMpIntArray Index01;
    TMpIntArray Index11;
    TDoubleVector FracX;
    TDoubleVector FracY;
    double IntensityScale = 0;
};

class TDiffractionGpuContext;

// The forward model of the multi-plane solver: from the OPD of the pupil (and optionally a
// log-amplitude) it simulates the image of every plane, with S x S pixel integration and an
// optional spectral band (sampled plane s = b * K + i is plane i at wavelength sample b), and its
// adjoint turns an intensity gradient back into OPD, log-amplitude and centre gradients.
//
// Order of use: Forward (keep) then Adjoint, plane by plane; the kept state is lost by any other
// simulation, a geometry change of the plane or SetLogAmplitude. The transforms run on the GPU
// library when one is usable at creation (unless RODDIER_MP_GPU is "0"), else on the CPU; a GPU
// failure falls back to the CPU for good and the current call is redone there.
//
// Threads: one thread at a time uses a propagator (no lock of its own). Every CPU simulation and
// adjoint holds the process-wide FFT lock for the whole plane, since the shared N x N buffer and
// its plans serve the whole program.
class TMultiPlanePropagator
{
public:
    TMultiPlanePropagator(const TPupilModel& pupil, const TPlaneGeometryArray& planes, const TPropagationPlan& plan);
    virtual ~TMultiPlanePropagator();
    TMultiPlanePropagator(const TMultiPlanePropagator&) = delete;
    TMultiPlanePropagator& operator=(const TMultiPlanePropagator&) = delete;

    int32_t PlaneCount() const { return int32_t(planes_.size()); }
    const TPlaneGeometry& PlaneGeometry(int32_t i) const;
    // Only the axis, rotation and mirroring may change; all sampled planes of plane i follow.
    void SetPlaneGeometry(int32_t i, const TPlaneGeometry& geometry);
    bool HasGpu() const { return gpu_ != nullptr; }
    const std::string& BackendText() const { return backendText_; }
    int32_t ActiveSampleCount() const { return int32_t(column_.size()); }

    void Forward(int32_t i, framework::TDoubleImage& image, const framework::TDoubleImage& opd, bool keep);
    // Adds into opdGradient (an empty map becomes M x M zeros) and returns the centre gradients.
    void Adjoint(int32_t i, const framework::TDoubleImage& gradient, framework::TDoubleImage& opdGradient,
                 double& centreXGradient, double& centreYGradient);
    void SetLogAmplitude(const framework::TDoubleImage& map);
    // The M x M map into which the CPU adjoint adds the log-amplitude gradient; nullptr: none.
    void SetLogAmplitudeGradient(framework::TDoubleImage* map);

    // The modal GPU path of the objective.
    bool CanUseGpuModes() const;
    bool SetGpuModes(const void* owner, const std::vector<TDoubleVector>& modes, const TMpIntArray& columns,
                     const TMpIntArray& rows, int32_t gridSize);
    void ReleaseGpuModes(const void* owner);
    // The image stays empty when the GPU failed.
    void ForwardModal(int32_t i, framework::TDoubleImage& image, const TDoubleVector& coefficients);
    bool AdjointModalAccumulate(int32_t i, const framework::TDoubleImage& gradient, double& centreXGradient,
                                double& centreYGradient);
    bool ProjectModalGradient(TDoubleVector& gradient);

    // How many sampling tables were built so far (each preparation counts).
    int32_t PreparedTables() const { return preparedTables_; }

private:
    void TryCreateGpuBackend();
    void FallBackToCpu(std::string reason); // by value: the reason often lives in the context it frees
    void PreparePlaneSampling(int32_t s);
    void EnsurePrepared(int32_t s);
    double SampleWavelength(int32_t s) const;
    double DefocusOpdNm(double r2, double zMm, double distanceMm) const;
    void CheckGradientSize(int32_t s, const framework::TDoubleImage& gradient) const;
    void ForwardSample(int32_t s, framework::TDoubleImage& image, const framework::TDoubleImage& opd, bool keep);
    void AdjointSample(int32_t s, const framework::TDoubleImage& gradient, framework::TDoubleImage& opdGradient,
                       double& centreXGradient, double& centreYGradient);
    void ForwardCpu(int32_t s, framework::TDoubleImage& image, const framework::TDoubleImage& opd, bool keep);
    void AdjointCpu(int32_t s, const framework::TDoubleImage& gradient, framework::TDoubleImage& opdGradient,
                    double& centreXGradient, double& centreYGradient);
    bool GpuForward(int32_t s, framework::TDoubleImage& image);
    void ApplySampledGeometry(int32_t s, const TPlaneGeometry& geometry);

    TPropagationPlan plan_;
    double wavelengthNm_ = 0;
    double focalLengthMm_ = 0;
    int32_t bands_ = 1;
    // Active pupil samples, row-major over the M x M grid.
    TMpIntArray column_, row_, fftIndex_;
    TDoubleVector amplitude_, baseAmplitude_, radius2_;
    double energy_ = 0;
    TPlaneGeometryArray planes_;
    std::vector<TPlaneSampling> sampling_;
    std::vector<bool> prepared_;
    int32_t preparedTables_ = 0;
    // Adjoint state.
    int32_t keptPlane_ = -1;
    std::vector<std::complex<double>> keptSpectrum_;
    std::vector<std::complex<double>> keptField_;
    std::vector<double> weights_;
    std::vector<double> intensity_; // |F|^2 of the last CPU simulation (of the kept plane while one is kept)
    framework::TDoubleImage bandOpd_;
    framework::TDoubleImage lastOpd_;
    framework::TDoubleImage* logAmplitudeGradient_ = nullptr;
    // GPU state.
    std::unique_ptr<TDiffractionGpuContext> gpu_;
    int32_t lastGpuPlane_ = -1;
    bool opdUploaded_ = false;
    TDoubleVector uploadedOpd_;
    const void* modeOwner_ = nullptr;
    bool coefficientsValid_ = false;
    TDoubleVector uploadedCoefficients_;
    double uploadedRatio_ = 0;
    TDoubleVector work1_, work2_;
    std::string backendText_ = "CPU";
};

// The bytes a sampling table of width x height pixels at S x S sub-samples takes (32 per sub-sample).
double SamplingTableBytes(int32_t width, int32_t height, int32_t subsamples);

} // namespace roddier
