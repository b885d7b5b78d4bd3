/*
 * Runs real astronomy drivers behind the simulator's own device interfaces. CreateExtDevice builds
 * a driver object from the user's settings, WrapExtDevice gives it to a wrapper whose connect
 * starts in the background, and PollExtConnect completes the wrapper once that connect is done. A
 * wrapper call then becomes a numbered command in a one-slot mailbox: the worker thread takes it,
 * calls the driver, lets the wrapper's routine fill a cache and reports the number as finished.
 * The wrapper reads the cache and publishes pointing, blur or band into the shared sky state. A
 * wrapper's command lock is taken before the mailbox or cache lock.
 */
#include "skysim/engine/SkySimExtDevices.h"

#include "capture/devices/uAlpacaDevices.h"
#include "capture/devices/uAlpacaDiscovery.h"
#include "capture/devices/uAscomCom.h"
#include "capture/devices/uAscomDevices.h"
#include "capture/devices/uIndiDevices.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>
#include <typeinfo>

namespace skysim
{

void ParseHostPort(const std::string& address, int32_t defaultPort, std::string& host, int32_t& port)
{
    std::string s = platform::Trim(address);
    if (const size_t scheme = s.find("://"); scheme != std::string::npos)
        s = s.substr(scheme + 3);
    if (const size_t path = s.find('/'); path != std::string::npos)
        s = s.substr(0, path);
    port = defaultPort;
    const size_t colon = s.rfind(':');
    const size_t bracket = s.rfind(']');
    // A colon counts as the port separator only behind the last bracket. "[::1]" therefore stays
    // whole with the default port, while "[::1]:80" gives host "[::1]" and port 80.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    {
        host = s.substr(0, colon);
        const std::string text = s.substr(colon + 1);
        int32_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be consumed: "80x" stops the parse before the end, so the default
        // port stays.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
            port = n;
    }
    else
        host = s;
    if (host.empty())
        host = "127.0.0.1";
}

int32_t FilterBand(const std::string& name)
{
    // Separators are dropped and case is folded first, so "H-alpha", "h alpha" and "H_ALPHA" all
    // become "HALPHA" and need one table entry.
    std::string s;
    for (const char c : platform::UpperCase(platform::Trim(name)))
        if (c != '-' && c != ' ' && c != '_')
            s += c;
    const auto any = [&](std::initializer_list<const char*> words)
    { return std::any_of(words.begin(), words.end(), [&](const char* w) { return s.find(w) != std::string::npos; }); };
    if (s.empty())
        return 0;
    // The order of the tests decides names that match several groups: "Red Ha" becomes "REDHA",
    // which contains both "HA" and "RED", and gives 4 because this test comes first.
    if (any({"HA", "HALPHA", "OIII", "O3", "SII", "S2", "HB", "HBETA", "NII", "N2", "NARROW", "NB"}))
        return 4;
    if (any({"LUM", "CLEAR", "UVIR", "IRCUT", "NONE", "EMPTY", "OPEN"}))
        return 0;
    // A single letter is compared with the whole name, since as a substring it would match far too
    // much: "GREEN" contains an R too. The words may stand anywhere in the name.
    if (s == "R" || any({"RED"}))
        return 1;
    if (s == "G" || any({"GREEN"}))
        return 2;
    if (s == "B" || any({"BLUE"}))
        return 3;
    // Names that match nothing count as luminance, among them "L" and the plain numbers that
    // SyncNames gives to unnamed filters.
    return 0;
}

// Example: step size 2, focal ratio 5 and pixel size 4 give 4 * 5 * 4 / 2 = 40 steps per pixel.
double SuggestStepsPerPx(double stepSizeUm, double focalRatio, double pixelUm)
{
    // Written as !(x > 0) rather than x <= 0 so that NaN is caught as well, because every ordered
    // comparison with NaN is false.
    if (!(stepSizeUm > 0) || !(focalRatio > 0) || !(pixelUm > 0))
        return 50;
    const double v = 4 * focalRatio * pixelUm / stepSizeUm;
    // A quotient that overflows to infinity takes the upper limit here.
    return std::isfinite(v) ? std::clamp(v, 0.5, 100000.0) : 100000.0;
}

} // namespace skysim

