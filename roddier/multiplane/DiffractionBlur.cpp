/*
 * Blurs an image with an elliptical Gaussian given by its covariance in pixels squared, and
 * carries a gradient back through the same blur. The constructor fixes the image size, the padded
 * FFT grid and the frequency tables; Apply then filters a model and keeps its spectrum. Adjoint
 * combines that spectrum with a gradient image to get the gradients for the model and the three
 * covariance terms. Both share one FFT buffer and the current transfer function, so Adjoint
 * belongs to the latest Apply.
 */
#include "roddier/multiplane/DiffractionBlur.h"

#include "platform/classlib/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace roddier
{
namespace
{

constexpr double kMinus2Pi2 = -19.739208802178716;
constexpr double kMinus4Pi2 = -39.47841760435743;
constexpr double kDegPerRad = 57.29577951308232;
// Zero samples added per axis. FFT convolution is circular, and the gap takes up blur tails that
// would otherwise wrap onto the opposite edge.
constexpr int32_t kPadding = 32;
// Above this many samples per axis the grid's sample count would no longer fit 32-bit indices.
constexpr int64_t kMaxAxis = 1 << 15;

// Signed frequency in cycles per pixel, in FFT order: for n = 4 it gives 0, 0.25, -0.5, -0.25.
double Frequency(int32_t k, int32_t n)
{
    return k < (n + 1) / 2 ? static_cast<double>(k) / n : static_cast<double>(k - n) / n;
}

// Needs n > 0, as zero would divide forever; NextSmooth235 starts at 2 for this reason.
bool IsSmooth235(int64_t n)
{
    for (int64_t p : {2, 3, 5})
        while (n % p == 0)
            n /= p;
    return n == 1;
}

} // namespace

bool TPlaneBlur::SameSize(const framework::TDoubleImage& image) const
{
    // An image without samples has no meaningful other dimension.
    if (int64_t{Width_} * Height_ == 0)
        return int64_t{image.Width()} * image.Height() == 0;
    return image.Width() == Width_ && image.Height() == Height_;
}

int64_t NextSmooth235(int64_t n)
{
    int64_t k = std::max<int64_t>(n, 2);
    while (!IsSmooth235(k))
        ++k;
    return k;
}

// Replaces a matrix that is no covariance by the nearest one, setting negative eigenvalues to 0
// and keeping the axes. For (1, 1, 2) the eigenvalues 3 and -1 become 3 and 0, giving (1.5, 1.5,
// 1.5). Valid input returns unchanged to the last bit.
void ProjectCovariance(double& sxx, double& syy, double& sxy)
{
    const double m = 0.5 * (sxx + syy);
    const double h = 0.5 * (sxx - syy);
    const double e = std::sqrt(h * h + sxy * sxy);
    double l1 = m + e;
    double l2 = m - e;
    if (l1 >= 0 && l2 >= 0)
        return;
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    l1 = std::max(l1, 0.0);
    l2 = std::max(l2, 0.0);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    sxx = l1 * c * c + l2 * s * s;
    syy = l1 * s * s + l2 * c * c;
    sxy = (l1 - l2) * s * c;
}

void BlurEllipse(double sxx, double syy, double sxy, double& major, double& minor, double& angle)
{
    ProjectCovariance(sxx, syy, sxy);
    const double m = 0.5 * (sxx + syy);
    const double h = 0.5 * (sxx - syy);
    const double e = std::sqrt(h * h + sxy * sxy);
    // Even after projection, rounding can leave an eigenvalue slightly below 0, so the clamp keeps
    // the root real.
    major = std::sqrt(std::max(0.0, m + e));
    minor = std::sqrt(std::max(0.0, m - e));
    angle = 0.5 * std::atan2(2 * sxy, sxx - syy) * kDegPerRad;
}

TPlaneBlur::TPlaneBlur(int32_t width, int32_t height)
{
    if (width < 0 || height < 0 || width > kMaxAxis || height > kMaxAxis)
        throw platform::Exception("PlaneBlur: invalid image size");
    Width_ = width;
    Height_ = height;
    // An axis of 100 becomes 132 with padding and then 135 = 27 * 5, a length with small factors
    // that suits the FFT.
    Nx_ = static_cast<int32_t>(NextSmooth235(int64_t{width} + kPadding));
    Ny_ = static_cast<int32_t>(NextSmooth235(int64_t{height} + kPadding));
    FFTRectCreate(Nx_, Ny_, Plan_);
    const size_t n = static_cast<size_t>(Nx_) * static_cast<size_t>(Ny_);
    Spectrum_.assign(n, TComplexSample{});
    T_.assign(n, 1.0);
    Cxx_.resize(n);
    Cyy_.resize(n);
    Cxy_.resize(n);
    for (int32_t y = 0; y < Ny_; ++y)
    {
        const double fy = Frequency(y, Ny_);
        for (int32_t x = 0; x < Nx_; ++x)
        {
            const double fx = Frequency(x, Nx_);
            const size_t k = static_cast<size_t>(y) * Nx_ + x;
            // These tables are the derivatives of the transfer's exponent by each covariance term.
            // SetParameters uses them to build T_, and Adjoint to differentiate it.
            Cxx_[k] = kMinus2Pi2 * fx * fx;
            Cyy_[k] = kMinus2Pi2 * fy * fy;
            Cxy_[k] = kMinus4Pi2 * fx * fy;
        }
    }
}

TPlaneBlur::~TPlaneBlur()
{
    FFTRectDestroy(Plan_);
}

void TPlaneBlur::SetParameters(double sxx, double syy, double sxy)
{
    ProjectCovariance(sxx, syy, sxy);
    // Compared after projection, so different inputs that project to the same covariance share one
    // transfer function and skip the exponentials.
    if (ParamsValid_ && sxx == Sxx_ && syy == Syy_ && sxy == Sxy_)
        return;
    Sxx_ = sxx;
    Syy_ = syy;
    Sxy_ = sxy;
    ParamsValid_ = true;
    for (size_t k = 0; k < T_.size(); ++k)
        T_[k] = std::exp(sxx * Cxx_[k] + syy * Cyy_[k] + sxy * Cxy_[k]);
    ++TransferBuilds_;
}

void TPlaneBlur::LoadPadded(const framework::TDoubleImage& image)
{
    TComplexSample* buf = Plan_.Buffer;
    // The whole buffer is cleared, since the previous transform left values in the padding too.
    std::fill(buf, buf + static_cast<size_t>(Nx_) * Ny_, TComplexSample{});
    for (int32_t y = 0; y < Height_; ++y)
    {
        const double* row = image[y];
        TComplexSample* out = buf + static_cast<size_t>(y) * Nx_;
        for (int32_t x = 0; x < Width_; ++x)
            out[x] = TComplexSample(row[x], 0.0);
    }
}

void TPlaneBlur::ReadCropped(framework::TDoubleImage& image) const
{
    const double scale = 1.0 / (static_cast<double>(Nx_) * Ny_);
    // The image takes height first, the reverse of this class's constructor.
    image = framework::TDoubleImage(Height_, Width_);
    for (int32_t y = 0; y < Height_; ++y)
    {
        const TComplexSample* in = Plan_.Buffer + static_cast<size_t>(y) * Nx_;
        double* row = image[y];
        for (int32_t x = 0; x < Width_; ++x)
            row[x] = in[x].real() * scale;
    }
}

void TPlaneBlur::Apply(framework::TDoubleImage& blurred, const framework::TDoubleImage& model, double sxx, double syy,
                       double sxy)
{
    if (!SameSize(model))
        throw platform::Exception("PlaneBlur: model size differs");
    SetParameters(sxx, syy, sxy);
    LoadPadded(model);
    FFTRectExecute(Plan_, false);
    TComplexSample* buf = Plan_.Buffer;
    // The spectrum must be saved before filtering, because Adjoint applies T_ itself.
    std::copy(buf, buf + Spectrum_.size(), Spectrum_.begin());
    for (size_t k = 0; k < T_.size(); ++k)
        buf[k] *= T_[k];
    Applied_ = true;
    FFTRectExecute(Plan_, true);
    ReadCropped(blurred);
}

void TPlaneBlur::Adjoint(const framework::TDoubleImage& gradient, framework::TDoubleImage& modelGradient, double& gSxx,
                         double& gSyy, double& gSxy)
{
    if (!Applied_)
        throw platform::Exception("PlaneBlur: Adjoint without Apply");
    if (!SameSize(gradient))
        throw platform::Exception("PlaneBlur: model size differs");
    LoadPadded(gradient);
    FFTRectExecute(Plan_, false);
    TComplexSample* buf = Plan_.Buffer;
    double ax = 0, ay = 0, axy = 0;
    for (size_t k = 0; k < T_.size(); ++k)
    {
        const TComplexSample g = buf[k];
        const TComplexSample m = Spectrum_[k];
        // Real part of conj(g) * m, times the transfer. Weighted by a table and summed, it gives
        // that covariance term's gradient by Parseval's theorem, hence the division by the grid's
        // sample count.
        const double v = (g.real() * m.real() + g.imag() * m.imag()) * T_[k];
        ax += v * Cxx_[k];
        ay += v * Cyy_[k];
        axy += v * Cxy_[k];
        // The transfer is real, so the blur's adjoint multiplies by the same T_, with padding and
        // cropping trading places.
        buf[k] = g * T_[k];
    }
    const double n = static_cast<double>(Nx_) * Ny_;
    gSxx = ax / n;
    gSyy = ay / n;
    gSxy = axy / n;
    FFTRectExecute(Plan_, true);
    ReadCropped(modelGradient);
}

} // namespace roddier
