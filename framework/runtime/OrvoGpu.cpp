/*
 * Finds and vets an optional GPU library, forwards FFT calls to it, and learns for each transform
 * shape whether the GPU or the CPU is faster. GpuLibrary creates the one library object and binds
 * its entry points under the module lock; the availability queries pass through it first, so later
 * reads of those pointers need no lock. For each transform a caller asks GpuFftDecision for a
 * step, runs it, and reports outcome and time to GpuFftRecord, which moves the shape to its next
 * step. Where both locks are needed, the module lock is taken before the library object's own.
 */
#include "framework/runtime/OrvoGpu.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/DynLib.h"
#include "platform/os/System.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace framework
{

namespace
{

// Entry points of the library, declared from its documented calling convention (C, 32-bit
// integers, one-byte Booleans, caller-owned buffers).
using TKxAbiVersion = int32_t (*)();
using TKxSelfTest = int32_t (*)(char* buffer, int32_t size, int32_t* extra);
using TKxLastError = void (*)(char* buffer, int32_t size);
using TKxFftSupported = int32_t (*)(int32_t n);
using TKxFft2D = int32_t (*)(int32_t width, int32_t height, uint8_t inverse, double* data);
using TKxFftProject = int32_t (*)(int32_t width, int32_t height, int32_t iterations, int32_t flags, double* data,
                                  const double* weights, const double* known, const uint8_t* mask);
using TKxGetPrecision = int32_t (*)();

// The last byte is overwritten with a zero after each call that fills such a buffer, so at most
// 511 characters of a text survive.
constexpr int32_t kTextBufferSize = 512;

// What is known about one width, height and direction; 512 x 256 and 256 x 512 are separate
// entries, and so are forward and inverse.
struct GpuFftTiming
{
    int32_t Width = 0;
    int32_t Height = 0;
    bool Inverse = false;
    bool Warmed = false;
    // Set by any failed GPU step and not cleared again, so the shape stays on the CPU for the rest
    // of the process.
    bool GpuFailed = false;
    // Milliseconds; a negative value means not measured yet, so a measured 0 still counts as a
    // time.
    double GpuMs = -1;
    double CpuMs = -1;
};

// Module state. The entry points are written once under the unit lock (in GpuLibrary) and only
// read afterwards, by callers that went through GpuLibrary first.
struct TGpuModule
{
    std::mutex lock;
    std::unique_ptr<TOrvoGpuLibrary> library;
    TKxFft2D fft2d = nullptr;
    TKxFftSupported fftSupported = nullptr;
    TKxFftProject fftProject = nullptr;
    TKxLastError lastError = nullptr;
    // -1 until the library has been asked, then 1 for double precision and 0 for anything else,
    // including a missing export.
    int32_t precision = -1;
    std::vector<GpuFftTiming> timings;
};

// A function-local static, so the first caller constructs it and concurrent first calls are
// serialised by the language.
TGpuModule& Module()
{
    static TGpuModule module;
    return module;
}

// Calls a kx_ text export with a zero-filled buffer and returns its zero-terminated text.
std::string CallTextExport(TKxLastError fn)
{
    char buffer[kTextBufferSize] = {};
    {
        TGpuFpuGuard guard;
        fn(buffer, kTextBufferSize);
    }
    buffer[kTextBufferSize - 1] = '\0';
    return buffer;
}

void AppendReason(std::string& reasons, const std::string& reason)
{
    if (!reasons.empty())
        reasons += "; ";
    reasons += reason;
}

// Finds the entry or appends a fresh one. The caller must hold the module lock and drop the
// reference before releasing it, because a later append may reallocate the vector and leave the
// reference dangling.
GpuFftTiming& TimingEntry(std::vector<GpuFftTiming>& table, int32_t width, int32_t height, bool inverse)
{
    for (auto& t : table)
        if (t.Width == width && t.Height == height && t.Inverse == inverse)
            return t;
    GpuFftTiming entry;
    entry.Width = width;
    entry.Height = height;
    entry.Inverse = inverse;
    table.push_back(entry);
    return table.back();
}

} // namespace

std::atomic<bool> GpuEnabled{true};

TGpuFpuMask GpuMaskFpuExceptions()
{
    TGpuFpuMask mask;
    // Saves the environment, clears the flags and masks every exception.
    std::feholdexcept(&mask.Env);
    return mask;
}

void GpuRestoreFpuExceptions(const TGpuFpuMask& mask)
{
    // Flags raised inside the library must not surface as a deferred trap once unmasked again.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&mask.Env);
}

TOrvoGpuLibrary::TOrvoGpuLibrary(std::string baseName, std::string abiExport, int32_t abiVersion,
                                 std::string selfTestExport)
    : baseName_(std::move(baseName)), abiExport_(std::move(abiExport)), abiVersion_(abiVersion),
      selfTestExport_(std::move(selfTestExport))
{
}

TOrvoGpuLibrary::~TOrvoGpuLibrary()
{
    // handle_ stays loaded for the process: unloading would invalidate entry points bound from it.
}

TOrvoGpuKind TOrvoGpuLibrary::Kind() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return kind_;
}

