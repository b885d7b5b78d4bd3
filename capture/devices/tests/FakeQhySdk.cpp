// A fake QHY library: scripted cameras, controls, chip, read modes, start codes, frames and a
// filter wheel, with reads that block until the test lets them go, and a log of every call.
// Built as libqhyccd.so for the tests. Two calls on one handle at once are counted as an overlap
// (the cancel call excepted: it is meant to reach a running read).

#include "capture/devices/tests/FakeQhyControl.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Available starts as the "not available" answer. That matters when SetQHYCCDParam creates an
// entry for a control no test scripted: the value is kept, yet the control still reads as
// unavailable.
struct TControl
{
    uint32_t Available = 0xFFFFFFFFu;
    double Min = 0, Max = 0, Value = 0;
};

// RawId may hold zero bytes or lack a terminator, as FakeQhySetRawId takes raw bytes. HasModel
// tells a camera without a model from one whose model text is empty.
struct TCam
{
    std::string RawId;
    std::string Model;
    bool HasModel = true;
};

// Handed to the driver as the opaque handle. InCall counts the calls now inside the library on
// this handle, which is how TCall sees an overlap.
struct THandle
{
    int Index = 0;
    std::atomic<int> InCall{0};
};

// Guards the plain globals below, and Changed is waited on with it. It is not recursive: a
// function must leave its guard before it calls WaitHeld, DeliverFrame or builds a TCall.
std::mutex Lock;
std::condition_variable Changed;
std::vector<TCam> Cams;
std::map<int, TControl> Controls;
std::map<std::string, uint32_t> Forced;
std::vector<std::string> ReadModes;
std::string Log;
uint32_t ChipW = 640, ChipH = 480, ChipBpp = 16;
double Pixel = 3.76;
uint32_t MemLength = 0;
uint32_t StartCode = 0;
// What a read reports instead of the resolution set; each of the three falls back on its own when
// it is 0.
uint32_t FrameW = 0, FrameH = 0, FrameBpp = 0;
// Set by the driver's resolution and bits calls. FakeQhyReset leaves them, so a read without a new
// resolution uses the last one.
uint32_t RoiW = 0, RoiH = 0, Bits = 16;
int FailOpens = 0;
// The two holds stay until changed. Released is used up by the next WaitHeld, and the read clears
// Cancelled and Reading when it ends.
bool HoldStart = false, HoldRead = false, Released = false, Cancelled = false, Reading = false;
void (*ReadHook)() = nullptr;
int LiveFrames = 0;
bool CfwPlugged = false;
std::string CfwStatus = "0";
std::atomic<int> Overlaps{0};
int LogLevel = 0;
std::string LogFolder;
bool LogEnabled = false;
// Handles stay valid for the life of the test program, as a closed handle may still be named.
std::vector<std::unique_ptr<THandle>> Handles;

// Gives at most six significant digits and ignores the locale: 3.76 stays "3.76", 640 is "640",
// but 1234567 becomes "1.23457e+06". Tests that compare log lines must expect this form, also for
// the whole numbers passed through here.
std::string Num(double v)
{
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 6);
    return std::string(b, r.ptr);
}

class TCall
{
public:
    // Logging and the forced code come first, under Lock; the overlap count follows outside it.
    // The code is fixed here, so forcing another one while this call is blocked does not change
    // its result.
    TCall(const char* name, void* h, const std::string& args, bool exempt = false)
        : handle_(static_cast<THandle*>(h)), exempt_(exempt)
    {
        {
            std::lock_guard l(Lock);
            Log += std::string(name) + (args.empty() ? "" : " " + args) + "\n";
            auto it = Forced.find(name);
            code_ = it == Forced.end() ? 0 : it->second;
        }
        // An earlier count other than 0 means another call is still running on the handle. Calls
        // without a handle and exempt ones are not counted, and the destructor tests the same two
        // conditions so that the count returns to 0.
        if (handle_ && !exempt_ && handle_->InCall.fetch_add(1) != 0)
            ++Overlaps;
    }
    ~TCall()
    {
        if (handle_ && !exempt_)
            handle_->InCall.fetch_sub(1);
    }
    uint32_t Code() const { return code_; }

private:
    THandle* handle_;
    bool exempt_;
    uint32_t code_ = 0;
};

