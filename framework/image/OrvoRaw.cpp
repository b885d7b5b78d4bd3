/*
 * Reads camera RAW files through a LibRaw library bound at run time, with the work split between
 * two processes. RawExposure, ReadRawHeader and LibRawDecode bind the library here, then pass the
 * file name and the bound path to the decoder helper; rawdecoder::DecodeHere binds that path and
 * runs the request. A decode opens the file, checks the picture size, unpacks it, and yields
 * either the sensor mosaic or three processed planes. The binding is attempted once per process
 * and its state has no lock, so the first use must not run on two threads at once.
 */
#include "framework/image/OrvoRaw.h"

#include "framework/image/OrvoPictureLimit.h"
#include "framework/image/RawDecoderProcess.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/DynLib.h"

// LibRaw's public C structures only, for their layout; every entry point is declared below and
// bound at run time. The runtime library must have the same major and minor version.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <libraw/libraw_types.h>
#include <libraw/libraw_version.h>

namespace framework
{
namespace
{

// The LibRaw entry points that the unit uses, in binding order.
struct TLibRawApi
{
    libraw_data_t* (*init)(unsigned int flags) = nullptr;
    int (*openFile)(libraw_data_t* lr, const char* fileName) = nullptr;
    int (*unpack)(libraw_data_t* lr) = nullptr;
    int (*raw2image)(libraw_data_t* lr) = nullptr;
    int (*dcrawProcess)(libraw_data_t* lr) = nullptr;
    int (*getIWidth)(libraw_data_t* lr) = nullptr;
    int (*getIHeight)(libraw_data_t* lr) = nullptr;
    int (*getColorMaximum)(libraw_data_t* lr) = nullptr;
    void (*close)(libraw_data_t* lr) = nullptr;
    libraw_processed_image_t* (*makeMemImage)(libraw_data_t* lr, int* errc) = nullptr;
    void (*clearMem)(libraw_processed_image_t* image) = nullptr;
    const char* (*strerror)(int code) = nullptr;
    libraw_iparams_t* (*getIParams)(libraw_data_t* lr) = nullptr;
    libraw_imgother_t* (*getImgOther)(libraw_data_t* lr) = nullptr;
    void (*setOutputBps)(libraw_data_t* lr, int value) = nullptr;
    void (*setNoAutoBright)(libraw_data_t* lr, int value) = nullptr;
    void (*setOutputColor)(libraw_data_t* lr, int value) = nullptr;
    void (*setGamma)(libraw_data_t* lr, int index, float value) = nullptr;
    void (*setUserMul)(libraw_data_t* lr, int index, float value) = nullptr;
    const char* (*version)() = nullptr;
    // Not required: older builds lack it, and the version text says the same.
    int (*versionNumber)() = nullptr;
};

// The one binding of the process. Tried is set at the first attempt and not cleared again, so a
// failure is final: Failure keeps its text, and later calls just repeat what Lib.Loaded() says.
struct TLibRawState
{
    platform::TDynLib Lib;
    bool Tried = false;
    std::string Path;
    std::string Failure;
    TLibRawApi Api;
};

// Created on first use and never destroyed, so the library is never unloaded once bound.
TLibRawState& State()
{
    static TLibRawState* state = new TLibRawState;
    return *state;
}

// The first call may trigger the binding. Null means that it failed, with the reason in
// State().Failure.
const TLibRawApi* BoundApi()
{
    return LoadLibRaw() ? &State().Api : nullptr;
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Takes the first name that loads, in the order given. The entry points and the version are
// checked only afterwards, so a library refused there does not bring the next candidate into play.
bool LoadFirstCandidate(TLibRawState& s, const std::vector<std::string>& candidates)
{
    for (const auto& name : candidates)
    {
        // A name without a path delimiter is left to the system's library search, so testing for a
        // file of that name would prove nothing; a name with a directory must exist before a load
        // is tried.
        const bool bare = name.find(platform::PathDelim) == std::string::npos;
        if ((bare || platform::FileExists(name)) && s.Lib.Load(name))
        {
            s.Path = name;
            return true;
        }
    }
    return false;
}

bool BindEntryPoints(TLibRawState& s)
{
    // Generic, because each entry point has its own function type. The && chain below stops at the
    // first miss, so Failure names the first missing entry point.
    auto need = [&s](const char* name, auto& fn)
    {
        if (s.Lib.Bind(name, fn))
            return true;
        s.Failure = std::string("LibRaw without ") + name;
        return false;
    };
    TLibRawApi& a = s.Api;
    return need("libraw_init", a.init) && need("libraw_open_file", a.openFile) && need("libraw_unpack", a.unpack) &&
           need("libraw_raw2image", a.raw2image) && need("libraw_dcraw_process", a.dcrawProcess) &&
           need("libraw_get_iwidth", a.getIWidth) && need("libraw_get_iheight", a.getIHeight) &&
           need("libraw_get_color_maximum", a.getColorMaximum) && need("libraw_close", a.close) &&
           need("libraw_dcraw_make_mem_image", a.makeMemImage) && need("libraw_dcraw_clear_mem", a.clearMem) &&
           need("libraw_strerror", a.strerror) && need("libraw_get_iparams", a.getIParams) &&
           need("libraw_get_imgother", a.getImgOther) && need("libraw_set_output_bps", a.setOutputBps) &&
           need("libraw_set_no_auto_bright", a.setNoAutoBright) && need("libraw_set_output_color", a.setOutputColor) &&
           need("libraw_set_gamma", a.setGamma) && need("libraw_set_user_mul", a.setUserMul) &&
           need("libraw_version", a.version);
}

// "0.20.2-Release" -> LIBRAW_MAKE_VERSION(0, 20, 2); -1 when the text has no version.
int ParseVersionText(const char* text)
{
    int major = 0, minor = 0, patch = 0;
    // Two numbers are enough: "0.21" scans as 2 and leaves patch at 0, while a text that starts
    // with no number scans none and gives -1.
    if (text == nullptr || std::sscanf(text, "%d.%d.%d", &major, &minor, &patch) < 2)
        return -1;
    return LIBRAW_MAKE_VERSION(major, minor, patch);
}

// The structures read below change between minor versions, so a library of another major or
// minor version than the header we were built with is refused before any structure is read.
bool CheckVersion(TLibRawState& s)
{
    // The result is ignored on purpose: a missing symbol is no failure, since the version text is
    // parsed when the pointer is null.
    s.Lib.Bind("libraw_versionNumber", s.Api.versionNumber);
    const char* text = s.Api.version();
    const int runtime = s.Api.versionNumber ? s.Api.versionNumber() : ParseVersionText(text);
    // The patch number sits in the low 8 bits and the shift drops it: 0.20.2 is 0x1402 and 0.20.0
    // is 0x1400, and both become 0x14. An unreadable version stays -1 after the shift and so
    // matches nothing.
    if ((runtime >> 8) == (LIBRAW_VERSION >> 8))
        return true;
    s.Failure = "LibRaw " + std::string(text ? text : "?") + " does not match the LibRaw " + LIBRAW_VERSION_STR +
                " data layout this program was built for";
    return false;
}

// Whether the file can be opened for reading, and its size, without reading it. Throws no
// exception: a failure is returned as its message.
bool FileSizeForReading(const std::string& fileName, std::streamoff& size, std::string& err)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
    {
        err = "Cannot open file \"" + fileName + "\". " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the stream has failed, hence the test for a negative size. An empty file
    // is no error here; it gives 0, and the caller decides.
    size = in.tellg();
    if (size < 0)
    {
        err = "Cannot read file \"" + fileName + "\".";
        return false;
    }
    return true;
}

// Closes the handle and releases the processed image on every path out of a reader.
class THandleGuard
{
public:
    // Both arguments are kept as references, so the table and the caller's handle variable must
    // outlive the guard.
    THandleGuard(const TLibRawApi& api, TLibRawHandle& handle) : api_(api), handle_(handle) {}
    ~THandleGuard()
    {
        // LibRaw allocated the image, so LibRaw's own function has to release it; this happens
        // while the library handle is still open.
        if (image_ != nullptr)
            api_.clearMem(image_);
        LibRawCloseHandle(handle_);
    }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;
    // Hands out the slot itself, so that an image stored through it is released even when a later
    // check on it fails.
    libraw_processed_image_t*& Image() { return image_; }

private:
    const TLibRawApi& api_;
    TLibRawHandle& handle_;
    libraw_processed_image_t* image_ = nullptr;
};

libraw_data_t* Data(TLibRawHandle handle)
{
    return static_cast<libraw_data_t*>(handle);
}

// The characters of cdesc up to its first zero: the colour letters indexed by the filter word.
std::string ColourLetters(const libraw_iparams_t& p)
{
    // The length is bounded by the array, so letters that fill it without a final zero are not
    // read past its end.
    return std::string(p.cdesc, strnlen(p.cdesc, sizeof(p.cdesc)));
}

bool IsBayerSensor(const libraw_iparams_t& p)
{
    // LibRaw uses 0 for data without a filter mosaic, and 1 and 9 for layouts that are not a
    // packed table of two-bit indices, so LibRawFilterColour could not decode them.
    return p.filters != 0 && p.filters != 1 && p.filters != 9 && p.colors == 3 && ColourLetters(p).size() >= 3;
}

// The 2 x 2 pattern, row 0 then row 1. An index beyond the colour letters gives `beyond`, or
// nothing when `beyond` is 0.
std::string PatternOf(const libraw_iparams_t& p, char beyond)
{
    const std::string letters = ColourLetters(p);
    std::string pattern;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
        {
            // A filter word with the low byte 0xB4 gives the indices 0, 1, 3, 2. With the letters
            // "RGBG" that is RGGB. With only "RGB", index 3 has no letter: `beyond` = 'G' still
            // gives RGGB, while 0 skips it and leaves the three letters "RGB".
            const size_t index = size_t(LibRawFilterColour(p.filters, row, column));
            if (index < letters.size())
                pattern += char(std::toupper(static_cast<unsigned char>(letters[index])));
            else if (beyond != 0)
                pattern += beyond;
        }
    return pattern;
}

bool IsMosaicPattern(const std::string& pattern)
{
    return pattern == "RGGB" || pattern == "BGGR" || pattern == "GRBG" || pattern == "GBRG";
}

// The mosaic from LibRaw's four-value pixels after raw2image: each pixel's own filter channel.
void CopyMosaic(const libraw_data_t& data, uint32_t filters, int32_t w, int32_t h, TDoubleImage& mosaic)
{
    mosaic.Assign(h, w);
    for (int32_t y = 0; y < h; ++y)
    {
        double* row = mosaic[y];
        // The width is also the row stride, so w must be the one raw2image filled the buffer with:
        // for w = 6000, the pixel at x = 5, y = 2 is entry 12005.
        const ushort(*pixel)[4] = data.image + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            row[x] = pixel[x][LibRawFilterColour(filters, y, x)];
    }
}

void CopyProcessedPlanes(const libraw_processed_image_t& image, TOrvoCameraRaw& raw)
{
    const int32_t w = image.width, h = image.height, c = image.colors;
    raw.Width = w;
    raw.Height = h;
    raw.Red.Assign(h, w);
    raw.Green.Assign(h, w);
    raw.Blue.Assign(h, w);
    // Images with fewer than three colours repeat their last channel: one colour gives 0, 0, 0 for
    // red, green and blue, two give 0, 1, 1. Three or four give 0, 1, 2, and a fourth channel is
    // not copied.
    const int green = c > 2 ? 1 : c - 1;
    const int blue = c > 3 ? 2 : c - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Index of the pixel's first sample, counted in samples and not bytes: w = 100, x = 2,
            // y = 1 and c = 3 give 306, which is byte 612 of the data.
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * size_t(c);
            auto sample = [&image, i](int k)
            {
                uint16_t v;
                // The data is a byte array, so each 16-bit word is copied out instead of being
                // read through a cast pointer, which would assume alignment.
                std::memcpy(&v, image.data + (i + size_t(k)) * 2, 2);
                return double(v);
            };
            raw.Red[y][x] = sample(0);
            raw.Green[y][x] = sample(green);
            raw.Blue[y][x] = sample(blue);
        }
}

// Needs an unpacked file. True does not promise a mosaic: when the pattern is none of the four
// Bayer layouts, raw.Mosaic stays empty, which tells DecodeAllHere to use DecodeProcessed instead.
// Pattern keeps the unusual text then, so IsBayer and not Pattern tells which kind of data a
// result holds.
bool DecodeMosaic(const TLibRawApi& api, libraw_data_t* lr, const libraw_iparams_t& params, TOrvoCameraRaw& raw,
                  std::string& err)
{
    const int rc = api.raw2image(lr);
    if (rc != 0)
    {
        err = "LibRaw raw2image: " + LibRawErrorText(rc);
        return false;
    }
    const int w = api.getIWidth(lr), h = api.getIHeight(lr);
    if (lr->image == nullptr || w < 1 || h < 1)
    {
        err = "LibRaw: no image data";
        return false;
    }
    raw.Pattern = PatternOf(params, 'G');
    if (!IsMosaicPattern(raw.Pattern))
        return true;
    raw.Width = w;
    raw.Height = h;
    CopyMosaic(*lr, params.filters, w, h, raw.Mosaic);
    return true;
}

// LibRaw's processing with linear 16-bit output in camera colour and unit white balance.
bool DecodeProcessed(const TLibRawApi& api, libraw_data_t* lr, libraw_processed_image_t*& image, TOrvoCameraRaw& raw,
                     std::string& err)
{
    // All output settings have to be made before dcrawProcess, which applies them.
    api.setOutputBps(lr, 16);
    api.setGamma(lr, 0, 1.0f);
    api.setGamma(lr, 1, 1.0f);
    // Automatic brightening would scale each picture by its own histogram, and the sample values
    // of two frames could no longer be compared.
    api.setNoAutoBright(lr, 1);
    api.setOutputColor(lr, 0);
    for (int i = 0; i < 4; ++i)
        api.setUserMul(lr, i, 1.0f);
    int rc = api.dcrawProcess(lr);
    if (rc != 0)
    {
        err = "LibRaw process: " + LibRawErrorText(rc);
        return false;
    }
    rc = 0;
    // Failure shows as a null image; rc only carries the reason for the message.
    image = api.makeMemImage(lr, &rc);
    if (image == nullptr)
    {
        err = "LibRaw image: " + LibRawErrorText(rc);
        return false;
    }
    // Preconditions of CopyProcessedPlanes: it reads two bytes per sample and takes colours - 1 as
    // a channel index, which would be -1 for no colours.
    if (image->bits != 16 || image->colors == 0)
    {
        err = "LibRaw: unexpected output image";
        return false;
    }
    CopyProcessedPlanes(*image, raw);
    // Replaces the sensor maximum that DecodeAllHere stored before, because these samples are
    // 16-bit output words and no longer sensor values.
    raw.WhiteLevel = 65535;
    return true;
}

} // namespace

bool LoadLibRaw()
{
    TLibRawState& s = State();
    if (s.Tried)
        return s.Lib.Loaded();
    // The soname that goes with the header we were built with (libtool: current - age).
    return LoadLibRawFrom(LibRawDllCandidates(LIBRAW_SHLIB_CURRENT - LIBRAW_SHLIB_AGE));
}

bool LoadLibRawFrom(const std::vector<std::string>& candidates)
{
    TLibRawState& s = State();
    // Whichever loader runs first decides for the whole process, and a list given later is
    // ignored. A caller that needs one particular library must therefore come here before anything
    // calls LoadLibRaw or BoundApi.
    if (s.Tried)
        return s.Lib.Loaded();
    s.Tried = true;
    if (!LoadFirstCandidate(s, candidates))
    {
        s.Failure = "LibRaw not found (" + JoinNames(candidates) + ")";
        return false;
    }
    // The order matters: CheckVersion calls the version function that BindEntryPoints has just
    // bound.
    if (!BindEntryPoints(s) || !CheckVersion(s))
    {
        s.Lib.Unload();
        // The pointers lead into the library just unloaded, so they are cleared with it. Failure
        // is kept for the callers' messages.
        s.Api = TLibRawApi{};
        s.Path.clear();
        return false;
    }
    return true;
}

// Fills the text either way: path and version when bound, otherwise the reason for the failure.
bool LibRawDescription(std::string& text)
{
    if (!LoadLibRaw())
    {
        text = State().Failure;
        return false;
    }
    const TLibRawState& s = State();
    text = s.Path + " (LibRaw " + s.Api.version() + ")";
    return true;
}

bool IsRawFileName(const std::string& fileName)
{
    // Entries are in lower case with their dot, as the extension is lowered before the comparison.
    // Keep the array size equal to the number of entries: a larger one would leave null pointers
    // at the end, and comparing a string with null is undefined.
    static const std::array<const char*, 22> kExtensions = {
        ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".dng", ".orf", ".rw2",
        ".raf", ".pef", ".srw", ".rwl", ".3fr", ".erf", ".kdc", ".mos", ".mrw", ".x3f", ".iiq"};
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    for (const char* known : kExtensions)
        if (ext == known)
            return true;
    return false;
}

// On success the caller owns the handle and must give it to LibRawCloseHandle; on failure the
// handle is null and there is nothing to close.
bool LibRawOpenFile(const std::string& fileName, TLibRawHandle& handle, std::string& err)
{
    handle = nullptr;
    const TLibRawApi* api = BoundApi();
    if (api == nullptr)
    {
        err = State().Failure;
        return false;
    }
    std::streamoff size = 0;
    // Tested before LibRaw sees the file, so that a missing, unreadable or empty file gets a plain
    // message instead of a library code.
    if (!FileSizeForReading(fileName, size, err))
        return false;
    if (size == 0)
    {
        err = "empty file";
        return false;
    }
    libraw_data_t* lr = api->init(0);
    if (lr == nullptr)
    {
        err = "LibRaw: libraw_init failed";
        return false;
    }
    const int rc = api->openFile(lr, fileName.c_str());
    if (rc != 0)
    {
        err = "LibRaw: " + LibRawErrorText(rc);
        // The handle has not reached the caller yet, so no guard exists and it is closed here.
        api->close(lr);
        return false;
    }
    handle = lr;
    return true;
}

void LibRawCloseHandle(TLibRawHandle& handle)
{
    // Setting the caller's variable to null afterwards makes a second call harmless. The close
    // function exists only while the library is loaded.
    if (handle != nullptr && State().Lib.Loaded())
        State().Api.close(Data(handle));
    handle = nullptr;
}

void ReadRawMetadata(TLibRawHandle handle, TOrvoCameraRaw& raw)
{
    // NaN means that the file gives no value. Only a positive number replaces it, so a recorded 0
    // counts as not given too.
    raw.Exposure = std::numeric_limits<double>::quiet_NaN();
    raw.Iso = std::numeric_limits<double>::quiet_NaN();
    const TLibRawApi* api = BoundApi();
    if (api == nullptr || handle == nullptr)
        return;
    if (const libraw_imgother_t* other = api->getImgOther(Data(handle)))
    {
        if (other->shutter > 0)
            raw.Exposure = other->shutter;
        if (other->iso_speed > 0)
            raw.Iso = other->iso_speed;
    }
    if (const libraw_iparams_t* p = api->getIParams(Data(handle)))
        raw.Camera = platform::Trim(LibRawCharsToString(p->make, 64) + " " + LibRawCharsToString(p->model, 64));
}

namespace
{

// The three requests in this process: what the decoder helper runs.
double ExposureHere(const std::string& fileName)
{
    TLibRawHandle handle = nullptr;
    std::string err;
    // An unreadable file and a file without an exposure both end as NaN; the message in err is
    // dropped.
    if (!LibRawOpenFile(fileName, handle, err))
        return std::numeric_limits<double>::quiet_NaN();
    TOrvoCameraRaw raw;
    ReadRawMetadata(handle, raw);
    LibRawCloseHandle(handle);
    return raw.Exposure;
}

bool HeaderHere(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err)
{
    raw = TOrvoCameraRaw{};
    err.clear();
    TLibRawHandle handle = nullptr;
    if (!LibRawOpenFile(fileName, handle, err))
        return false;
    // Cannot be null here, because LibRawOpenFile succeeds only with a bound library.
    const TLibRawApi& api = *BoundApi();
    THandleGuard guard(api, handle);
    ReadRawMetadata(handle, raw);
    raw.Width = api.getIWidth(Data(handle));
    raw.Height = api.getIHeight(Data(handle));
    if (const libraw_iparams_t* p = api.getIParams(Data(handle)))
    {
        raw.IsBayer = IsBayerSensor(*p);
        // Letters are not made up here, so the pattern can be shorter than four characters, unlike
        // in DecodeMosaic, which fills in G.
        if (raw.IsBayer)
            raw.Pattern = PatternOf(*p, 0);
    }
    return true;
}

bool DecodeAllHere(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err)
{
    raw = TOrvoCameraRaw{};
    err.clear();
    TLibRawHandle handle = nullptr;
    if (!LibRawOpenFile(fileName, handle, err))
        return false;
    const TLibRawApi& api = *BoundApi();
    // Created right after the open, so each return below closes the handle. It must stay alive
    // until DecodeProcessed has copied the planes out of the image it holds.
    THandleGuard guard(api, handle);
    libraw_data_t* lr = Data(handle);
    // Unpacking allocates the whole sensor: a picture above the limit is refused from its header.
    err = PictureLimitError(api.getIWidth(lr), api.getIHeight(lr));
    if (!err.empty())
        return false;
    const int rc = api.unpack(lr);
    if (rc != 0)
    {
        err = "LibRaw unpack: " + LibRawErrorText(rc);
        return false;
    }
    ReadRawMetadata(handle, raw);
    const libraw_iparams_t* params = api.getIParams(lr);
    raw.WhiteLevel = api.getColorMaximum(lr);
    raw.IsBayer = params != nullptr && IsBayerSensor(*params);
    if (raw.IsBayer)
    {
        if (!DecodeMosaic(api, lr, *params, raw, err))
            return false;
        if (!raw.Mosaic.Empty())
            return true;
        raw.IsBayer = false; // an unusual 2 x 2 layout: LibRaw's own processing below
    }
    // Reached by sensors that IsBayerSensor rejects as well as by the unusual layouts. The image
    // goes into the guard's slot, which releases it after the copy.
    return DecodeProcessed(api, lr, guard.Image(), raw, err);
}

} // namespace

bool rawdecoder::DecodeHere(TRawRequest request, const std::string& fileName, const std::string& libraryPath,
                            TOrvoCameraRaw& raw, std::string& err)
{
    // The only candidate is the path that the calling process bound, so both processes work with
    // the same library file.
    if (!LoadLibRawFrom({libraryPath}))
    {
        // Called for its failure text: with the binding refused, it copies State().Failure into
        // err.
        LibRawDescription(err);
        return false;
    }
    switch (request)
    {
    case TRawRequest::Exposure:
        raw = TOrvoCameraRaw{};
        raw.Exposure = ExposureHere(fileName);
        // True even for a file that cannot be read; the caller sees that as a NaN exposure and
        // gets no message.
        return true;
    case TRawRequest::Header:
        return HeaderHere(fileName, raw, err);
    case TRawRequest::Decode:
        break;
    }
    return DecodeAllHere(fileName, raw, err);
}

// LibRaw itself runs only in the decoder helper; this process binds it for the version check
// and hands the helper the library it bound.
double RawExposure(const std::string& fileName)
{
    TOrvoCameraRaw raw;
    std::string err;
    // The name test comes first, so other files do not cause LibRaw to be bound. LoadLibRaw must
    // precede the use of State().Path, which is empty until then.
    if (!IsRawFileName(fileName) || !LoadLibRaw() ||
        !rawdecoder::DecodeInHelper(rawdecoder::TRawRequest::Exposure, fileName, State().Path, raw, err))
        return std::numeric_limits<double>::quiet_NaN();
    return raw.Exposure;
}

bool ReadRawHeader(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err)
{
    // Reset before the binding is tried, so a failure there leaves an empty record and not the
    // values of an earlier file.
    raw = TOrvoCameraRaw{};
    if (!LoadLibRaw())
    {
        err = State().Failure;
        return false;
    }
    return rawdecoder::DecodeInHelper(rawdecoder::TRawRequest::Header, fileName, State().Path, raw, err);
}

bool LibRawDecode(const std::string& fileName, TOrvoCameraRaw& raw, std::string& err)
{
    raw = TOrvoCameraRaw{};
    if (!LoadLibRaw())
    {
        err = State().Failure;
        return false;
    }
    return rawdecoder::DecodeInHelper(rawdecoder::TRawRequest::Decode, fileName, State().Path, raw, err);
}

std::string LibRawErrorText(int code)
{
    // Without a bound library there is no text to ask for, and the result is empty.
    const TLibRawApi* api = BoundApi();
    if (api == nullptr)
        return {};
    const char* text = api->strerror(code);
    return text ? text : "";
}

std::string LibRawCharsToString(const char* chars, int maxChars)
{
    if (chars == nullptr || maxChars <= 0)
        return {};
    // Reads at most maxChars characters, so a fixed field without a final zero is accepted; blanks
    // around the text are trimmed.
    return platform::Trim(std::string_view(chars, strnlen(chars, size_t(maxChars))));
}

int LibRawFilterColour(uint32_t filters, int row, int column)
{
    // The word packs 16 two-bit colour indices, for 8 rows of 2 columns. The row modulo 8 gives
    // bits 1 to 3 of the entry number and the column's parity gives bit 0; doubling it gives the
    // shift. Row 3, column 5: (6 | 1) << 1 = 14, so bits 14 and 15 are returned. The result is 0
    // to 3, which may exceed the number of colour letters.
    return int((filters >> ((((row << 1) & 14) | (column & 1)) << 1)) & 3);
}

} // namespace framework