std::string TOrvoGpuLibrary::DeviceName() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return deviceName_;
}

std::string TOrvoGpuLibrary::Status() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
}

bool TOrvoGpuLibrary::Attempted() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return attempted_;
}

// Takes the instance lock, which is not recursive, so it cannot be called from within Load or
// TryLoad.
void* TOrvoGpuLibrary::Proc(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!handle_)
        return nullptr;
    return handle_->Symbol(name.c_str());
}

std::string GpuLibraryFolder()
{
    std::string folder = ProgramDir();
    if (platform::DirectoryExists(folder + "dll"))
        folder += "dll/";
    return folder;
}

bool TOrvoGpuLibrary::Load()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (attempted_)
        return kind_ != TOrvoGpuKind::ogkNone;
    // Set before any outcome is known, so a refusal or failure is final too: later calls return
    // the first result and do not read ORVO_GPU again.
    attempted_ = true;

    const std::string choice = platform::LowerCase(platform::Trim(platform::GetEnv("ORVO_GPU").value_or("")));
    if (choice == "off" || choice == "cpu" || choice == "0")
    {
        status_ = "CPU (ORVO_GPU=" + choice + ")";
        return false;
    }

    // CUDA is tried before Vulkan. "cuda" or "vulkan" in ORVO_GPU leaves just that build in the
    // list, while an empty or unrecognised value leaves both. Case and surrounding blanks do not
    // matter: " CUDA " selects CUDA.
    std::vector<std::pair<TOrvoGpuKind, std::string>> builds;
    if (choice != "vulkan")
        builds.emplace_back(TOrvoGpuKind::ogkCuda, "_cuda");
    if (choice != "cuda")
        builds.emplace_back(TOrvoGpuKind::ogkVulkan, "_vulkan");

    const std::string folder = GpuLibraryFolder();

    std::string reasons;
    for (const auto& [build, suffix] : builds)
    {
        const std::string file = folder + "lib" + baseName_ + suffix + ".so";
        // The first build accepted ends the search. A rejected one leaves kind_ at ogkNone and
        // usually a reason, so with both rejected the status joins the two reasons with "; ".
        if (platform::FileExists(file) && TryLoad(file, build, reasons))
            break;
    }
    if (kind_ == TOrvoGpuKind::ogkNone)
        status_ = reasons.empty() ? "CPU (no GPU library " + baseName_ + ")" : "CPU (" + reasons + ")";
    return kind_ != TOrvoGpuKind::ogkNone;
}

// Runs under lock_.
bool TOrvoGpuLibrary::TryLoad(const std::string& file, TOrvoGpuKind build, std::string& reasons)
{
    const std::string fileName = platform::ExtractFileName(file);
    // Owned locally until the self test passes, so every early return below also gives up the
    // library.
    auto lib = std::make_unique<platform::TDynLib>();
    bool loaded;
    {
        TGpuFpuGuard guard; // the library's initialisers run inside dlopen
        loaded = lib->Load(file);
    }
    if (!loaded)
        return false;

    TKxAbiVersion abi = nullptr;
    TKxSelfTest selfTest = nullptr;
    TKxLastError lastError = nullptr;
    // Both lookups are made before either is judged, so the trace can name both missing functions.
    // kx_last_error is optional and only enriches the failure text.
    const bool hasAbi = lib->Bind(abiExport_.c_str(), abi);
    const bool hasSelfTest = lib->Bind(selfTestExport_.c_str(), selfTest);
    lib->Bind("kx_last_error", lastError);
    if (!hasAbi || !hasSelfTest)
    {
        // The status keeps its fixed text; the trace names the functions that are missing.
        if (GpuTraceEnabled())
            WriteGpuTraceLine("OrvoGpu " + fileName + ": missing " +
                              (!hasAbi ? abiExport_ + (!hasSelfTest ? ", " : "") : std::string()) +
                              (!hasSelfTest ? selfTestExport_ : std::string()));
        AppendReason(reasons, fileName + ": exports missing");
        return false;
    }

    int32_t version;
    {
        TGpuFpuGuard guard;
        version = abi();
    }
    // The version must match exactly; a newer one is refused as well. It is checked before the
    // self test, so no further entry point is called in a library with a different ABI.
    if (version != abiVersion_)
    {
        AppendReason(reasons,
                     fileName + ": ABI " + std::to_string(version) + ", needed " + std::to_string(abiVersion_));
        return false;
    }

    char buffer[kTextBufferSize] = {};
    int32_t extra = 0;
    int32_t passed;
    {
        TGpuFpuGuard guard;
        passed = selfTest(buffer, kTextBufferSize, &extra);
    }
    buffer[kTextBufferSize - 1] = '\0';
    // Non-zero means success here, the reverse of the FFT calls, where 0 is success. On success
    // the text in the buffer is the device name.
    if (passed != 0)
    {
        // Ownership moves to a holder that lasts as long as the process, and handle_ merely points
        // at it; this is why entry points handed out by Proc stay valid.
        handle_ = &platform::KeepLoadedForProcess(std::move(*lib));
        kind_ = build;
        deviceName_ = buffer;
        status_ = "GPU: " + deviceName_;
        return true;
    }

    std::string reason = fileName + ": self test failed";
    if (lastError)
    {
        const std::string text = CallTextExport(lastError);
        if (!text.empty())
            reason += " (" + text + ")";
    }
    AppendReason(reasons, reason);
    return false; // the rejected module is unloaded with `lib`
}