// Blocks while `held` until the test releases it or a cancel arrives; true when cancelled.
bool WaitHeld(bool& held)
{
    std::unique_lock l(Lock);
    // The flag comes by reference, so switching the hold off lets the call go just as a release
    // does. The predicate is checked before the first sleep, so a release given early is not lost.
    Changed.wait(l, [&] { return !held || Released || Cancelled; });
    // One release frees one call: a second waiter finds the flag cleared and sleeps on. A call
    // that was not held clears it too, so release a read after its start call has passed.
    Released = false;
    return Cancelled;
}

// Locks for itself, so callers must not hold Lock. No buffer size is passed in: the buffer must
// have room for RoiW * RoiH samples, two bytes each above 8 bits, which is 614400 bytes for 640 x
// 480 at 16 bits.
uint32_t DeliverFrame(uint32_t* w, uint32_t* h, uint32_t* bpp, uint32_t* channels, uint8_t* buffer)
{
    std::lock_guard l(Lock);
    *w = FrameW ? FrameW : RoiW;
    *h = FrameH ? FrameH : RoiH;
    *bpp = FrameBpp ? FrameBpp : Bits;
    *channels = 1;
    // Only the bytes of the resolution set are written: a larger reported size is a lie the
    // driver must not act on.
    const size_t n = size_t(RoiW) * RoiH;
    for (size_t i = 0; i < n; ++i)
    {
        if (Bits > 8)
        {
            // Wide samples are i * 3 cut to 16 bits, so sample 21846 is 65538 - 65536 = 2. Narrow
            // ones are i modulo 256.
            const uint16_t v = uint16_t(i * 3);
            std::memcpy(buffer + 2 * i, &v, 2);
        }
        else
            buffer[i] = uint8_t(i);
    }
    return 0;
}

} // namespace

