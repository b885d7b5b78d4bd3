#pragma once
// The per-plane blur of the multi-plane solver: an elliptical Gaussian with the covariance
// (sxx, syy, sxy) in pixels^2 (sxx along the columns, syy along the rows), applied by FFT to one
// image size with zero padding, and its adjoint (the gradient with respect to the unblurred image
// and to the three covariance parameters). The transfer function is
// T(fx, fy) = exp(-2 pi^2 (sxx fx^2 + syy fy^2 + 2 sxy fx fy)), frequencies in cycles per pixel.
//
// Thread safety: one object is used by one thread at a time; each has its own FFT plan.

#include "framework/image/shared/ImageTypes.h"
#include "roddier/shared/ComplexMathUnit.h"

#include <cstdint>
#include <vector>

namespace roddier
{

// The smallest integer >= max(n, 2) with no prime factor but 2, 3 and 5.
int64_t NextSmooth235(int64_t n);
// Makes the covariance positive semidefinite: negative eigenvalues become 0.
void ProjectCovariance(double& sxx, double& syy, double& sxy);
// The axes (standard deviations, px) and the angle (degrees) of the projected covariance.
void BlurEllipse(double sxx, double syy, double sxy, double& major, double& minor, double& angle);

class TPlaneBlur
{
public:
    // Raises "PlaneBlur: invalid image size" for a negative size or one whose FFT grid would not
    // fit 32-bit indices.
    TPlaneBlur(int32_t width, int32_t height);
    virtual ~TPlaneBlur();
    TPlaneBlur(const TPlaneBlur&) = delete;
    TPlaneBlur& operator=(const TPlaneBlur&) = delete;

    int32_t Width() const { return Width_; }
    int32_t Height() const { return Height_; }
    int32_t Nx() const { return Nx_; }
    int32_t Ny() const { return Ny_; }
    // How often the transfer table was computed: a repeated Apply with equal parameters reuses it.
    int64_t TransferBuilds() const { return TransferBuilds_; }

    // Raises "PlaneBlur: model size differs" unless model is Width x Height.
    void Apply(framework::TDoubleImage& blurred, const framework::TDoubleImage& model, double sxx, double syy,
               double sxy);
    // gradient: d(scalar)/d(blurred image of the last Apply). Raises "PlaneBlur: Adjoint without
    // Apply" before any Apply and "PlaneBlur: model size differs" for a gradient of another size.
    void Adjoint(const framework::TDoubleImage& gradient, framework::TDoubleImage& modelGradient, double& gSxx,
                 double& gSyy, double& gSxy);

private:
    bool SameSize(const framework::TDoubleImage& image) const;
    void SetParameters(double sxx, double syy, double sxy);
    void LoadPadded(const framework::TDoubleImage& image);
    void ReadCropped(framework::TDoubleImage& image) const;

    int32_t Width_ = 0;
    int32_t Height_ = 0;
    int32_t Nx_ = 0;
    int32_t Ny_ = 0;
    TFFTRectPlan Plan_;
    std::vector<TComplexSample> Spectrum_;
    std::vector<double> T_, Cxx_, Cyy_, Cxy_;
    double Sxx_ = 0, Syy_ = 0, Sxy_ = 0;
    bool ParamsValid_ = false;
    bool Applied_ = false;
    int64_t TransferBuilds_ = 0;
};

} // namespace roddier