TOrvoGpuLibrary& GpuLibrary()
{
    TGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    // The object is created once and kept even when Load fails, so a failed load is not repeated
    // and the entry points stay null. The returned reference stays valid after the lock is
    // released because the object is not replaced.
    if (!m.library)
    {
        m.library = std::make_unique<TOrvoGpuLibrary>("orvo_gpu", "kx_abi_version", 1, "kx_self_test");
        if (m.library->Load())
        {
            m.fft2d = reinterpret_cast<TKxFft2D>(m.library->Proc("kx_fft2d"));
            m.fftSupported = reinterpret_cast<TKxFftSupported>(m.library->Proc("kx_fft_supported"));
            m.lastError = reinterpret_cast<TKxLastError>(m.library->Proc("kx_last_error"));
            m.fftProject = reinterpret_cast<TKxFftProject>(m.library->Proc("kx_fft_project"));
        }
    }
    return *m.library;
}

bool GpuTraceEnabled()
{
    const auto value = platform::GetEnv("ORVO_GPU_TRACE");
    return value && !value->empty();
}

void WriteGpuTraceLine(const std::string& line)
{
    // The newline is joined on first so that text and line end go out in a single fputs.
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

bool GpuFftAvailable()
{
    // Tested before GpuLibrary, so with the setting off this query does not trigger loading;
    // switching it on later loads the library at the next query.
    if (!GpuEnabled)
        return false;
    TOrvoGpuLibrary& lib = GpuLibrary();
    return lib.Kind() != TOrvoGpuKind::ogkNone && Module().fft2d != nullptr;
}

std::string GpuStatusText()
{
    if (!GpuEnabled)
        return "CPU (GPU off in the settings)";
    return GpuLibrary().Status();
}

bool GpuFftSupported(int32_t n)
{
    if (!GpuFftAvailable() || !Module().fftSupported)
        return false;
    TGpuFpuGuard guard;
    return Module().fftSupported(n) != 0;
}

std::string GpuLastError()
{
    // Called for its effect: it makes sure the binding is done before lastError is read. It takes
    // the module lock, so this function must not be called with that lock held.
    GpuLibrary();
    if (!Module().lastError)
        return "";
    return CallTextExport(Module().lastError);
}

bool GpuFft2D(int32_t width, int32_t height, bool inverse, double* data, std::string& errorText)
{
    errorText.clear();
    if (!GpuFftAvailable())
    {
        errorText = GpuStatusText();
        return false;
    }
    // The guard's block ends right after the call, so the caller's floating-point environment is
    // back before the error text is built.
    int32_t code;
    {
        TGpuFpuGuard guard;
        code = Module().fft2d(width, height, inverse ? 1 : 0, data);
    }
    // With code 3 and the library text "no memory" the caller gets "no memory (3)"; without
    // kx_last_error just " (3)" remains.
    if (code != 0)
        errorText = GpuLastError() + " (" + std::to_string(code) + ")";
    return code == 0;
}

// The projection export is optional: plain FFTs can be available while this answers false.
bool GpuProjectAvailable()
{
    return GpuFftAvailable() && Module().fftProject != nullptr;
}

bool GpuFftProject(int32_t width, int32_t height, int32_t iterations, int32_t flags, double* data,
                   const double* weights, const double* known, const uint8_t* mask, std::string& errorText)
{
    errorText.clear();
    if (!GpuProjectAvailable())
    {
        errorText = GpuFftAvailable() ? "kx_fft_project not in the library" : GpuStatusText();
        return false;
    }
    int32_t code;
    {
        TGpuFpuGuard guard;
        code = Module().fftProject(width, height, iterations, flags, data, weights, known, mask);
    }
    if (code != 0)
        errorText = GpuLastError() + " (" + std::to_string(code) + ")";
    return code == 0;
}

bool GpuDoublePrecision()
{
    if (!GpuFftAvailable())
        return false;
    // Fetched before the module lock is taken, since GpuLibrary locks the same non-recursive
    // mutex.
    TOrvoGpuLibrary& lib = GpuLibrary();
    TGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.precision == -1)
    {
        // Stored before the export is looked up, so a library without it counts as not double and
        // is not asked again. An answer of 0 from the export means double precision.
        m.precision = 0;
        if (auto fn = reinterpret_cast<TKxGetPrecision>(lib.Proc("kx_get_precision")))
        {
            TGpuFpuGuard guard;
            if (fn() == 0)
                m.precision = 1;
        }
    }
    return m.precision == 1;
}

