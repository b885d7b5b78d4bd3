// A fake ZWO library: scripted cameras with their information records, controls, forced error
// codes, and a log of the calls the driver makes. Built as libASICamera2.so for the tests.

#include "capture/devices/tests/FakeAsiControl.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// One scripted camera. Info is the raw record handed back byte for byte, Controls holds one
// 248-byte record per control, and Values has just the controls that were set through
// ASISetControlValue. Width, Height and Type decide what FillFrame writes.
struct TCam
{
    uint8_t Info[240];
    std::vector<std::vector<uint8_t>> Controls;
    std::map<int, long> Values;
    int Width = 0, Height = 0, Bin = 1, Type = 0;
    bool Open = false;
};

// Guards the plain globals below; Overlaps is atomic and is read without it. The mutex is not
// recursive, so a function must not build a TCall, which locks it too, while already holding it.
std::mutex Lock;
std::vector<TCam> Cams;
std::map<std::string, int> Forced;
std::string Log;
std::string Version = "1.0-fake";
bool NullVersion = false;
std::atomic<int> Overlaps{0};
// One counter per camera id, with -1 for the calls that name no camera. Entries are not erased,
// not even by FakeAsiReset, because a running TCall keeps a bare pointer to its counter.
std::map<int, std::unique_ptr<std::atomic<int>>> InCall;

// The id is the int at byte 64 of the information record. It is copied out with memcpy because the
// byte array promises no alignment for an int.
int IdOf(const TCam& c)
{
    int id;
    std::memcpy(&id, c.Info + 64, 4);
    return id;
}

// Looks a camera up by the id in its record, not by its index; with duplicate ids the first in the
// current order wins. Call it with Lock held and drop the pointer before unlocking, since adding
// or moving cameras shifts the vector's elements.
TCam* Find(int id)
{
    for (TCam& c : Cams)
        if (IdOf(c) == id)
            return &c;
    return nullptr;
}

// Logs the call, notes an overlap with another call on the same camera and gives the forced code.
class TCall
{
public:
    // Lock is held for this constructor alone and is free again when the body of the SDK function
    // starts, which then takes it itself.
    TCall(const char* name, int id, const std::string& args) : id_(id)
    {
        std::lock_guard l(Lock);
        // Without arguments the line is the bare name, so no trailing space appears. Setting
        // control 0 of camera 3 to 50 gives "ASISetControlValue 3 0 50 0".
        Log += std::string(name) + (args.empty() ? "" : " " + args) + "\n";
        auto it = Forced.find(name);
        code_ = it == Forced.end() ? 0 : it->second;
        auto& flag = InCall[id];
        if (!flag)
            flag = std::make_unique<std::atomic<int>>(0);
        // The counter lives on the heap, so its address holds while the map grows and the
        // destructor can reach it without locking.
        flag_ = flag.get();
        // fetch_add gives the count before this call: 0 means the camera was idle, 1 or more means
        // another call is still inside and one overlap is counted.
        if (flag_->fetch_add(1) != 0)
            ++Overlaps;
    }
    ~TCall() { flag_->fetch_sub(1); }
    int Code() const { return code_; }

private:
    int id_;
    int code_ = 0;
    std::atomic<int>* flag_;
};

// Joins the numbers with single spaces: {640, 480, 1, 2} becomes "640 480 1 2". The separator
// depends on whether text is already there, so none leads the result.
std::string Args(std::initializer_list<long> v)
{
    std::string s;
    for (long x : v)
        s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
}

} // namespace