// --- the worker ---------------------------------------------------------------------------------

namespace skysim
{

// The mailbox between the owner and the worker thread. Both hold it through a shared_ptr, so it
// outlives whichever side ends first. A command is outstanding while Posted and Finished differ;
// the fields that change while both sides run are guarded by Lock.
struct TSkyExtWorker::TShared
{
    std::unique_ptr<capture::TAstroDevice> Device;
    TSkyExtOp Op;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable DoneSignal;
    // One slot and not a queue: RunCommand and BeginConnect refuse to fill it while a command is
    // outstanding. Only the worker's destructor overwrites it regardless, so a command not yet
    // picked up at that moment is replaced by the ending one.
    int32_t Command = 0;
    double A = 0, B = 0;
    int32_t I = 0;
    bool F = false;
    uint64_t Posted = 0;   // sequence number of the last command handed over
    uint64_t Finished = 0; // sequence number of the last command the thread finished
    std::string Error;     // of the command `Finished`
    bool Connected = false;
    bool Busy = false; // the background connect runs
    bool Done = false; // the background connect has finished
    std::string LastError;
    // The number of the background connect, by which the loop tells its result from that of other
    // commands.
    uint64_t BusySeq = 0;
    bool Ended = false; // the thread left its loop
};

namespace
{

// Body of the worker thread: waits for a new sequence number, copies the command out, runs it
// without the lock and publishes the result under the lock. It takes the mailbox by value, so its
// own reference keeps device and routine alive when the owner has stopped waiting.
void WorkerLoop(std::shared_ptr<TSkyExtWorker::TShared> s)
{
    capture::TAstroDevice& device = *s->Device;
    try
    {
        device.AttachThread();
    }
    catch (const std::exception&)
    {
    }
    // A device that needs a thread of its own for its calls (COM) gets this one for all of them;
    // it looks for new commands more often.
    bool com = false;
    try
    {
        com = device.NeedsComThread();
    }
    catch (const std::exception&)
    {
    }
    const auto idle = com ? std::chrono::milliseconds(20) : std::chrono::milliseconds(500);
    bool running = true;
    // Starts equal to the initial Posted, so the first command, number 1, is seen as new even when
    // it was posted before this thread reached its wait.
    uint64_t seen = 0;
    while (running)
    {
        int32_t command = 0, i = 0;
        double a = 0, b = 0;
        bool f = false;
        uint64_t seq = 0;
        {
            std::unique_lock lock(s->Lock);
            // The predicate compares numbers rather than relying on the notification, so a command
            // posted while the thread was busy is found at once. A time-out just starts another
            // round.
            if (!s->Wake.wait_for(lock, idle, [&] { return s->Posted != seen; }))
                continue;
            // Everything is copied here because the lock is released before the driver is called.
            // The owner can then time out, ask for Connected or post the ending command while the
            // driver is still busy.
            seen = seq = s->Posted;
            command = s->Command;
            a = s->A;
            b = s->B;
            i = s->I;
            f = s->F;
        }
        std::string error;
        try
        {
            if (command == 1)
            {
                // A device that is already connected is not connected again, but the routine below
                // still runs and refreshes the wrapper's cache. When Connect raises, the routine
                // is skipped and the cache keeps its former contents.
                if (!device.Connected())
                    device.Connect();
                s->Op(1, a, b, i, f);
            }
            else if (command == 2)
            {
                // Handled here without the wrapper's routine, so a disconnect leaves the cached
                // status and caps as they were.
                if (device.Connected())
                    device.Disconnect();
            }
            else if (command == 99)
                running = false;
            else
                s->Op(command, a, b, i, f);
        }
        catch (const std::exception& e)
        {
            // An empty Error means success to RunCommand and PollExtConnect, so an exception
            // without text is reported by its type name instead.
            error = *e.what() ? e.what() : typeid(e).name();
        }
        bool connected = false;
        try
        {
            // Asked after every command, still outside the lock because this too is a driver call.
            // The owner's Connected reads only the stored answer.
            connected = device.Connected();
        }
        catch (const std::exception&)
        {
        }
        std::lock_guard lock(s->Lock);
        s->Connected = connected;
        s->Finished = seq;
        s->Error = error;
        // Only the background connect sets LastError and Done. A connect through RunCommand hands
        // its error to the waiting caller through Error.
        if (s->Busy && seq == s->BusySeq)
        {
            s->LastError = error;
            s->Busy = false;
            s->Done = true;
        }
        s->DoneSignal.notify_all();
    }
    try
    {
        // The driver is disconnected in the same thread that made its other calls, before that
        // thread is detached from it.
        if (device.Connected())
            device.Disconnect();
        device.DetachThread();
    }
    catch (const std::exception&)
    {
    }
    std::lock_guard lock(s->Lock);
    // The device is destroyed in this thread and before Ended is set, so an owner that sees Ended
    // knows that the driver object is gone.
    s->Device.reset();
    s->Ended = true;
    s->DoneSignal.notify_all();
}

} // namespace

// The thread's function captures its own copy of the shared pointer and nothing of this object,
// which is what allows the object to be destroyed while the thread is still inside a driver call.
TSkyExtWorker::TSkyExtWorker(std::unique_ptr<capture::TAstroDevice> device, TSkyExtOp op, TSkyExtTimes times)
    : Shared_(std::make_shared<TShared>()), Times_(times)
{
    Shared_->Device = std::move(device);
    Shared_->Op = std::move(op);
    // Its end is waited for through Ended.
    platform::StartThread([shared = Shared_] { WorkerLoop(shared); }).Detach();
}

// Posts the ending command without checking for an outstanding one. If the thread is inside a
// call, it finishes that first, finds the higher number and then leaves its loop. The wait
// releases the lock meanwhile, or the thread could not report Ended.
TSkyExtWorker::~TSkyExtWorker()
{
    std::unique_lock lock(Shared_->Lock);
    Shared_->Command = 99;
    ++Shared_->Posted;
    Shared_->Wake.notify_all();
    if (!Shared_->DoneSignal.wait_for(lock, Times_.Shutdown, [&] { return Shared_->Ended; }))
    {
        // The driver does not come back: its thread keeps the device and ends when it returns.
        EndedInTime_ = false;
        std::fprintf(stderr, "OrvoSkySim: a device driver did not return within %lld ms; its thread is left behind\n",
                     static_cast<long long>(Times_.Shutdown.count()));
    }
}

// Posts one command and waits for its number to come back. The lock is free during the wait, so a
// second caller would find Finished behind Posted and fail at once; the wrappers therefore queue
// their callers on CommandLock_.
void TSkyExtWorker::RunCommand(int32_t op, int32_t i, bool f, double a, double b)
{
    std::unique_lock lock(Shared_->Lock);
    if (Shared_->Busy)
        throw capture::EDeviceError("the device is connecting");
    // Still inside a command that timed out: its late answer is not this command's.
    if (Shared_->Finished != Shared_->Posted)
        throw capture::EDeviceError("the device does not respond");
    Shared_->Command = op;
    Shared_->I = i;
    Shared_->F = f;
    Shared_->A = a;
    Shared_->B = b;
    const uint64_t seq = ++Shared_->Posted;
    Shared_->Wake.notify_all();
    if (!Shared_->DoneSignal.wait_for(lock, Times_.Command, [&] { return Shared_->Finished == seq; }))
        throw capture::EDeviceError("the device does not respond");
    if (!Shared_->Error.empty())
        throw capture::EDeviceError(Shared_->Error);
}

// Returns at once and does nothing while a command is outstanding; Done then keeps its value.
// Until the connect ends, Busy makes RunCommand refuse with a message of its own.
void TSkyExtWorker::BeginConnect()
{
    std::lock_guard lock(Shared_->Lock);
    if (Shared_->Busy || Shared_->Finished != Shared_->Posted)
        return;
    // Cleared together with the posting under one lock, so that a poll cannot take the end of an
    // earlier connect for this one.
    Shared_->Done = false;
    Shared_->Busy = true;
    Shared_->Command = 1;
    Shared_->BusySeq = ++Shared_->Posted;
    Shared_->Wake.notify_all();
}

// The message belongs to the last background connect that finished, so it is meaningful only
// together with a true result. Done stays set, and asking again gives the same answer.
bool TSkyExtWorker::ConnectFinished(std::string& message)
{
    std::lock_guard lock(Shared_->Lock);
    message = Shared_->LastError;
    return Shared_->Done;
}

// The state after the last finished command, without a driver call. A connection lost since then
// shows only once another command has run.
bool TSkyExtWorker::Connected() const
{
    std::lock_guard lock(Shared_->Lock);
    return Shared_->Connected;
}

// --- the mount ----------------------------------------------------------------------------------

namespace
{

// Copies a device's caps into a wrapper's cache when it goes out of scope.
template <typename TCacheT, typename TDevice> struct TCopyCapsAtEnd
{
    TCacheT& Cache;
    TDevice& Device;
    TCopyCapsAtEnd(TCacheT& cache, TDevice& device) : Cache(cache), Device(device) {}
    // Takes the cache lock itself. The routines must therefore have released their own lock on the
    // cache by the time this runs, because std::mutex is not recursive; their inner blocks see to
    // that.
    ~TCopyCapsAtEnd()
    {
        std::lock_guard lock(Cache.Lock);
        Cache.Caps = Device.Caps;
    }
};

} // namespace

struct TSkyExtMount::TCache
{
    std::mutex Lock;
    capture::TMountStatus Status;
    capture::TMountCaps Caps;
};

// Relies on the members' declaration order: Real_ and Description_ are read from the mount before
// Worker_, declared last, takes ownership of it. From then on Real_ is used only inside the
// routine, in the worker's thread.
TSkyExtMount::TSkyExtMount(std::unique_ptr<capture::TAstroMount> mount, TSimSkyState& state, TSimClock& clock,
                           TSkyExtTimes times)
    : Real_(mount.get()), State_(state), Clock_(clock), Description_(mount->Description()),
      Cache_(std::make_shared<TCache>()),
      Worker_(
          std::move(mount),
          [cache = Cache_, real = Real_](int32_t op, double a, double b, int32_t i, bool f)
          {
              const TCopyCapsAtEnd copy(*cache, *real); // also when the call raises
              switch (op)
              {
              case 1:
              // Also runs right after a connect, so status and caps are in the cache before the
              // connect is reported as finished.
              case 3:
              {
                  // Read into a local first: the driver call may take long, and the cache lock
                  // must not be held during it.
                  const capture::TMountStatus s = real->ReadStatus();
                  std::lock_guard lock(cache->Lock);
                  cache->Status = s;
                  break;
              }
              case 4:
                  real->SlewTo(a, b);
                  break;
              case 5:
                  real->SyncTo(a, b);
                  break;
              case 6:
                  real->AbortSlew();
                  break;
              case 7:
                  // The arguments are packed by the wrapper's MoveAxis: direction in i, on or off
                  // in f, and the rate index in a, a double that is rounded back to an integer
                  // here.
                  real->MoveAxis(capture::TMoveDir(i), f, int32_t(std::lround(a)));
                  break;
              case 8:
                  real->PulseGuide(capture::TMoveDir(i), int32_t(std::lround(a)));
                  break;
              case 9:
                  real->SetTracking(f);
                  break;
              case 10:
                  real->SetTrackingRate(i);
                  break;
              case 11:
                  real->Park();
                  break;
              case 12:
                  real->Unpark();
                  break;
              case 13:
                  real->FindHome();
                  break;
              default:
                  break;
              }
          },
          times)
{
}

// Common path of the mount's commands. CommandLock_ is held until the answer is there, so callers
// from several threads run one after another.
void TSkyExtMount::Run(int32_t op, int32_t i, bool f, double a, double b)
{
    std::lock_guard lock(CommandLock_);
    try
    {
        Worker_.RunCommand(op, i, f, a, b);
    }
    catch (...)
    {
        FinishConnect(); // the caps, also after a failed command
        throw;
    }
    FinishConnect();
}

// Copies the cached caps into the public Caps. Besides PollExtConnect, Run calls it after every
// command, so caps that a driver changes later reach the wrapper too.
void TSkyExtMount::FinishConnect()
{
    std::lock_guard lock(Cache_->Lock);
    Caps = Cache_->Caps;
}

void TSkyExtMount::Connect()
{
    Run(1);
}

void TSkyExtMount::Disconnect()
{
    Run(2);
}

void TSkyExtMount::MoveAxis(capture::TMoveDir dir, bool on, int32_t rateIndex)
{
    // Keeps the index inside the list of rates: with three names, index 7 becomes 2; with no names
    // the limit is 0 and so is the index.
    const int32_t last = std::max(0, int32_t(Caps.AxisRateNames.size()) - 1);
    Run(7, int32_t(dir), on, std::clamp(rateIndex, 0, last));
}

capture::TMountStatus TSkyExtMount::ReadStatus()
{
    // Raises when the driver fails or does not answer; the sky state then keeps the pointing
    // published before.
    Run(3);
    capture::TMountStatus s;
    {
        std::lock_guard lock(Cache_->Lock);
        s = Cache_->Status;
    }
    // The site is passed on only when both coordinates are finite; otherwise both go out as NaN,
    // so half a position is never published.
    const bool known = std::isfinite(Caps.SiteLatitude) && std::isfinite(Caps.SiteLongitude);
    const double nan = std::nan("");
    PublishRealPointing(State_, Clock_, s.PierSide == capture::TPierSide::psWest, s.Slewing, s.RightAscension,
                        s.Declination, known ? Caps.SiteLatitude : nan, known ? Caps.SiteLongitude : nan);
    return s;
}

// --- the focuser --------------------------------------------------------------------------------

struct TSkyExtFocuser::TCache
{
    std::mutex Lock;
    capture::TFocuserStatus Status;
    capture::TFocuserCaps Caps;
};

// As with the mount, the description is read before the worker takes the focuser. The defaults are
// applied here already, so Caps has usable limits before any connect.
TSkyExtFocuser::TSkyExtFocuser(std::unique_ptr<capture::TAstroFocuser> focuser, TSimSkyState& state, TSkyExtTimes times)
    : Real_(focuser.get()), State_(state), Description_(focuser->Description()), Cache_(std::make_shared<TCache>()),
      Worker_(
          std::move(focuser),
          [cache = Cache_, real = Real_](int32_t op, double, double, int32_t i, bool f)
          {
              const TCopyCapsAtEnd copy(*cache, *real); // also when the call raises
              if (op == 1 || op == 3)
              {
                  const capture::TFocuserStatus s = real->ReadStatus();
                  std::lock_guard lock(cache->Lock);
                  cache->Status = s;
              }
              else if (op == 7)
                  real->MoveToPosition(i);
              else if (op == 14)
                  real->Halt();
              else if (op == 15)
                  real->SetTempComp(f);
          },
          times)
{
    ApplyDefaults();
}

void TSkyExtFocuser::ApplyDefaults()
{
    std::lock_guard lock(Cache_->Lock);
    // Starts from the cached caps each time, so the substitutes below go only into the wrapper's
    // copy and never hide a value the driver reports later.
    Caps = Cache_->Caps;
    Caps.Absolute = true; // the worker turns absolute targets into the real focuser's own moves
    if (Caps.MaxStep <= 0)
        Caps.MaxStep = 1000000;
    // Must follow the MaxStep substitute, on which it builds: a focuser reporting 0 for both gets
    // 1000000 for both, one reporting 50000 and 0 gets 50000 for both.
    if (Caps.MaxIncrement <= 0)
        Caps.MaxIncrement = Caps.MaxStep;
}

// Unlike the mount's Run, this does not refresh Caps; only Connect and FinishConnect do.
void TSkyExtFocuser::Run(int32_t op, int32_t i, bool f)
{
    std::lock_guard lock(CommandLock_);
    Worker_.RunCommand(op, i, f);
}

void TSkyExtFocuser::Connect()
{
    Run(1);
    ApplyDefaults();
}

void TSkyExtFocuser::Disconnect()
{
    Run(2);
    // Reached only when the disconnect succeeded. It takes the real focuser's blur out of the
    // simulated stars.
    State_.SetRealFocusBlur(0);
}

// Uses the status that the worker read as part of the connect, so no further command is needed.
// PollExtConnect calls it only after a successful connect.
void TSkyExtFocuser::FinishConnect()
{
    ApplyDefaults();
    {
        std::lock_guard lock(Cache_->Lock);
        CurrentPosition = Cache_->Status.Position;
    }
    // Without a configured sharp position, the one found at the first connect is taken as sharp:
    // -1 and a position of 12000 give 12000 and no blur. Later connects keep that value.
    if (SharpPos < 0)
        SharpPos = CurrentPosition;
    UpdateDefocus(CurrentPosition);
}

void TSkyExtFocuser::UpdateDefocus(int32_t position)
{
    // Example: StepsPerPx 0 falls back to 50, so position 10100 with a sharp position of 10000
    // gives a blur of 2 pixels. The subtraction is done in double, where two distant int32 values
    // cannot overflow.
    const double spp = StepsPerPx > 0 ? StepsPerPx : 50;
    State_.SetRealFocusBlur(std::fabs(double(position) - double(SharpPos)) / spp);
}

capture::TFocuserStatus TSkyExtFocuser::ReadStatus()
{
    Run(3);
    capture::TFocuserStatus s;
    {
        std::lock_guard lock(Cache_->Lock);
        s = Cache_->Status;
    }
    CurrentPosition = s.Position;
    UpdateDefocus(CurrentPosition);
    return s;
}

// --- the filter wheel ---------------------------------------------------------------------------

struct TSkyExtWheel::TCache
{
    std::mutex Lock;
    std::vector<std::string> Names;
    std::vector<int32_t> Offsets;
    int32_t Position = -1;
};

TSkyExtWheel::TSkyExtWheel(std::unique_ptr<capture::TAstroFilterWheel> wheel, TSimSkyState& state, TSkyExtTimes times)
    : Real_(wheel.get()), State_(state), Description_(wheel->Description()), Cache_(std::make_shared<TCache>()),
      Worker_(
          std::move(wheel),
          [cache = Cache_, real = Real_](int32_t op, double, double, int32_t i, bool)
          {
              if (op == 1)
              {
                  // Names, offsets and position are collected first and stored under one lock, so
                  // a reader does not see offsets of one connect beside names of another.
                  std::vector<int32_t> offsets;
                  for (int32_t k = 0; k < real->FilterCount(); ++k)
                      offsets.push_back(real->FocusOffset(k));
                  const int32_t position = real->GetPosition();
                  std::lock_guard lock(cache->Lock);
                  cache->Names = real->Names;
                  cache->Offsets = offsets;
                  cache->Position = position;
              }
              else if (op == 3)
              {
                  const int32_t position = real->GetPosition();
                  std::lock_guard lock(cache->Lock);
                  cache->Position = position;
              }
              else if (op == 7)
                  real->SetPosition(i);
          },
          times)
{
}

// Replaces blank names by their number counted from 1, so an unnamed second filter is called "2".
void TSkyExtWheel::SyncNames()
{
    std::lock_guard lock(Cache_->Lock);
    Names = Cache_->Names;
    for (size_t k = 0; k < Names.size(); ++k)
        if (platform::Trim(Names[k]).empty())
            Names[k] = std::to_string(k + 1);
    FocusOffsets = Cache_->Offsets;
}

// Indexes Names, so SyncNames must have run before. A position outside the filters publishes -1,
// the value that Disconnect publishes too.
void TSkyExtWheel::PublishBand()
{
    int32_t position = -1;
    {
        std::lock_guard lock(Cache_->Lock);
        position = Cache_->Position;
    }
    State_.SetRealFilterIndex(position >= 0 && position < FilterCount() ? FilterBand(Names[size_t(position)]) : -1);
}

// Fetches the names but publishes no band; that follows with FinishConnect or the first
// GetPosition.
void TSkyExtWheel::Connect()
{
    std::lock_guard lock(CommandLock_);
    Worker_.RunCommand(1);
    SyncNames();
}

void TSkyExtWheel::Disconnect()
{
    std::lock_guard lock(CommandLock_);
    Worker_.RunCommand(2);
    State_.SetRealFilterIndex(-1);
}

void TSkyExtWheel::FinishConnect()
{
    SyncNames();
    PublishBand();
}

int32_t TSkyExtWheel::GetPosition()
{
    std::lock_guard lock(CommandLock_);
    Worker_.RunCommand(3);
    // Must come before the cache is locked below, because PublishBand takes the same lock.
    // CommandLock_ is still held, so the position returned is the one whose band was published.
    PublishBand();
    std::lock_guard cache(Cache_->Lock);
    return Cache_->Position;
}

void TSkyExtWheel::SetPosition(int32_t index)
{
    // Checked before the worker is involved, so a wrong index fails without waiting for the
    // driver. Indices start at 0 but the message counts from 1: index 7 is reported as position 8.
    if (index < 0 || index >= FilterCount())
        throw capture::EDeviceError(platform::Format("invalid filter position %d", {index + 1}));
    std::lock_guard lock(CommandLock_);
    Worker_.RunCommand(7, index);
}

} // namespace skysim