extern "C"
{

    // Puts the script back to a 640 x 480, 16-bit chip without cameras. Handles, the log settings
    // and the last resolution survive. It notifies nobody, so let held calls go before calling it.
    void FakeQhyReset()
    {
        std::lock_guard l(Lock);
        Cams.clear();
        Controls.clear();
        Forced.clear();
        ReadModes.clear();
        Log.clear();
        ChipW = 640;
        ChipH = 480;
        ChipBpp = 16;
        Pixel = 3.76;
        MemLength = 0;
        StartCode = 0;
        FrameW = FrameH = FrameBpp = 0;
        FailOpens = 0;
        HoldStart = HoldRead = Released = Cancelled = Reading = false;
        ReadHook = nullptr;
        LiveFrames = 0;
        CfwPlugged = false;
        CfwStatus = "0";
        Overlaps = 0;
    }

    void FakeQhyAddCamera(const char* id, const char* model)
    {
        std::lock_guard l(Lock);
        // A null model is stored as empty text with HasModel false, which GetQHYCCDModel treats as
        // no match.
        Cams.push_back({id, model ? model : "", model != nullptr});
    }

    void FakeQhySetRawId(int index, const char* bytes, int length)
    {
        std::lock_guard l(Lock);
        // Assigned with an explicit length, so zero bytes are kept. An index without a camera
        // throws std::out_of_range.
        Cams.at(size_t(index)).RawId.assign(bytes, size_t(length));
    }

    void FakeQhySetControl(int control, uint32_t available, double min, double max, double value)
    {
        std::lock_guard l(Lock);
        // Replaces the whole entry, including a value the driver has set meanwhile.
        Controls[control] = {available, min, max, value};
    }

    void FakeQhySetChip(uint32_t width, uint32_t height, uint32_t bpp, double pixel)
    {
        std::lock_guard l(Lock);
        ChipW = width;
        ChipH = height;
        ChipBpp = bpp;
        Pixel = pixel;
    }

    void FakeQhyAddReadMode(const char* bytes, int length)
    {
        std::lock_guard l(Lock);
        ReadModes.emplace_back(bytes, size_t(length));
    }

    void FakeQhySetMemLength(uint32_t bytes)
    {
        std::lock_guard l(Lock);
        MemLength = bytes;
    }

    void FakeQhySetStartCode(uint32_t code)
    {
        std::lock_guard l(Lock);
        StartCode = code;
    }

    void FakeQhySetFrameSize(uint32_t width, uint32_t height, uint32_t bpp)
    {
        std::lock_guard l(Lock);
        FrameW = width;
        FrameH = height;
        FrameBpp = bpp;
    }

    // Takes effect in the functions that pass on Code(); others, such as SetQHYCCDReadMode and
    // GetQHYCCDId, log the call and go their usual way. Code 0 acts like no forced code.
    void FakeQhyForceResult(const char* function, uint32_t code)
    {
        std::lock_guard l(Lock);
        Forced[function] = code;
    }

    // With 2, the next two opens return null, even for a known id, and the third looks the camera
    // up.
    void FakeQhyFailOpens(int count)
    {
        std::lock_guard l(Lock);
        FailOpens = count;
    }

    void FakeQhyHoldStart(bool hold)
    {
        std::lock_guard l(Lock);
        HoldStart = hold;
        // Needed when the hold is switched off: a blocked call rereads the flag only when woken.
        Changed.notify_all();
    }

    void FakeQhyHoldRead(bool hold)
    {
        std::lock_guard l(Lock);
        HoldRead = hold;
        Changed.notify_all();
    }

    void FakeQhyRelease()
    {
        std::lock_guard l(Lock);
        // Stays set when nothing is waiting, and then lets the next held call straight through.
        // Start and read share this one flag.
        Released = true;
        Changed.notify_all();
    }

    bool FakeQhyWaitReading()
    {
        std::unique_lock l(Lock);
        // Returns at once when a read is already running. The flag falls again when the read ends,
        // so hold the read if the test must act during it.
        return Changed.wait_for(l, std::chrono::seconds(5), [] { return Reading; });
    }

    void FakeQhySetReadHook(void (*hook)())
    {
        std::lock_guard l(Lock);
        ReadHook = hook;
    }

    void FakeQhyAddLiveFrames(int count)
    {
        std::lock_guard l(Lock);
        // Adds to the frames still waiting: 2 and then 3 give five deliveries before the live read
        // fails.
        LiveFrames += count;
    }

    void FakeQhySetCfw(bool plugged, const char* status)
    {
        std::lock_guard l(Lock);
        CfwPlugged = plugged;
        // Takes up to 64 bytes or up to the first zero byte, so a full 64-byte status needs no
        // terminator. The pointer must not be null.
        CfwStatus.assign(status, strnlen(status, 64));
    }

    const char* FakeQhyLog()
    {
        // The static copy outlives the lock, and the next call overwrites it.
        static std::string copy;
        std::lock_guard l(Lock);
        copy = Log;
        return copy.c_str();
    }

    int FakeQhyOverlaps()
    {
        return Overlaps;
    }

    // ---- the library's entry points

    uint32_t InitQHYCCDResource()
    {
        TCall call("InitQHYCCDResource", nullptr, "");
        return call.Code();
    }

    // The three log setters make no TCall, so they leave no line in the call log;
    // FakeQhyLogSettings shows what they stored.
    void EnableQHYCCDLogFile(bool on)
    {
        std::lock_guard l(Lock);
        LogEnabled = on;
    }

    void SetQHYCCDLogLevel(uint8_t level)
    {
        std::lock_guard l(Lock);
        LogLevel = level;
    }

    void SetQHYCCDLogPath(char* folder)
    {
        std::lock_guard l(Lock);
        LogFolder = folder;
    }

    const char* FakeQhyLogSettings()
    {
        static std::string copy;
        std::lock_guard l(Lock);
        // Level 3, folder "/tmp/q" and logging on read as "3 /tmp/q 1".
        copy = std::to_string(LogLevel) + " " + LogFolder + " " + (LogEnabled ? "1" : "0");
        return copy.c_str();
    }

    uint32_t ReleaseQHYCCDResource()
    {
        return 0;
    }

    // The result is either the camera count or the forced code in its place, so a small forced
    // code looks like a count to the caller.
    uint32_t ScanQHYCCD()
    {
        TCall call("ScanQHYCCD", nullptr, "");
        if (call.Code())
            return call.Code();
        std::lock_guard l(Lock);
        return uint32_t(Cams.size());
    }

    uint32_t GetQHYCCDId(uint32_t index, char* id)
    {
        TCall call("GetQHYCCDId", nullptr, std::to_string(index));
        std::lock_guard l(Lock);
        if (index >= Cams.size())
            return 0xFFFFFFFFu;
        // Writes just the bytes of the id, at most 96, and adds no terminator. The caller has to
        // clear its buffer beforehand or it reads old bytes after the id.
        std::memcpy(id, Cams[index].RawId.data(), std::min<size_t>(Cams[index].RawId.size(), 96));
        return 0;
    }

    uint32_t GetQHYCCDModel(char* id, char* model)
    {
        // The id becomes a std::string for the log, so it must be terminated and not null.
        TCall call("GetQHYCCDModel", nullptr, id);
        std::lock_guard l(Lock);
        for (const TCam& c : Cams)
            if (c.RawId == id && c.HasModel)
            {
                std::memcpy(model, c.Model.data(), std::min<size_t>(c.Model.size(), 96));
                return 0;
            }
        return 0xFFFFFFFFu;
    }

    // Each successful open makes a new handle, even for a camera already open, so overlaps are
    // counted per handle and not per camera. The id must equal the scripted one in full.
    void* OpenQHYCCD(char* id)
    {
        TCall call("OpenQHYCCD", nullptr, id);
        std::lock_guard l(Lock);
        // Comes before the lookup, so a scripted failure is used up whatever id is asked for.
        if (FailOpens > 0)
        {
            --FailOpens;
            return nullptr;
        }
        for (size_t i = 0; i < Cams.size(); ++i)
            if (Cams[i].RawId == id)
            {
                Handles.push_back(std::make_unique<THandle>());
                Handles.back()->Index = int(i);
                return Handles.back().get();
            }
        return nullptr;
    }

    uint32_t CloseQHYCCD(void* h)
    {
        // The handle is not freed: the TCall destructor still lowers its count after this body,
        // and later calls may name it.
        TCall call("CloseQHYCCD", h, "");
        return 0;
    }

    uint32_t SetQHYCCDReadMode(void* h, uint32_t mode)
    {
        TCall call("SetQHYCCDReadMode", h, std::to_string(mode));
        return 0;
    }

    uint32_t SetQHYCCDStreamMode(void* h, uint8_t mode)
    {
        TCall call("SetQHYCCDStreamMode", h, std::to_string(mode));
        return call.Code();
    }

    uint32_t InitQHYCCD(void* h)
    {
        TCall call("InitQHYCCD", h, "");
        return call.Code();
    }

    uint32_t IsQHYCCDControlAvailable(void* h, int control)
    {
        TCall call("IsQHYCCDControlAvailable", h, std::to_string(control));
        std::lock_guard l(Lock);
        auto it = Controls.find(control);
        // Passes the scripted number on as it is, so control 20 can answer with a colour code.
        // Controls no test scripted give 0xFFFFFFFF.
        return it == Controls.end() ? 0xFFFFFFFFu : it->second.Available;
    }

    uint32_t SetQHYCCDParam(void* h, int control, double value)
    {
        TCall call("SetQHYCCDParam", h, std::to_string(control) + " " + Num(value));
        if (call.Code())
            return call.Code();
        std::lock_guard l(Lock);
        // Reached when no code is forced, so a forced failure leaves the old value. There is no
        // range check, and an unknown control gets an entry that still reads as unavailable.
        Controls[control].Value = value;
        return 0;
    }

    double GetQHYCCDParam(void* h, int control)
    {
        TCall call("GetQHYCCDParam", h, std::to_string(control));
        std::lock_guard l(Lock);
        auto it = Controls.find(control);
        // An unscripted control gives 0xFFFFFFFF as a double, the same number the integer calls
        // return for failure.
        return it == Controls.end() ? 4294967295.0 : it->second.Value;
    }

    uint32_t GetQHYCCDParamMinMaxStep(void* h, int control, double* min, double* max, double* step)
    {
        TCall call("GetQHYCCDParamMinMaxStep", h, std::to_string(control));
        std::lock_guard l(Lock);
        auto it = Controls.find(control);
        // A range exists only where Available is exactly 0. A control answering with another code,
        // such as a colour code, fails here and leaves the outputs unwritten.
        if (it == Controls.end() || it->second.Available != 0)
            return 0xFFFFFFFFu;
        *min = it->second.Min;
        *max = it->second.Max;
        *step = 1;
        return 0;
    }

    uint32_t SetQHYCCDResolution(void* h, uint32_t x, uint32_t y, uint32_t w, uint32_t hgt)
    {
        TCall call("SetQHYCCDResolution", h, Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(hgt));
        std::lock_guard l(Lock);
        // The size is stored even when a forced code is returned, and it sets how many samples
        // later reads write. The offsets x and y go to the log alone.
        RoiW = w;
        RoiH = hgt;
        return call.Code();
    }

    uint32_t SetQHYCCDBinMode(void* h, uint32_t bx, uint32_t by)
    {
        TCall call("SetQHYCCDBinMode", h, Num(bx) + " " + Num(by));
        return call.Code();
    }

    uint32_t SetQHYCCDBitsMode(void* h, uint32_t bits)
    {
        TCall call("SetQHYCCDBitsMode", h, Num(bits));
        std::lock_guard l(Lock);
        // Stored even under a forced code. Above 8 the reads write two bytes a sample.
        Bits = bits;
        return call.Code();
    }

    uint32_t GetQHYCCDMemLength(void* h)
    {
        TCall call("GetQHYCCDMemLength", h, "");
        std::lock_guard l(Lock);
        return MemLength;
    }

    uint32_t ExpQHYCCDSingleFrame(void* h)
    {
        TCall call("ExpQHYCCDSingleFrame", h, "");
        // While held here the call counts as running, so another call on the handle adds an
        // overlap, the cancel excepted. StartCode is read after the wait, so a test may still
        // change it during the hold.
        WaitHeld(HoldStart);
        std::lock_guard l(Lock);
        return StartCode;
    }

    // Announces itself, runs the hook, waits while held, then ends as cancelled, with the forced
    // code, or with a frame, in that order of precedence. The outputs are written in the last case
    // alone.
    uint32_t GetQHYCCDSingleFrame(void* h, uint32_t* w, uint32_t* hgt, uint32_t* bpp, uint32_t* channels,
                                  uint8_t* buffer)
    {
        TCall call("GetQHYCCDSingleFrame", h, "");
        void (*hook)() = nullptr;
        {
            std::lock_guard l(Lock);
            Reading = true;
            hook = ReadHook;
            // Wakes FakeQhyWaitReading, which waits on the same condition variable.
            Changed.notify_all();
        }
        // Runs without Lock, so the hook may itself call the fake, for example to cancel. Such a
        // cancel is remembered, and the wait below then returns at once.
        if (hook)
            hook();
        const bool cancelled = WaitHeld(HoldRead);
        {
            std::lock_guard l(Lock);
            Reading = false;
            // Cleared with the end of the read, so the next one does not start out cancelled.
            Cancelled = false;
        }
        if (cancelled)
            return 0xFFFFFFFFu;
        if (call.Code())
            return call.Code();
        return DeliverFrame(w, hgt, bpp, channels, buffer);
    }

    uint32_t CancelQHYCCDExposingAndReadout(void* h)
    {
        // Exempt from the overlap count in both directions: it neither raises it nor is seen by
        // other calls.
        TCall call("CancelQHYCCDExposingAndReadout", h, "", true);
        std::lock_guard l(Lock);
        // A cancel with no read running is logged and has no further effect; the next read goes on
        // as normal.
        if (Reading)
            Cancelled = true;
        Changed.notify_all();
        return 0;
    }

    uint32_t BeginQHYCCDLive(void* h)
    {
        TCall call("BeginQHYCCDLive", h, "");
        return call.Code();
    }

    uint32_t GetQHYCCDLiveFrame(void* h, uint32_t* w, uint32_t* hgt, uint32_t* bpp, uint32_t* channels, uint8_t* buffer)
    {
        TCall call("GetQHYCCDLiveFrame", h, "");
        {
            // The inner block gives Lock back before DeliverFrame takes it again; without it the
            // thread would block on itself.
            std::lock_guard l(Lock);
            // No frame waiting is a failure at once, not a wait, so the caller has to poll.
            if (LiveFrames == 0)
                return 0xFFFFFFFFu;
            --LiveFrames;
        }
        return DeliverFrame(w, hgt, bpp, channels, buffer);
    }

    uint32_t StopQHYCCDLive(void* h)
    {
        TCall call("StopQHYCCDLive", h, "");
        return call.Code();
    }

    uint32_t GetQHYCCDChipInfo(void* h, double* chipW, double* chipH, uint32_t* imageW, uint32_t* imageH,
                               double* pixelW, double* pixelH, uint32_t* bpp)
    {
        TCall call("GetQHYCCDChipInfo", h, "");
        if (call.Code())
            return call.Code();
        // The chip size is pixels times the pixel size over 1000: 640 x 3.76 / 1000 = 2.4064 and
        // 480 x 3.76 / 1000 = 1.8048. The image size is the plain pixel count.
        std::lock_guard l(Lock);
        *chipW = ChipW * Pixel / 1000;
        *chipH = ChipH * Pixel / 1000;
        *imageW = ChipW;
        *imageH = ChipH;
        *pixelW = *pixelH = Pixel;
        *bpp = ChipBpp;
        return 0;
    }

    uint32_t SetQHYCCDDebayerOnOff(void* h, bool on)
    {
        TCall call("SetQHYCCDDebayerOnOff", h, on ? "1" : "0");
        return 0;
    }

    uint32_t SetQHYCCDSingleFrameTimeOut(void* h, uint32_t ms)
    {
        // The time is logged and not applied: a held read waits until it is let go.
        TCall call("SetQHYCCDSingleFrameTimeOut", h, Num(ms));
        return 0;
    }

    uint32_t GetQHYCCDNumberOfReadModes(void* h, uint32_t* count)
    {
        TCall call("GetQHYCCDNumberOfReadModes", h, "");
        // With no names added the count is 1, yet asking for the name of mode 0 then fails, as the
        // list is empty.
        std::lock_guard l(Lock);
        *count = ReadModes.empty() ? 1 : uint32_t(ReadModes.size());
        return 0;
    }

    uint32_t GetQHYCCDReadModeName(void* h, uint32_t mode, char* name)
    {
        TCall call("GetQHYCCDReadModeName", h, Num(mode));
        std::lock_guard l(Lock);
        // A mode scripted with the name "?" counts but has no readable name, which lets a test
        // fail one mode among others.
        if (mode >= ReadModes.size() || ReadModes[mode] == "?")
            return 0xFFFFFFFFu;
        std::memcpy(name, ReadModes[mode].data(), std::min<size_t>(ReadModes[mode].size(), 256));
        return 0;
    }

    uint32_t SendOrder2QHYCCDCFW(void* h, char* order, uint32_t length)
    {
        // Built from the given length, so the order needs no terminator. An order "3" of length 1
        // is logged as "3 1". The wheel status does not follow; tests set it with FakeQhySetCfw.
        TCall call("SendOrder2QHYCCDCFW", h, std::string(order, length) + " " + Num(length));
        return call.Code();
    }

    uint32_t GetQHYCCDCFWStatus(void* h, char* status)
    {
        TCall call("GetQHYCCDCFWStatus", h, "");
        if (call.Code())
            return call.Code();
        std::lock_guard l(Lock);
        // At most 64 bytes and no terminator, so the rest of the caller's buffer keeps its
        // content.
        std::memcpy(status, CfwStatus.data(), std::min<size_t>(CfwStatus.size(), 64));
        return 0;
    }

    uint32_t IsQHYCCDCFWPlugged(void* h)
    {
        TCall call("IsQHYCCDCFWPlugged", h, "");
        std::lock_guard l(Lock);
        // 0 means plugged in, the reverse of a usual truth value.
        return CfwPlugged ? 0 : 0xFFFFFFFFu;
    }

} // extern "C"
