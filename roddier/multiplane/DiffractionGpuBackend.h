#pragma once
// The GPU back end of the multi-plane propagator: the test whether the loaded Roddier GPU library
// (libroddier_cuda.so, libroddier_vulcan.so, loaded and self-tested by roddier/core) offers the
// multi-plane entry points, their binding, and one library-side context per propagator with one
// wrapper per entry point. No operation raises: a failure returns false and leaves its reason in
// LastError. Every call into the library runs with all floating-point exceptions masked, and the
// caller's floating-point environment (mask and flags) is restored afterwards, failed calls
// included.
//
// Threads: a context is used by the thread that uses its propagator; it has no lock.

#include "roddier/multiplane/DiffractionData.h"

#include <array>
#include <cstdint>
#include <string>

namespace roddier
{

// The geometry of one sampled plane as mp_set_plane takes it: centre x, y, pitch x, y, cos and
// sin of the rotation, flip x, flip y (1 or 0), FFT step dx (um), intensity scale, rotated (1 or
// 0), and the four derivatives of the FFT coordinates with respect to the centre.
using TMPGeometry = std::array<double, 15>;

// The signatures of the multi-plane exports as this program calls them. A status is non-zero for
// success; arrays are pointers to their first element, an empty array is a null pointer.
extern "C"
{
    using TMpGetAbiVersion = int32_t (*)();
    using TMpGetLastError = void (*)(void* handle, char* buffer, int32_t length);
    using TMpCreate = void* (*)(int32_t gridSize, int32_t points, const int32_t* fftIndex, const double* amplitude,
                                int32_t planes, double wavelengthNm);
    using TMpDestroy = void (*)(void* handle);
    using TMpSetPlane = int32_t (*)(void* handle, int32_t plane, int32_t width, int32_t height, int32_t subsamples,
                                    const double* geometry, const double* defocusNm);
    using TMpSetOpd = int32_t (*)(void* handle, const double* opdNm);
    using TMpForward = int32_t (*)(void* handle, int32_t plane, double* image);
    using TMpAdjoint = int32_t (*)(void* handle, int32_t plane, const double* gradient, double* opdGradient,
                                   double* centreXGradient, double* centreYGradient);
    using TMpGetPrecision = int32_t (*)(void* handle);
    using TMpSetModes = int32_t (*)(void* handle, int32_t modes, const double* table);
    using TMpSetCoefficients = int32_t (*)(void* handle, const double* coefficients, double ratio);
    using TMpAdjointAcc = int32_t (*)(void* handle, int32_t plane, const double* gradient, double* centreXGradient,
                                      double* centreYGradient, double ratio);
    using TMpProject = int32_t (*)(void* handle, double* gradient);
}

class TDiffractionGpuContext
{
public:
    TDiffractionGpuContext() = default;
    virtual ~TDiffractionGpuContext();
    TDiffractionGpuContext(const TDiffractionGpuContext&) = delete;
    TDiffractionGpuContext& operator=(const TDiffractionGpuContext&) = delete;

    // The library usable for the multi-plane model: its checks and self test pass, it exports
    // mp_get_abi_version and that answers 1. Both texts start empty.
    static bool Available(std::string& reason, std::string& device);
    // The nine required entry points in their order, then the four optional ones.
    bool BindMultiPlaneExports(std::string& error);
    bool Open(int32_t gridSize, int32_t points, const TMpIntArray& fftIndex, const TDoubleVector& amplitude,
              int32_t planeCount, double wavelengthNm);
    bool ModesAvailable() const;
    // Calls mp_destroy when a handle exists, then forgets the handle.
    void Destroy();

    // One wrapper per entry point; the size checks run before the call.
    bool mp_set_plane(int32_t plane, int32_t width, int32_t height, int32_t subsamples, const TMPGeometry& geometry,
                      const TDoubleVector* defocusNm);
    bool mp_set_opd(const TDoubleVector& opdNm);
    bool mp_forward(int32_t plane, double* image);
    bool mp_adjoint(int32_t plane, const double* gradient, TDoubleVector& opdGradient, double& centreXGradient,
                    double& centreYGradient);
    bool mp_set_modes(const TDoubleVector& table, int32_t modes);
    bool mp_set_coefficients(const TDoubleVector& coefficients, double ratio);
    bool mp_adjoint_acc(int32_t plane, const double* gradient, double& centreXGradient, double& centreYGradient,
                        double ratio);
    bool mp_project(TDoubleVector& gradient);

    bool Opened() const { return handle_ != nullptr; }
    bool SinglePrecision() const { return singlePrecision_; }
    int32_t PointCount() const { return points_; }
    int32_t ModeCount() const { return modeCount_; }

    std::string LastError;
    std::string Description;

private:
    std::string LibraryErrorText() const;
    bool Status(int32_t status, const char* entryPoint);

    void* handle_ = nullptr;
    bool singlePrecision_ = false;
    int32_t points_ = 0;
    int32_t modeCount_ = 0;
    TMpGetAbiVersion getAbiVersion_ = nullptr;
    TMpGetLastError getLastError_ = nullptr;
    TMpCreate create_ = nullptr;
    TMpDestroy destroy_ = nullptr;
    TMpSetPlane setPlane_ = nullptr;
    TMpSetOpd setOpd_ = nullptr;
    TMpForward forward_ = nullptr;
    TMpAdjoint adjoint_ = nullptr;
    TMpGetPrecision getPrecision_ = nullptr;
    TMpSetModes setModes_ = nullptr;
    TMpSetCoefficients setCoefficients_ = nullptr;
    TMpAdjointAcc adjointAcc_ = nullptr;
    TMpProject project_ = nullptr;
};

// The library's error text in a buffer of `size` bytes: up to its first zero byte, never beyond
// the buffer; "unknown multi-plane GPU error" when it is empty.
std::string MultiPlaneGpuErrorText(const char* buffer, size_t size);

} // namespace roddier