TOrvoGpuFFTStep GpuFftDecision(int32_t width, int32_t height, bool inverse, bool needDouble, int32_t minPixels)
{
    // The product is formed in 64 bits: 65536 x 65536 is 4294967296, which does not fit in 32. The
    // size test comes first, so small transforms return without loading the library. All these
    // queries run before the lock below, because several of them take it themselves.
    if (int64_t(width) * height < minPixels || !GpuFftAvailable() || (needDouble && !GpuDoublePrecision()) ||
        !GpuFftSupported(width) || !GpuFftSupported(height))
        return TOrvoGpuFFTStep::ofsCpu;

    TGpuModule& m = Module();
    std::lock_guard<std::mutex> hold(m.lock);
    const GpuFftTiming& t = TimingEntry(m.timings, width, height, inverse);
    if (t.GpuFailed)
        return TOrvoGpuFFTStep::ofsCpu;
    if (!t.Warmed)
        return TOrvoGpuFFTStep::ofsWarm;
    if (t.GpuMs < 0)
        return TOrvoGpuFFTStep::ofsTimeGpu;
    if (t.CpuMs < 0)
        return TOrvoGpuFFTStep::ofsTimeCpu;
    // Equal times go to the CPU: 12 against 30 ms picks the GPU, 12 against 12 the CPU.
    return t.GpuMs < t.CpuMs ? TOrvoGpuFFTStep::ofsGpu : TOrvoGpuFFTStep::ofsCpu;
}

void GpuFftRecord(int32_t width, int32_t height, bool inverse, TOrvoGpuFFTStep step, bool ok, double ms)
{
    // Returns before touching the table, so plain CPU runs neither take the lock nor create
    // entries.
    if (step == TOrvoGpuFFTStep::ofsCpu)
        return;
    TGpuModule& m = Module();
    std::string trace;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        GpuFftTiming& t = TimingEntry(m.timings, width, height, inverse);
        switch (step)
        {
        case TOrvoGpuFFTStep::ofsGpu:
            if (!ok)
                t.GpuFailed = true;
            break;
        case TOrvoGpuFFTStep::ofsWarm:
            // The time of this first run is dropped, so one-off start-up cost does not enter the
            // comparison. A failed warm-up also rules the GPU out for the shape.
            t.Warmed = true;
            if (!ok)
                t.GpuFailed = true;
            break;
        case TOrvoGpuFFTStep::ofsTimeGpu:
            if (ok)
                t.GpuMs = ms;
            else
                t.GpuFailed = true;
            break;
        case TOrvoGpuFFTStep::ofsTimeCpu:
            t.CpuMs = ms;
            // Both times are known here, so the line reports the route that later decisions will
            // take, by the same comparison as in GpuFftDecision.
            if (t.GpuMs >= 0)
                trace = "OrvoGpu FFT " + std::to_string(width) + " x " + std::to_string(height) +
                        (inverse ? " inverse" : "") + ": GPU " + platform::FormatFixed(t.GpuMs, 0) + " ms, CPU " +
                        platform::FormatFixed(t.CpuMs, 0) + " ms -> " + (t.GpuMs < t.CpuMs ? "GPU" : "CPU");
            break;
        case TOrvoGpuFFTStep::ofsCpu:
            break;
        }
    }
    // Written after the lock is released, so slow output to standard error does not hold up other
    // threads.
    if (!trace.empty() && GpuTraceEnabled())
        WriteGpuTraceLine(trace);
}

} // namespace framework
