#pragma once
// The objective of the multi-plane fit: the preparation of every measured plane (valid pixels,
// background, noise variance), the per-plane criterion (weighted least squares or a Poisson-Gauss
// deviance) with the flux and background fitted inside every evaluation, the class that turns
// Zernike coefficients and the further parameter groups (focus offsets, blur, log-amplitude, coma
// slopes) into the total misfit and its gradient, and the noise fit of the camera gain.
//
// Order of one evaluation: phase map of the coefficients; per plane, forward simulation (keeping
// the propagator's state), blur, criterion, blur adjoint and propagator adjoint; projection of the
// accumulated phase gradient on the modes. The prepared planes are shared immutably between the
// objectives of one reconstruction, so a rebuilt objective copies no image data.
//
// Threads: one thread (the reconstruction's) calls an objective; its inner loops use the pool.

#include "roddier/multiplane/DiffractionBlur.h"
#include "roddier/multiplane/DiffractionData.h"
#include "roddier/multiplane/DiffractionPropagation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace roddier
{

struct TObjectiveSettings
{
    TDiffractionVarianceModel Variance = TDiffractionVarianceModel::dvmBackground;
    TDiffractionCriterion Criterion = TDiffractionCriterion::dcLeastSquares;
    bool FitBackground = true;
    bool UserWeights = true;
};

struct TPlaneFit
{
    double Flux = 0;
    double Background = 0;
    bool FluxAtZero = false;
    double Sum = 0;
    int32_t PixelCount = 0;
    double Reduced = 0;
    double Weighted = 0;
};
using TPlaneFitArray = std::vector<TPlaneFit>;

struct TLevelSample
{
    double Level = 0;
    double Value = 0;
};
using TLevelSampleArray = std::vector<TLevelSample>;

using TSharedPreparedPlanes = std::shared_ptr<const TPreparedPlaneArray>;

TObjectiveSettings DefaultObjectiveSettings();
std::string CriterionName(TDiffractionCriterion criterion);
std::string VarianceModelName(TDiffractionVarianceModel model);
double BackgroundRadiusPx(double apertureMm, double focalLengthMm, double wavelengthNm, double zMm, double pixelUm);
// Raises with the message of the first rule the plane breaks.
void PreparePlane(TPreparedPlane& prepared, const TMeasurementPlane& plane, const TPlaneGeometry& geometry,
                  const TObjectiveSettings& settings, const framework::TDoubleImage& variance, double backgroundRadius);
// The median of the values (their order changes); NaN for none.
double MedianInPlace(std::vector<double>& values);
// The variance model var(L) = A + B L (+ C L^2) from noise samples; never raises.
void FitNoise(TNoiseFit& fit, const TDoubleVector& levels, const TDoubleVector& values, int32_t count,
              bool allowQuadratic, double factor);
void ImageNoiseSamples(TNoiseFit& fit, const TPreparedPlaneArray& planes, const TPlaneGeometryArray& geometries,
                       const TDoubleVector& discRadiusPx, double obstruction);

// The closed-form flux and background of one plane over its valid pixels.
void FitFluxBackgroundLinear(const TPreparedPlane& plane, const framework::TDoubleImage& model, bool fitBackground,
                             double& alpha, double& background, bool& fluxAtZero);
// The Poisson-Gauss deviance of one pixel with its derivatives (see the source for the names).
struct TPixelDeviance
{
    double D = 0, DMu = 0, DMuMu = 0, DMuY = 0, DY = 0, DYY = 0;
};
TPixelDeviance PoissonGaussDeviance(double y, double mu, double threshold);
// The damped Newton fit of alpha >= 0 and (with fitBackground) b; starts from alpha, b.
void FitFluxBackgroundPoisson(const TPreparedPlane& plane, const framework::TDoubleImage& model, bool fitBackground,
                              double& alpha, double& background, bool& fluxAtZero);

class TMultiPlaneObjective
{
public:
    TMultiPlaneObjective(TMultiPlanePropagator& propagator, const TPupilModel& pupil, TSharedPreparedPlanes planes,
                         const TMpIntArray& modeN, const TMpIntArray& modeM, const TObjectiveSettings& settings);
    virtual ~TMultiPlaneObjective();
    TMultiPlaneObjective(const TMultiPlaneObjective&) = delete;
    TMultiPlaneObjective& operator=(const TMultiPlaneObjective&) = delete;

    void SetFocusOffsets(const TDoubleVector& values);
    void SetBlurParameters(const TDoubleVector& values);
    void SetAmplitudeModes(const TMpIntArray& modeN, const TMpIntArray& modeM, const TDoubleVector& coefficients);
    void SetComaTerms(const TDoubleVector& values);

    double Value(const TDoubleVector& coefficients, TPlaneFitArray& fits);
    double ValueAndGradient(const TDoubleVector& coefficients, TDoubleVector& gradient, TDoubleVector& centreGradients,
                            TPlaneFitArray& fits);
    const TDoubleVector& FocusGradients() const { return focusGradients_; }
    const TDoubleVector& BlurGradients() const { return blurGradients_; }
    const TDoubleVector& AmplitudeGradients() const { return amplitudeGradients_; }
    const TDoubleVector& ComaGradients() const { return comaGradients_; }

    void SimulatePlane(int32_t i, const TDoubleVector& coefficients, framework::TDoubleImage& model, double& flux,
                       double& background);
    void ResidualNoiseSamples(const TDoubleVector& coefficients, TDoubleVector& levels, TDoubleVector& values);

    const TPreparedPlaneArray& Planes() const { return *planes_; }
    const TSharedPreparedPlanes& SharedPlanes() const { return planes_; }
    const TMpIntArray& ModeN() const { return modeN_; }
    const TMpIntArray& ModeM() const { return modeM_; }
    // 0 not yet tried, 1 in use, 2 failed for good.
    int32_t GpuState() const { return gpuState_; }

private:
    enum TGpuState
    {
        gsUntried = 0,
        gsUsable = 1,
        gsFailed = 2
    };
    TDoubleVector Table(int32_t n, int32_t m) const;
    void CheckCoefficients(const TDoubleVector& coefficients) const;
    void PhaseMap(framework::TDoubleImage& map, const TDoubleVector& coefficients, const TMpIntArray& modeN,
                  const std::vector<TDoubleVector>& tables) const;
    void PlanePhase(int32_t i, const framework::TDoubleImage& common, framework::TDoubleImage& phase,
                    bool& copied) const;
    const framework::TDoubleImage& Blurred(int32_t i, const framework::TDoubleImage& simulated,
                                           framework::TDoubleImage& scratch);
    double PlaneValue(int32_t i, const framework::TDoubleImage& model, framework::TDoubleImage* gradient,
                      TPlaneFit& fit);
    void ApplyAmplitude();
    bool EvaluateGpu(const TDoubleVector& coefficients, TDoubleVector* gradient, TDoubleVector* centreGradients,
                     TPlaneFitArray& fits, double& value);
    double Evaluate(const TDoubleVector& coefficients, TDoubleVector* gradient, TDoubleVector* centreGradients,
                    TPlaneFitArray& fits);
    double Project(const framework::TDoubleImage& map, const TDoubleVector& table) const;

    TMultiPlanePropagator& propagator_;
    TSharedPreparedPlanes planes_;
    TObjectiveSettings settings_;
    TMpIntArray modeN_, modeM_;
    int32_t gridSize_ = 0;
    double scale_ = 1;
    TMpIntArray pointX_, pointY_;
    std::vector<TDoubleVector> modeTable_;
    // Focus offsets.
    bool focusEverSet_ = false;
    bool focusOn_ = false;
    TDoubleVector focusOffsets_, focusGradients_, focusTable_;
    // Blur.
    bool blurOn_ = false;
    TDoubleVector blurParameters_, blurGradients_;
    std::vector<std::unique_ptr<TPlaneBlur>> blurs_;
    // Log-amplitude.
    bool amplitudeOn_ = false;
    TMpIntArray amplitudeN_, amplitudeM_;
    std::vector<TDoubleVector> amplitudeTables_;
    TDoubleVector amplitudeCoefficients_, amplitudeGradients_;
    // Coma slopes.
    bool comaOn_ = false;
    TDoubleVector coma_{0, 0}, comaGradients_{0, 0}, comaTableMinus_, comaTablePlus_;
    // Poisson-Gauss start cache.
    TDoubleVector cacheFlux_, cacheBackground_;
    std::vector<bool> cacheValid_;
    int32_t gpuState_ = gsUntried;
};

} // namespace roddier