// --- the factory --------------------------------------------------------------------------------

namespace skysim
{

std::unique_ptr<capture::TAstroDevice> CreateExtDevice(int32_t deviceKind, int32_t connectionKind,
                                                       const std::string& address, const std::string& device,
                                                       std::string& error)
{
    error.clear();
    if (deviceKind < 1 || deviceKind > 3)
    {
        error = "unsupported device";
        return nullptr;
    }
    const std::string name = platform::Trim(device);
    std::string host;
    int32_t port = 0;
    switch (connectionKind)
    {
    case 1:
    {
        ParseHostPort(address, 11111, host, port);
        // For Alpaca the device field is a number; blank or other text selects device 0.
        int32_t number = 0;
        if (!platform::TryStrToInt(name, number))
            number = 0;
        if (deviceKind == 1)
            return std::make_unique<capture::TAlpacaMount>(host, port, number);
        if (deviceKind == 2)
            return std::make_unique<capture::TAlpacaFilterWheel>(host, port, number);
        return std::make_unique<capture::TAlpacaFocuser>(host, port, number);
    }
    case 2:
        ParseHostPort(address, 7624, host, port);
        if (name.empty())
        {
            error = "INDI: the name of the device is missing";
            return nullptr;
        }
        if (deviceKind == 1)
            return std::make_unique<capture::TIndiMount>(host, port, name);
        if (deviceKind == 2)
            return std::make_unique<capture::TIndiFilterWheel>(host, port, name);
        return std::make_unique<capture::TIndiFocuser>(host, port, name);
    case 3:
    {
        // For ASCOM the address field carries the ProgID, and the device field is not used.
        const std::string progId = platform::Trim(address);
        if (progId.empty())
        {
            error = "ASCOM: the driver (ProgID) is missing";
            return nullptr;
        }
        if (deviceKind == 1)
            return std::make_unique<capture::TAscomMount>(progId);
        if (deviceKind == 2)
            return std::make_unique<capture::TAscomFilterWheel>(progId);
        return std::make_unique<capture::TAscomFocuser>(progId);
    }
    default:
        error = "unknown kind of device";
        return nullptr;
    }
}

// Finds the kind by dynamic_cast and moves ownership step by step from the argument to the wrapper
// and on to its worker. For an unsupported kind nothing has been released, so the argument still
// frees the device when the exception leaves.
std::unique_ptr<capture::TAstroDevice> WrapExtDevice(std::unique_ptr<capture::TAstroDevice> device, TSimSkyState& state,
                                                     TSimClock& clock, int32_t sharpPos, double stepsPerPx,
                                                     TSkyExtTimes times)
{
    if (auto* mount = dynamic_cast<capture::TAstroMount*>(device.get()))
    {
        device.release();
        auto wrapper =
            std::make_unique<TSkyExtMount>(std::unique_ptr<capture::TAstroMount>(mount), state, clock, times);
        wrapper->Worker().BeginConnect();
        return wrapper;
    }
    if (auto* focuser = dynamic_cast<capture::TAstroFocuser*>(device.get()))
    {
        device.release();
        auto wrapper = std::make_unique<TSkyExtFocuser>(std::unique_ptr<capture::TAstroFocuser>(focuser), state, times);
        // Set before the connect is started, since FinishConnect reads both values.
        wrapper->SharpPos = sharpPos;
        wrapper->StepsPerPx = stepsPerPx;
        wrapper->Worker().BeginConnect();
        return wrapper;
    }
    if (auto* wheel = dynamic_cast<capture::TAstroFilterWheel*>(device.get()))
    {
        device.release();
        auto wrapper = std::make_unique<TSkyExtWheel>(std::unique_ptr<capture::TAstroFilterWheel>(wheel), state, times);
        wrapper->Worker().BeginConnect();
        return wrapper;
    }
    throw capture::EDeviceError("unsupported device");
}

// Meant to be called repeatedly: it does not wait for the driver, and completes the wrapper in the
// caller's thread, where its public fields are filled.
bool PollExtConnect(capture::TAstroDevice& device, std::string& message)
{
    message.clear();
    const auto finished = [&](TSkyExtWorker& worker) { return worker.ConnectFinished(message); };
    if (auto* mount = dynamic_cast<TSkyExtMount*>(&device))
    {
        if (!finished(mount->Worker()))
            return false;
        mount->FinishConnect(); // the caps, also after a failed connect
        return true;
    }
    if (auto* focuser = dynamic_cast<TSkyExtFocuser*>(&device))
    {
        if (!finished(focuser->Worker()))
            return false;
        // After a failed connect the cached status was not read by that connect, and its position
        // must not be adopted as the sharp one.
        if (message.empty())
            focuser->FinishConnect();
        return true;
    }
    if (auto* wheel = dynamic_cast<TSkyExtWheel*>(&device))
    {
        if (!finished(wheel->Worker()))
            return false;
        if (message.empty())
            wheel->FinishConnect();
        return true;
    }
    return true;
}

// Blocks the caller during the search, as it uses no worker. The first two fields of an entry fit
// the address and device arguments of CreateExtDevice, for example "scope:11111|0|Mount".
std::vector<std::string> ListExtDevices(int32_t deviceKind, int32_t connectionKind, int32_t ownPort,
                                        const std::vector<platform::TUdpEndpoint>& targets)
{
    const char* typeName = deviceKind == 1 ? "Telescope" : deviceKind == 2 ? "FilterWheel" : "Focuser";
    std::vector<std::string> entries;
    if (connectionKind == 3)
    {
        capture::TAscomDriverArray drivers;
        try
        {
            capture::AscomListDrivers(drivers, typeName);
        }
        catch (const std::exception&)
        {
            drivers.clear(); // no driver registry on this system
        }
        for (const capture::TAscomDriver& d : drivers)
            entries.push_back(d.ProgID + "||" + d.Name);
        return entries;
    }
    if (connectionKind != 1)
        return entries;
    capture::TAlpacaServerArray servers;
    if (targets.empty())
        capture::AlpacaDiscover(servers, 1500);
    else
        capture::AlpacaDiscover(servers, 1500, targets);
    std::vector<std::string> ids;
    for (const capture::TAlpacaServer& server : servers)
    {
        if (server.Port == ownPort && (server.Host == "127.0.0.1" || platform::SameText(server.Host, "localhost")))
            continue; // this simulator
        capture::TAlpacaDeviceInfoArray devices;
        try
        {
            devices = capture::AlpacaConfiguredDevices(server.Host, server.Port, typeName);
        }
        catch (const std::exception&)
        {
            continue; // a server that cannot be asked lists nothing
        }
        for (const capture::TAlpacaDeviceInfo& d : devices)
        {
            // Catches this simulator when discovery found it under another address than the
            // loopback ones tested above: the port and the name must both match, so a foreign
            // server on the same port number stays listed.
            if (d.Port == ownPort && (d.ServerName + d.DeviceName).find("OrvoSkySim") != std::string::npos)
                continue;
            // A server that answers on several addresses would list its devices repeatedly; the
            // first entry for an ID wins. Devices without an ID cannot be compared and are all
            // kept.
            if (!d.UniqueID.empty())
            {
                if (std::find(ids.begin(), ids.end(), d.UniqueID) != ids.end())
                    continue;
                ids.push_back(d.UniqueID);
            }
            entries.push_back(platform::Format("%s:%d|%d|%s", {d.Host, d.Port, d.DeviceNumber, d.DeviceName}));
        }
    }
    return entries;
}

} // namespace skysim