extern "C"
{

    // Cameras must be added again after this, but the counters in InCall stay.
    void FakeAsiReset()
    {
        std::lock_guard l(Lock);
        Cams.clear();
        Forced.clear();
        Log.clear();
        Version = "1.0-fake";
        NullVersion = false;
        Overlaps = 0;
    }

    // Copies 240 bytes, so the caller's record may go away afterwards. The returned index is the
    // position at this moment; FakeAsiMoveToFront can change it, while the id inside the record
    // stays the same.
    int FakeAsiAddCamera(const uint8_t* info)
    {
        std::lock_guard l(Lock);
        TCam c;
        std::memcpy(c.Info, info, 240);
        Cams.push_back(std::move(c));
        return int(Cams.size()) - 1;
    }

    // Takes the camera's index, not its id, and throws std::out_of_range for a wrong one. Controls
    // keep the order in which they are added, which is the index order of ASIGetControlCaps.
    void FakeAsiAddControl(int cameraIndex, const uint8_t* caps)
    {
        std::lock_guard l(Lock);
        Cams.at(size_t(cameraIndex)).Controls.emplace_back(caps, caps + 248);
    }

    // With cameras A, B, C, moving index 2 gives C, A, B. This lets a test change indexes while
    // ids stay, as the two are separate here.
    void FakeAsiMoveToFront(int from)
    {
        std::lock_guard l(Lock);
        // Copied before the erase, which would destroy the element or move others into its place.
        TCam c = Cams.at(size_t(from));
        Cams.erase(Cams.begin() + from);
        Cams.insert(Cams.begin(), std::move(c));
    }

    // The name must equal the text the SDK function passes to TCall. The code is looked up when a
    // call begins, so a call already running keeps the one it found.
    void FakeAsiForceResult(const char* function, int code)
    {
        std::lock_guard l(Lock);
        Forced[function] = code;
    }

    // Answers -1 both for an unknown id and for a control that was not set on that camera.
    long FakeAsiControlValue(int cameraId, int control)
    {
        std::lock_guard l(Lock);
        TCam* c = Find(cameraId);
        if (!c)
            return -1;
        auto it = c->Values.find(control);
        return it == c->Values.end() ? -1 : it->second;
    }

    const char* FakeAsiLog()
    {
        // The static copy keeps the returned pointer valid after Lock is released. The next call
        // overwrites it, so take a std::string of the result before asking again.
        static std::string copy;
        std::lock_guard l(Lock);
        copy = Log;
        return copy.c_str();
    }

    int FakeAsiOverlaps()
    {
        return Overlaps;
    }

    void FakeAsiSetVersion(const char* text)
    {
        std::lock_guard l(Lock);
        // A std::string cannot hold null, so that case has its own flag, which ASIGetSDKVersion
        // checks first.
        NullVersion = text == nullptr;
        Version = text ? text : "";
    }

    int ASIGetNumOfConnectedCameras()
    {
        // The result is a count, so a forced code has no effect here; the call is just logged.
        TCall call("ASIGetNumOfConnectedCameras", -1, "");
        std::lock_guard l(Lock);
        return int(Cams.size());
    }

    int ASIGetCameraProperty(uint8_t* info, int index)
    {
        TCall call("ASIGetCameraProperty", -1, Args({index}));
        std::lock_guard l(Lock);
        if (index < 0 || size_t(index) >= Cams.size())
            return 1;
        // The record is copied before the forced code is returned, so a forced failure still fills
        // the caller's buffer. An index out of range gives 1 whatever code is forced.
        std::memcpy(info, Cams[size_t(index)].Info, 240);
        return call.Code();
    }

// Opening of the calls that need a camera; it declares call, l and cam for the body. The order
// matters: TCall must finish with Lock before the guard takes it. A forced code returns before the
// body runs, so state and output arguments stay untouched, and it wins over the 2 for an unknown
// id. The calls do not check that the camera is open or initialised; tests see the order of calls
// in the log.
#define CAMERA_CALL(NAME, ID, ARGS)                                                                                    \
    TCall call(NAME, ID, ARGS);                                                                                        \
    if (call.Code())                                                                                                   \
        return call.Code();                                                                                            \
    std::lock_guard l(Lock);                                                                                           \
    TCam* cam = Find(ID);                                                                                              \
    if (!cam)                                                                                                          \
        return 2;

    int ASIOpenCamera(int id)
    {
        CAMERA_CALL("ASIOpenCamera", id, Args({id}));
        cam->Open = true;
        return 0;
    }

    int ASIInitCamera(int id)
    {
        CAMERA_CALL("ASIInitCamera", id, Args({id}));
        return 0;
    }

    int ASICloseCamera(int id)
    {
        CAMERA_CALL("ASICloseCamera", id, Args({id}));
        cam->Open = false;
        return 0;
    }

    int ASIGetNumOfControls(int id, int* count)
    {
        CAMERA_CALL("ASIGetNumOfControls", id, Args({id}));
        *count = int(cam->Controls.size());
        return 0;
    }

    // The index counts from 0 in the order the controls were added; outside that range the answer
    // is 1 and caps is not written.
    int ASIGetControlCaps(int id, int index, uint8_t* caps)
    {
        CAMERA_CALL("ASIGetControlCaps", id, Args({id, index}));
        if (index < 0 || size_t(index) >= cam->Controls.size())
            return 1;
        std::memcpy(caps, cam->Controls[size_t(index)].data(), 248);
        return 0;
    }

    // A value that was set wins; otherwise the default from the control's own record is used, and
    // 0 when the camera has no such control. Success is reported in all three cases.
    int ASIGetControlValue(int id, int control, long* value, int* isAuto)
    {
        CAMERA_CALL("ASIGetControlValue", id, Args({id, control}));
        auto it = cam->Values.find(control);
        if (it != cam->Values.end())
            *value = it->second;
        else
        {
            *value = 0;
            for (const auto& caps : cam->Controls)
            {
                int type, def;
                // In the 248-byte record the control's type is the int at byte 212 and its default
                // the int at byte 200. The loop does not stop at a match, so the last of several
                // records with one type counts.
                std::memcpy(&type, caps.data() + 212, 4);
                std::memcpy(&def, caps.data() + 200, 4);
                if (type == control)
                    *value = def;
            }
        }
        *isAuto = 0;
        return 0;
    }

    int ASISetControlValue(int id, int control, long value, int isAuto)
    {
        CAMERA_CALL("ASISetControlValue", id, Args({id, control, value, isAuto}));
        // Stored as given, without a check against the control's range or even that the camera has
        // it. The isAuto argument goes to the log alone.
        cam->Values[control] = value;
        return 0;
    }

    int ASISetROIFormat(int id, int width, int height, int bin, int imageType)
    {
        // The log line holds the four format values without the id. Nothing is validated; the size
        // and type take effect at the next FillFrame.
        CAMERA_CALL("ASISetROIFormat", id, Args({width, height, bin, imageType}));
        cam->Width = width;
        cam->Height = height;
        cam->Bin = bin;
        cam->Type = imageType;
        return 0;
    }

    int ASISetStartPos(int id, int x, int y)
    {
        CAMERA_CALL("ASISetStartPos", id, Args({x, y}));
        return 0;
    }

    int ASIStartVideoCapture(int id)
    {
        CAMERA_CALL("ASIStartVideoCapture", id, "");
        return 0;
    }

    int ASIStopVideoCapture(int id)
    {
        CAMERA_CALL("ASIStopVideoCapture", id, "");
        return 0;
    }

    // A frame whose sample i is i modulo the type's range, so tests can check the copy.
    static int FillFrame(TCam* cam, uint8_t* buffer, long size)
    {
        // Type 2 has two bytes a sample, other types one. At 640 x 480 with type 2 the buffer
        // needs 614400 bytes, and one byte less gives 13 with nothing written. Before a format is
        // set the size is 0 x 0 and the call succeeds without writing.
        const long bpp = cam->Type == 2 ? 2 : 1;
        const long n = long(cam->Width) * cam->Height;
        if (size < n * bpp)
            return 13;
        for (long i = 0; i < n; ++i)
        {
            if (bpp == 2)
            {
                // Two-byte samples are i * 7 cut to 16 bits: sample 9363 is 65541 - 65536 = 5.
                // One-byte samples are i modulo 256, so sample 300 is 44.
                const uint16_t v = uint16_t(i * 7);
                std::memcpy(buffer + 2 * i, &v, 2);
            }
            else
                buffer[i] = uint8_t(i);
        }
        return 0;
    }

    int ASIGetVideoData(int id, uint8_t* buffer, long size, int waitMs)
    {
        // waitMs is just logged: the frame is delivered at once, whether or not a capture was
        // started. A forced code leaves the buffer as it was.
        TCall call("ASIGetVideoData", id, Args({size, waitMs}));
        if (call.Code())
            return call.Code();
        std::lock_guard l(Lock);
        TCam* cam = Find(id);
        return cam ? FillFrame(cam, buffer, size) : 2;
    }

    int ASIStartExposure(int id, int isDark)
    {
        CAMERA_CALL("ASIStartExposure", id, Args({isDark}));
        return 0;
    }

    int ASIStopExposure(int id)
    {
        CAMERA_CALL("ASIStopExposure", id, "");
        return 0;
    }

    int ASIGetExpStatus(int id, int* status)
    {
        // The status is 2 from the first poll on, with or without a started exposure, so a test
        // needs no waiting time. A forced code leaves it unwritten.
        CAMERA_CALL("ASIGetExpStatus", id, "");
        *status = 2;
        return 0;
    }

    int ASIGetDataAfterExp(int id, uint8_t* buffer, long size)
    {
        TCall call("ASIGetDataAfterExp", id, Args({size}));
        if (call.Code())
            return call.Code();
        std::lock_guard l(Lock);
        TCam* cam = Find(id);
        return cam ? FillFrame(cam, buffer, size) : 2;
    }

#ifndef FAKE_ASI_OLD_SDK
    const char* ASIGetSDKVersion()
    {
        std::lock_guard l(Lock);
        // Points into Version itself, so the text is valid until the next reset or
        // FakeAsiSetVersion. This call is neither logged nor open to a forced code.
        return NullVersion ? nullptr : Version.c_str();
    }
#endif

    int ASIDisableDarkSubtract(int id)
    {
        CAMERA_CALL("ASIDisableDarkSubtract", id, Args({id}));
        return 0;
    }

} // extern "C"
