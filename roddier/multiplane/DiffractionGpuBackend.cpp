/*
 * Connects the propagator to the multi-plane entry points of the GPU library that is already
 * loaded. Open runs the checks in order: library usable, exports bound, array sizes right, context
 * created, precision read. After that the mp_ wrappers work on the one handle it stored. Each
 * wrapper checks its sizes, makes the guarded call through a shared macro and hands the status to
 * Status, which turns a failure into LastError. The modal calls have an order of their own:
 * mp_set_modes must succeed before mp_set_coefficients, mp_adjoint_acc or mp_project are let
 * through, and modeCount_ carries that state.
 */
#include "roddier/multiplane/DiffractionGpuBackend.h"

#include "framework/runtime/OrvoGpu.h"
#include "platform/classlib/Paths.h"
#include "platform/os/DynLib.h"
#include "roddier/core/RoddierCudaBackend.h"

#include <cstring>

namespace roddier
{
namespace
{

// The length the library is told; the buffer behind it is larger, so that a library that writes
// past the length it was given still writes into our memory, and the text is read up to 512 bytes.
constexpr int32_t kErrorBufferSize = 512;
constexpr size_t kErrorBufferSpace = 4096;

// F is deduced from the member pointer passed in, so each export gets the signature declared for
// it in the header. The error text is written only on failure and names the export that was looked
// up.
template <class F> bool BindExport(const platform::TDynLib& lib, const char* name, F& fn, std::string& error)
{
    if (lib.Bind(name, fn))
        return true;
    error = std::string("missing GPU export ") + name;
    return false;
}

} // namespace

std::string MultiPlaneGpuErrorText(const char* buffer, size_t size)
{
    // strnlen keeps the read inside the buffer even when the text fills it completely and no zero
    // byte ends it.
    const std::string text(buffer, strnlen(buffer, size));
    return text.empty() ? "unknown multi-plane GPU error" : text;
}

TDiffractionGpuContext::~TDiffractionGpuContext()
{
    Destroy();
}

// Works through the cheapest way to explain a refusal: a failed self test reports its own reason,
// or "no GPU" when it gave none. A library that loads but lacks the version export gets a message
// naming the file to update. The device name may already be filled when a later check returns
// false.
bool TDiffractionGpuContext::Available(std::string& reason, std::string& device)
{
    reason.clear();
    device.clear();
    double memoryGB = 0;
    if (!GpuSelfTest(device, memoryGB, reason))
    {
        if (reason.empty())
            reason = "no GPU";
        return false;
    }
    const platform::TDynLib* lib = GpuLibraryHandle();
    if (lib == nullptr)
    {
        reason = "no GPU library";
        return false;
    }
    TMpGetAbiVersion abi = nullptr;
    if (!lib->Bind("mp_get_abi_version", abi))
    {
        reason = GpuBackendKindName() + " library without the multi-plane exports (update " +
                 platform::ExtractFileName(GpuLibraryPath()) + ")";
        return false;
    }
    // The inner block ends the guard right after the call, so the comparison below already runs in
    // the caller's floating-point environment. The same narrow scope surrounds the other direct
    // library calls.
    int32_t version = 0;
    {
        const framework::TGpuFpuGuard guard;
        version = abi();
    }
    if (version != 1)
    {
        reason = "unsupported multi-plane GPU ABI";
        return false;
    }
    return true;
}

// Fills the function pointers of this context. A false result can leave some of them bound and the
// rest null, which is why the wrappers test their own pointer before calling.
bool TDiffractionGpuContext::BindMultiPlaneExports(std::string& error)
{
    error.clear();
    const platform::TDynLib* lib = GpuLibraryHandle();
    if (lib == nullptr)
    {
        error = "no GPU library";
        return false;
    }
    // The && chain stops at the first export that fails to bind, so the error names that one and
    // is not overwritten by a later one.
    if (!(BindExport(*lib, "mp_get_abi_version", getAbiVersion_, error) &&
          BindExport(*lib, "mp_get_last_error", getLastError_, error) &&
          BindExport(*lib, "mp_create", create_, error) && BindExport(*lib, "mp_destroy", destroy_, error) &&
          BindExport(*lib, "mp_set_plane", setPlane_, error) && BindExport(*lib, "mp_set_opd", setOpd_, error) &&
          BindExport(*lib, "mp_forward", forward_, error) && BindExport(*lib, "mp_adjoint", adjoint_, error) &&
          BindExport(*lib, "mp_get_precision", getPrecision_, error)))
        return false;
    // The modal path needs all four; a missing one is no error.
    lib->Bind("mp_set_modes", setModes_);
    lib->Bind("mp_set_coefficients", setCoefficients_);
    lib->Bind("mp_adjoint_acc", adjointAcc_);
    lib->Bind("mp_project", project_);
    return true;
}

bool TDiffractionGpuContext::Open(int32_t gridSize, int32_t points, const TMpIntArray& fftIndex,
                                  const TDoubleVector& amplitude, int32_t planeCount, double wavelengthNm)
{
    std::string reason, device;
    if (!Available(reason, device))
    {
        LastError = reason;
        return false;
    }
    if (!BindMultiPlaneExports(reason))
    {
        LastError = reason;
        return false;
    }
    // The sign is tested first because size_t(points) of a negative count would wrap to a huge
    // number. Both arrays hold one entry per pupil point, and the library learns their length only
    // from points.
    if (points < 0 || fftIndex.size() != size_t(points) || amplitude.size() != size_t(points))
    {
        LastError = "mp_create: point count";
        return false;
    }
    // Stored before the context exists; the size checks of the wrappers compare with it.
    points_ = points;
    {
        const framework::TGpuFpuGuard guard;
        handle_ = create_(gridSize, points, points ? fftIndex.data() : nullptr, points ? amplitude.data() : nullptr,
                          planeCount, wavelengthNm);
    }
    // LibraryErrorText passes the null handle on here, since there is no context yet that could be
    // asked for the error.
    if (handle_ == nullptr)
    {
        LastError = "mp_create: " + LibraryErrorText();
        return false;
    }
    {
        const framework::TGpuFpuGuard guard;
        singlePrecision_ = getPrecision_(handle_) != 0;
    }
    // The Vulkan tag is cut out of the device name because the back end kind already stands in
    // front of it. The tag with its leading blank has 9 characters, so "Card [Vulkan]" becomes
    // "Card". The loop also removes repeated tags.
    std::string name = device;
    for (size_t at; (at = name.find(" [Vulkan]")) != std::string::npos;)
        name.erase(at, 9);
    Description = GpuBackendKindName() + ": " + name + " " + (singlePrecision_ ? "FP32" : "FP64");
    return true;
}

// The optional exports count as a group: with one of the four pointers null the modal path is off
// as a whole, although the other entry points keep working.
bool TDiffractionGpuContext::ModesAvailable() const
{
    return handle_ != nullptr && setModes_ && setCoefficients_ && adjointAcc_ && project_;
}

// Can be called repeatedly, because the handle is null after the first call. The bound function
// pointers stay as they are, while the mode count drops to 0 so that no modal call passes its
// check without a new upload.
void TDiffractionGpuContext::Destroy()
{
    if (handle_ != nullptr && destroy_)
    {
        const framework::TGpuFpuGuard guard;
        destroy_(handle_);
    }
    handle_ = nullptr;
    modeCount_ = 0;
}

std::string TDiffractionGpuContext::LibraryErrorText() const
{
    // Zero-filled, so that a library that writes nothing, or a null getLastError_, ends in the
    // default text of MultiPlaneGpuErrorText.
    char buffer[kErrorBufferSpace] = {};
    if (getLastError_)
    {
        const framework::TGpuFpuGuard guard;
        getLastError_(handle_, buffer, kErrorBufferSize);
    }
    return MultiPlaneGpuErrorText(buffer, kErrorBufferSize);
}

// Non-zero means success, the reverse of the usual C convention. The error text is fetched at
// once, before another library call could replace it.
bool TDiffractionGpuContext::Status(int32_t status, const char* entryPoint)
{
    if (status != 0)
        return true;
    LastError = std::string(entryPoint) + ": " + LibraryErrorText();
    return false;
}

// Checks the handle and the pointer, then makes the call under the floating-point guard. It
// declares a local named status and may return false from the surrounding function, so it can
// stand only once in a scope and only in functions that return bool.
#define RODDIER_MP_CALL(fn, name, ...)                                                                                 \
    if (handle_ == nullptr || !(fn))                                                                                   \
    {                                                                                                                  \
        LastError = std::string(name) + ": no GPU context";                                                            \
        return false;                                                                                                  \
    }                                                                                                                  \
    int32_t status = 0;                                                                                                \
    {                                                                                                                  \
        const framework::TGpuFpuGuard guard;                                                                           \
        status = (fn)(handle_, __VA_ARGS__);                                                                           \
    }

bool TDiffractionGpuContext::mp_set_plane(int32_t plane, int32_t width, int32_t height, int32_t subsamples,
                                          const TMPGeometry& geometry, const TDoubleVector* defocusNm)
{
    // A null defocusNm means that the plane has no defocus map. A vector that is given needs one
    // value per point; with 0 points it is empty and also reaches the library as null.
    if (defocusNm != nullptr && defocusNm->size() != size_t(points_))
    {
        LastError = "mp_set_plane: point count";
        return false;
    }
    const double* defocus = defocusNm != nullptr && !defocusNm->empty() ? defocusNm->data() : nullptr;
    RODDIER_MP_CALL(setPlane_, "mp_set_plane", plane, width, height, subsamples, geometry.data(), defocus);
    return Status(status, "mp_set_plane");
}

bool TDiffractionGpuContext::mp_set_opd(const TDoubleVector& opdNm)
{
    if (opdNm.size() != size_t(points_))
    {
        LastError = "mp_set_opd: point count";
        return false;
    }
    RODDIER_MP_CALL(setOpd_, "mp_set_opd", opdNm.empty() ? nullptr : opdNm.data());
    return Status(status, "mp_set_opd");
}

// No size travels with the image pointer, so nothing is checked here: the caller must provide room
// for the plane as it was set by mp_set_plane.
bool TDiffractionGpuContext::mp_forward(int32_t plane, double* image)
{
    RODDIER_MP_CALL(forward_, "mp_forward", plane, image);
    return Status(status, "mp_forward");
}

bool TDiffractionGpuContext::mp_adjoint(int32_t plane, const double* gradient, TDoubleVector& opdGradient,
                                        double& centreXGradient, double& centreYGradient)
{
    // The centre gradients are zeroed first and the library writes into locals, so after any
    // failure the caller sees zeros and not half-written numbers.
    centreXGradient = centreYGradient = 0;
    if (opdGradient.size() != size_t(points_))
    {
        LastError = "mp_adjoint: point count";
        return false;
    }
    double gx = 0, gy = 0;
    RODDIER_MP_CALL(adjoint_, "mp_adjoint", plane, gradient, opdGradient.empty() ? nullptr : opdGradient.data(), &gx,
                    &gy);
    if (!Status(status, "mp_adjoint"))
        return false;
    centreXGradient = gx;
    centreYGradient = gy;
    return true;
}

bool TDiffractionGpuContext::mp_set_modes(const TDoubleVector& table, int32_t modes)
{
    // The product is formed in size_t, which keeps large tables from overflowing 32 bits. For
    // example, 3 modes at 1000 points need a table of exactly 3000 values.
    if (!ModesAvailable() || modes < 1 || table.size() != size_t(modes) * size_t(points_))
    {
        LastError = "mp_set_modes: not available or wrong size";
        return false;
    }
    // Cleared before the upload and set again only after success. A failed upload therefore blocks
    // the other modal calls, which would otherwise rely on a table in an unknown state.
    modeCount_ = 0;
    RODDIER_MP_CALL(setModes_, "mp_set_modes", modes, table.empty() ? nullptr : table.data());
    if (!Status(status, "mp_set_modes"))
        return false;
    modeCount_ = modes;
    return true;
}

bool TDiffractionGpuContext::mp_set_coefficients(const TDoubleVector& coefficients, double ratio)
{
    if (modeCount_ == 0 || coefficients.size() != size_t(modeCount_))
    {
        LastError = "mp_set_coefficients: no modes or wrong count";
        return false;
    }
    RODDIER_MP_CALL(setCoefficients_, "mp_set_coefficients", coefficients.data(), ratio);
    return Status(status, "mp_set_coefficients");
}

bool TDiffractionGpuContext::mp_adjoint_acc(int32_t plane, const double* gradient, double& centreXGradient,
                                            double& centreYGradient, double ratio)
{
    centreXGradient = centreYGradient = 0;
    // A non-zero mode count also implies that the four modal exports were bound, since
    // mp_set_modes checked them.
    if (modeCount_ == 0)
    {
        LastError = "mp_adjoint_acc: no modes";
        return false;
    }
    double gx = 0, gy = 0;
    RODDIER_MP_CALL(adjointAcc_, "mp_adjoint_acc", plane, gradient, &gx, &gy, ratio);
    if (!Status(status, "mp_adjoint_acc"))
        return false;
    centreXGradient = gx;
    centreYGradient = gy;
    return true;
}

bool TDiffractionGpuContext::mp_project(TDoubleVector& gradient)
{
    // The library gets only a pointer, so the vector must already have one slot per uploaded mode;
    // it is not resized here.
    if (modeCount_ == 0 || gradient.size() != size_t(modeCount_))
    {
        LastError = "mp_project: no modes or wrong count";
        return false;
    }
    RODDIER_MP_CALL(project_, "mp_project", gradient.data());
    return Status(status, "mp_project");
}

#undef RODDIER_MP_CALL

} // namespace roddier
