/*
 * Serves a simulated camera, mount, focuser and filter wheel to clients over the Alpaca HTTP
 * protocol. The handler set up in Start passes a request to Route, which splits the path, takes
 * the device lock and picks a Get or Put method; exceptions thrown there become error numbers in
 * the JSON envelope. The camera gives the device lock back while it renders and marks that gap
 * with CameraBusy_, so code that touches the camera takes the lock through LockCamera. Image
 * downloads hold the lock only to fetch the frame; a shared TWireImage then converts and streams
 * it outside the lock.
 */
#include "skysim/engine/SkySimServer.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Parallel.h"

#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skysim
{

namespace
{

constexpr const char* DriverInfo = "OrvoSkySim (OrvoAnalyser sky simulator)";
constexpr int32_t ListenQueue = 64;

void PutLe32(std::string& out, uint32_t v)
{
    // Shifting makes the byte order independent of the host: 0x01020304 goes out as 04 03 02 01.
    const char b[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.append(b, 4);
}

// `value` is finished JSON text and goes in unquoted, while `message` is still raw and is escaped
// here. A null `value` leaves the Value field out, which is how PUT answers and errors are sent.
std::string Envelope(const std::string* value, uint32_t clientId, uint32_t serverId, int32_t error,
                     const std::string& message)
{
    std::string out = "{";
    if (value)
        out += "\"Value\":" + *value + ",";
    out += "\"ClientTransactionID\":" + std::to_string(clientId) +
           ",\"ServerTransactionID\":" + std::to_string(serverId) + ",\"ErrorNumber\":" + std::to_string(error) +
           ",\"ErrorMessage\":" + JsonString(message) + "}";
    return out;
}

// Serves paths that match no management request or device. Such answers carry no envelope and draw
// no server transaction number.
TAlpacaResponse Text(int32_t status, const std::string& body)
{
    return {status, "text/plain", body};
}

// The text has no zone suffix: the mount's utcdate adds a "Z" to it, the camera's
// lastexposurestarttime sends it as it is.
std::string UtcIso(platform::TDateTime t)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    platform::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    return platform::Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", {y, mo, d, h, mi, s, ms});
}

} // namespace

int32_t AxisRateIndex(double rate)
{
    // The rates rise, so the nearest is the last one whose midpoint with its lower neighbour lies
    // below |rate| (a tie stays with the lower index; huge rates do not lose themselves in the
    // rounding of a difference; NaN gives 0).
    const double r = std::fabs(rate);
    int32_t best = 0;
    for (int32_t k = 1; k < 7; ++k)
        if (r > (SimAxisRateFactors[k - 1] + SimAxisRateFactors[k]) / 2 * SiderealDegPerS)
            best = k;
    return best;
}

// Turns a rate in degrees per second into a rate index of the mount. A negative `rateNames` stands
// for the simulated mount, which takes the index 0 to 6 unchanged. Otherwise the seven steps are
// spread over the names the mount has: with 4 names, index 5 gives 5 * 3 / 6 = 2.5, rounded to 3.
int32_t MapAxisRate(double rate, int32_t rateNames)
{
    const int32_t index = AxisRateIndex(rate);
    if (rateNames < 0)
        return index;
    // std::clamp needs its lower bound not above the upper one, which would fail for 0 names; the
    // scaled value is then 0 or -1 and ends as 0.
    const int32_t last = std::max(0, rateNames - 1);
    return std::clamp(int32_t(std::lround(double(index) * double(rateNames - 1) / 6.0)), 0, last);
}

// Finds a listener by connecting to the port on the loopback address, waiting at most 300 ms. When
// no socket can be made the answer is false, and the later Listen has to find out.
bool PortInUse(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket does not block, so the connection may stand at once, be refused at once, or be
    // reported as in progress. Only the last case needs the wait below.
    bool used = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!used && errno == EINPROGRESS)
    {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // A writable socket says only that the attempt has ended, not how; SO_ERROR is 0 when it
        // succeeded and holds the reason when it was refused. A time-out makes poll return 0 and
        // counts as a free port.
        used = ::poll(&p, 1, 300) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    ::close(fd);
    return used;
}

namespace
{

// The answer of a loopback GET, with the connect time-out of 2000 ms and the I/O time-out of
// 1500 ms of a second start's requests; nullopt-like (status 0) on any failure.
httplib::Result LoopbackGet(uint16_t port, const std::string& path)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::milliseconds(2000));
    client.set_read_timeout(std::chrono::milliseconds(1500));
    client.set_write_timeout(std::chrono::milliseconds(1500));
    return client.Get(path);
}

} // namespace

// Looks for the server name that Route writes into its status answer, so that another program
// listening on the port is not taken for a running instance.
bool PingRunningInstance(uint16_t port)
{
    const httplib::Result r = LoopbackGet(port, "/orvoskysim/status");
    return r && r->body.find("OrvoSkySim") != std::string::npos;
}

// Route answers 200 to the quit, setup and minimize commands when they come from a loopback
// address, which holds here because LoopbackGet connects to 127.0.0.1. A refusal, an unknown
// command or no connection gives false.
bool SendControlRequest(uint16_t port, const std::string& command)
{
    const httplib::Result r = LoopbackGet(port, "/orvoskysim/" + command);
    return r && r->status == 200;
}

// Mount, focuser and wheel are connected at once, since the simulator uses them without a client
// as well; the camera is created but left for a client to connect. The port is not opened before
// Start.
TSkySimServer::TSkySimServer(uint16_t port, std::string bindAddress, TSimClock& clock, TSimSkyState& state)
    : Port_(port), BindAddress_(std::move(bindAddress)), Clock_(clock), State_(state), SimMount_(clock, state),
      SimFocuser_(clock), SimWheel_(clock)
{
    CreateCamera(false);
    LastActivity_ = Clock_.TickMs();
    SimMount_.Connect();
    SimFocuser_.Connect();
    SimWheel_.Connect();
}

TSkySimServer::~TSkySimServer()
{
    Stop();
}

// The colour setting is fixed when the camera object is built, so a change means a new object, and
// that is not made under a connected client. The wish is kept in RequestedColor_ and carried out
// by CameraPut at the next connect; asking for the present setting again cancels a waiting change.
void TSkySimServer::SetCameraColor(bool colour)
{
    auto lock = LockCamera();
    RequestedColor_ = colour;
    if (colour == CameraColor_ || Camera_->Connected())
        return;
    CameraColor_ = colour;
    CreateCamera(colour);
}

bool TSkySimServer::ColorChangePending()
{
    auto lock = LockCamera();
    return RequestedColor_ != CameraColor_;
}

// Replaces the camera object and hooks it to the device lock. Outside the constructor the caller
// must hold the lock from LockCamera, because references to the old camera become invalid here.
void TSkySimServer::CreateCamera(bool colour)
{
    Camera_ = std::make_unique<TSimCamera>(colour, Clock_, State_);
    // The request holds the device lock while the camera renders; the camera gives it back for
    // that time and takes it again before it goes on.
    Camera_->OnRenderBegin = [this]
    {
        // The flag is raised before the lock is given up. In the other order a thread could take
        // the lock, find the flag still false and use the camera in the middle of its rendering.
        CameraBusy_ = true;
        DeviceLock_.unlock();
    };
    Camera_->OnRenderEnd = [this]
    {
        // The mirror of the beginning: the flag falls only after the lock is held again. The
        // request's own unique_lock counts the mutex as owned all the while, so the two callbacks
        // must come in pairs, on the thread that holds the lock.
        DeviceLock_.lock();
        CameraBusy_ = false;
    };
}

// Returns with the device lock held and no rendering under way. Holding DeviceLock_ alone proves
// just the first of these, which is enough for mount, focuser and wheel but not for the camera.
std::unique_lock<std::mutex> TSkySimServer::LockCamera()
{
    std::unique_lock<std::mutex> lock(DeviceLock_);
    while (CameraBusy_)
    {
        // The lock must be free during the sleep: OnRenderEnd needs it to clear CameraBusy_, so
        // waiting with it held would never end.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
    }
    return lock;
}

void TSkySimServer::SetLastError(const std::string& text)
{
    // The error text has a lock of its own, so LastError can be read without waiting for a device
    // request to finish.
    std::lock_guard lock(ErrorLock_);
    LastError_ = text;
}

std::string TSkySimServer::LastError() const
{
    std::lock_guard lock(ErrorLock_);
    return LastError_;
}

// Opens the server in the order devices, lock file, port test, listener. A failure gives back what
// was taken before it, stores a text for LastError and returns false, so Start can be called
// again. On a running server it changes nothing and returns true.
bool TSkySimServer::Start()
{
    if (Running())
        return true;
    SetLastError("");
    {
        // Stop disconnects these three devices, so a restart has to connect them again. The camera
        // is not touched here, hence the plain lock without LockCamera.
        std::lock_guard lock(DeviceLock_);
        if (!SimMount_.Connected())
            SimMount_.Connect();
        if (!SimFocuser_.Connected())
            SimFocuser_.Connect();
        if (!SimWheel_.Connected())
            SimWheel_.Connect();
    }
    const std::string used = platform::Format("port %d is already used (another OrvoSkySim?)", {int32_t(Port_)});
    try
    {
        // The file name carries the port, so servers on different ports do not exclude one
        // another. If opening throws, the handle stays negative and nothing needs to be given
        // back.
        if (LockHandle_ < 0)
            LockHandle_ = framework::OpenLockFile(framework::ProgramDataDir("OrvoSkySim") +
                                                  platform::Format("port-%d.lock", {int32_t(Port_)}));
    }
    catch (const std::exception& e)
    {
        SetLastError(e.what());
        return false;
    }
    // Two tests for two cases: the lock file reveals another instance with the same port, the
    // connection attempt reveals a different program listening there. Without the lock file the
    // port is not probed at all.
    if (LockHandle_ < 0 || PortInUse(Port_))
    {
        if (LockHandle_ >= 0)
            framework::CloseLockFile(LockHandle_);
        LockHandle_ = -1;
        SetLastError(used);
        return false;
    }
    Http_ = std::make_unique<TSkySimHttp>(
        [this](const TAlpacaRequest& request)
        {
            // Counting and time stamp come before Route looks at the path, so a status query or an
            // unknown address also counts as activity.
            LastActivity_ = Clock_.TickMs();
            ++RequestCount_;
            return Route(request);
        },
        Limits_);
    std::string error;
    if (!Http_->Listen(BindAddress_, Port_, ListenQueue, error))
    {
        // Nothing of the failed attempt is kept: the HTTP object is dropped and the lock file
        // closed, so that this or another process can try the port again.
        SetLastError(platform::Format("port %d cannot be opened", {int32_t(Port_)}));
        Http_.reset();
        framework::CloseLockFile(LockHandle_);
        LockHandle_ = -1;
        return false;
    }
    Http_->Start();
    return true;
}

// Shuts down in the reverse order of Start and does nothing when the server is not running.
// Devices set by SetExtMount, SetExtFocuser and SetExtWheel are not disconnected here, just the
// server's own ones.
void TSkySimServer::Stop()
{
    if (!Running())
        return;
    // The HTTP server is stopped before the device lock is taken, because a request still being
    // answered may need that lock to finish.
    Http_->Stop();
    Http_.reset();
    if (LockHandle_ >= 0)
        framework::CloseLockFile(LockHandle_);
    LockHandle_ = -1;
    auto lock = LockCamera();
    if (Camera_->Connected())
        Camera_->Disconnect();
    if (SimMount_.Connected())
        SimMount_.Disconnect();
    if (SimFocuser_.Connected())
        SimFocuser_.Disconnect();
    if (SimWheel_.Connected())
        SimWheel_.Disconnect();
    // The entries stand for mount, focuser and wheel in this order. Clearing them makes clients
    // connect again after a restart, even though Start has the devices connected already.
    ClientConnected_[0] = ClientConnected_[1] = ClientConnected_[2] = false;
}

// The camera's own state tells whether a client uses it, because nothing but a client's request
// connects it. The other three are connected for the simulator anyway and need the separate flags.
// The call may have to wait for a rendering to end.
bool TSkySimServer::IsClientConnected()
{
    auto lock = LockCamera();
    return Camera_->Connected() || ClientConnected_[0] || ClientConnected_[1] || ClientConnected_[2];
}

// Hands over the last downloaded frame when its number differs from the caller's `sequence`. With
// 3 from the caller and 4 here, the frame is copied and `sequence` becomes 4; the next call then
// returns false. `msSince` is set in both cases; before the first download it is simply the
// present tick.
bool TSkySimServer::TakeServedFrame(uint64_t& msSince, int32_t& sequence, capture::TQVFrame& frame)
{
    auto lock = LockCamera();
    const uint64_t now = Clock_.TickMs();
    // The ticks are unsigned, so a last tick at or after `now` must give 0 and not a huge
    // difference.
    msSince = now > LastFrameTick_ ? now - LastFrameTick_ : 0;
    // A tick of 0 means that no frame has been served yet; CameraImageArray stores at least 1 for
    // this reason.
    if (LastFrameTick_ == 0 || LastFrameSeq_ == sequence || !LastFrame_)
        return false;
    frame.Assign(*LastFrame_);
    sequence = LastFrameSeq_;
    return true;
}

// Tries the control commands first, then status, management and the device paths. The path is cut
// at the question mark and put in lower case, so the comparisons below need lower-case literals.
// Parameters come from the query and the body alike.
TAlpacaResponse TSkySimServer::Route(const TAlpacaRequest& request)
{
    const std::string path = platform::LowerCase(request.Path.substr(0, request.Path.find('?')));
    const bool isPut = platform::SameText(request.Method, "PUT");
    const TAlpacaParams params = CollectParams(request.Query, request.ContentType, request.Body);
    const uint32_t clientId = ClientTransactionID(params);

    if (path == "/orvoskysim/quit" || path == "/orvoskysim/setup" || path == "/orvoskysim/minimize")
    {
        // These commands are accepted from the same machine alone. They just set flags for other
        // code to pick up, so the answer does not wait for the action.
        if (!IsLoopbackAddress(request.RemoteAddress))
            return {403, "application/json", "{\"Value\":false}"};
        if (path == "/orvoskysim/quit")
            QuitRequested_ = true;
        else if (path == "/orvoskysim/setup")
            UiRequest_ = 1;
        else
        {
            // Minimize is stored only when no request is waiting, so it cannot replace a pending
            // setup, whereas setup overwrites what is there. The exchange writes the present value
            // into `none` when it fails, hence the local variable.
            int32_t none = 0;
            UiRequest_.compare_exchange_strong(none, 2);
        }
        return {200, "application/json", "{\"Value\":true}"};
    }
    // The request count already includes this query. Asking for the connection state takes the
    // camera lock, so the answer can be delayed by a rendering.
    if (path == "/orvoskysim/status")
        return {200, "application/json",
                "{\"Server\":" + JsonString("OrvoSkySim") + ",\"Port\":" + std::to_string(Port_) + ",\"Requests\":" +
                    std::to_string(RequestCount_.load()) + ",\"Connected\":" + JsonBool(IsClientConnected()) + "}"};
    // Twelve is the length of "/management/". These answers are made without the device lock and
    // so do not wait for a device.
    if (path.compare(0, 12, "/management/") == 0)
    {
        std::string value;
        if (path == "/management/apiversions")
            value = "[1]";
        else if (path == "/management/v1/description")
            value = ManagementDescriptionJson();
        else if (path == "/management/v1/configureddevices")
            value = ConfiguredDevicesJson;
        else
            return Text(404, "unknown management request");
        return {200, "application/json", Envelope(&value, clientId, NextServerTransactionID(), 0, "")};
    }
    // "/api/v1/camera/0/gain" splits into "", "api", "v1", "camera", "0" and "gain". The leading
    // slash gives the empty first part, and a trailing slash would add a seventh and lead to 404.
    std::vector<std::string> parts;
    for (size_t start = 0;;)
    {
        const size_t at = path.find('/', start);
        parts.push_back(path.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    if (parts.size() != 6 || !parts[0].empty() || parts[1] != "api" || parts[2] != "v1")
        return Text(404, "unknown request " + path);
    const std::string& device = parts[3];
    // A number that cannot be read becomes -1 and is refused below like any device number but 0.
    int32_t number = -1;
    if (!platform::TryStrToInt(parts[4], number))
        number = -1;
    const std::string& member = parts[5];
    if (number != 0 || (device != "camera" && device != "telescope" && device != "focuser" && device != "filterwheel"))
        return Text(404, "unknown device " + device + "/" + parts[4]);
    // This has to leave before the lock below is taken: CameraImageArray locks for itself, and a
    // std::mutex cannot be locked twice by one thread. A PUT to the same name stays here and ends
    // in CameraPut.
    if (device == "camera" && member == "imagearray" && !isPut)
        return CameraImageArray(request, clientId);

    int32_t error = 0;
    std::string message, value;
    {
        // Camera requests wait until a rendering is over. The other devices take the bare lock and
        // are served while the camera renders, which is why it gives the lock back.
        std::unique_lock<std::mutex> lock =
            device == "camera" ? LockCamera() : std::unique_lock<std::mutex>(DeviceLock_);
        try
        {
            // The handlers return false for a member they do not know, which becomes a "not
            // implemented" error inside an HTTP 200 answer. The 404 answers above are for unknown
            // paths and devices.
            bool known = false;
            if (device == "camera")
                known = isPut ? CameraPut(member, params) : CameraGet(member, value);
            else if (device == "telescope")
                known = isPut ? TelescopePut(member, params) : TelescopeGet(member, params, value);
            else if (device == "focuser")
                known = isPut ? FocuserPut(member, params) : FocuserGet(member, value);
            else
                known = isPut ? WheelPut(member, params) : WheelGet(member, value);
            if (!known)
                throw EAlpaca(AlpacaNotImplemented, member + " is not implemented");
        }
        catch (const EAlpaca& e)
        {
            error = e.ErrorNumber;
            message = e.what();
        }
        catch (const std::exception& e)
        {
            // Device errors carry no number, so the text decides: "Mount is parked" contains
            // "park" and is reported as AlpacaParked, other texts as a general failure. Rewording
            // a device's message can therefore change the number clients receive.
            message = e.what();
            error = platform::LowerCase(message).find("park") != std::string::npos ? AlpacaParked : AlpacaOtherFailure;
        }
    }
    // A failed GET may have filled `value` in part, so it is dropped on an error; a PUT has no
    // value even when it succeeds.
    const bool withValue = !isPut && error == 0;
    return {200, "application/json",
            Envelope(withValue ? &value : nullptr, clientId, NextServerTransactionID(), error, message)};
}

// Answers the members that the four devices share. The Get methods call it before they ask for a
// connection, so a client can read name, version and state before it connects. False hands the
// member on to the device's own list.
bool TSkySimServer::CommonDeviceGet(const std::string& device, const std::string& member, std::string& value)
{
    struct TNames
    {
        const char* Name;
        const char* Description;
        int32_t Version;
    };
    const TNames names =
        device == "camera"
            ? TNames{"OrvoSkySim Camera", "OrvoSkySim - camera of the sky simulator (ASTAP star database)", 3}
        : device == "telescope" ? TNames{"OrvoSkySim Mount", "OrvoSkySim - equatorial mount of the sky simulator", 3}
        : device == "focuser"   ? TNames{"OrvoSkySim Focuser", "OrvoSkySim - focuser of the sky simulator", 3}
                              : TNames{"OrvoSkySim Filter Wheel", "OrvoSkySim - filter wheel of the sky simulator", 2};
    if (member == "connected")
    {
        // The camera also arrives at index 2, but the next line reads its own state instead and
        // does not use the index.
        const int32_t index = device == "telescope" ? 0 : device == "focuser" ? 1 : 2;
        value = JsonBool(device == "camera" ? Camera_->Connected() : ClientConnected_[index]);
    }
    else if (member == "name")
        value = JsonString(names.Name);
    else if (member == "description")
        value = JsonString(names.Description);
    else if (member == "driverinfo")
        value = JsonString(DriverInfo);
    else if (member == "driverversion")
        value = JsonString("1.0");
    else if (member == "interfaceversion")
        value = std::to_string(names.Version);
    else if (member == "supportedactions")
        value = "[]";
    else
        return false;
    return true;
}

// Reads camera members from the live object. The two axes share one binning value, so binx and
// biny give the same number, and the start and size values are passed on as the camera holds them.
// Unknown names give false, after the connection has been checked.
bool TSkySimServer::CameraGet(const std::string& m, std::string& value)
{
    if (CommonDeviceGet("camera", m, value))
        return true;
    TSimCamera& c = *Camera_;
    RequireConnected(c.Connected());
    const auto& info = c.Info;
    const auto& caps = c.Caps;
    // The three helpers write straight into `value`, each in the JSON form of its type.
    const auto i = [&](int64_t v) { value = std::to_string(v); };
    const auto f = [&](double v) { value = JsonFloat(v); };
    const auto b = [&](bool v) { value = JsonBool(v); };
    if (m == "cameraxsize")
        i(info.CameraXSize);
    else if (m == "cameraysize")
        i(info.CameraYSize);
    else if (m == "pixelsizex")
        f(info.PixelSizeX);
    else if (m == "pixelsizey")
        f(info.PixelSizeY);
    else if (m == "sensortype")
        i(info.SensorType == capture::TSensorType::stMono ? 0 : 2);
    else if (m == "sensorname")
        value = JsonString(info.SensorName);
    else if (m == "bayeroffsetx")
        i(info.BayerOffsetX);
    else if (m == "bayeroffsety")
        i(info.BayerOffsetY);
    else if (m == "maxadu")
        i(info.MaxADU);
    else if (m == "electronsperadu")
        f(info.ElectronsPerADU);
    else if (m == "fullwellcapacity")
        f(info.FullWellCapacity);
    else if (m == "binx" || m == "biny")
        i(c.Bin);
    else if (m == "maxbinx" || m == "maxbiny")
        i(caps.MaxBinX);
    else if (m == "canasymmetricbin" || m == "canfastreadout" || m == "canpulseguide" || m == "ispulseguiding")
        b(false);
    else if (m == "startx")
        i(c.StartX);
    else if (m == "starty")
        i(c.StartY);
    else if (m == "numx")
        i(c.NumX);
    else if (m == "numy")
        i(c.NumY);
    else if (m == "gain")
        i(c.Gain);
    else if (m == "gainmin")
        i(caps.GainMin);
    else if (m == "gainmax")
        i(caps.GainMax);
    else if (m == "offset")
        i(c.Offset);
    else if (m == "offsetmin")
        i(caps.OffsetMin);
    else if (m == "offsetmax")
        i(caps.OffsetMax);
    else if (m == "readoutmode")
        i(c.ReadoutMode);
    else if (m == "readoutmodes")
        value = JsonStringArray(caps.ReadoutModes);
    else if (m == "cansetccdtemperature")
        b(caps.CanSetTemperature);
    else if (m == "cangetcoolerpower")
        b(caps.CanGetCoolerPower);
    else if (m == "canabortexposure" || m == "canstopexposure" || m == "hasshutter")
        b(true);
    else if (m == "exposuremin")
        f(caps.ExposureMin);
    else if (m == "exposuremax")
        f(caps.ExposureMax);
    else if (m == "exposureresolution")
        f(0.0001);
    else if (m == "ccdtemperature")
        f(c.GetCoolerStatus().Temperature);
    else if (m == "setccdtemperature")
        f(c.GetCoolerStatus().SetPoint);
    else if (m == "cooleron")
        b(c.GetCoolerStatus().CoolerOn);
    else if (m == "coolerpower")
        f(c.GetCoolerStatus().CoolerPower);
    else if (m == "heatsinktemperature")
        f(15);
    else if (m == "camerastate")
        i(int32_t(c.ExposureState()));
    else if (m == "imageready")
        b(c.ImageReady());
    else if (m == "percentcompleted")
    {
        // The difference of the times is in days, hence the factor 86400: 15 s into an exposure of
        // 60 s gives 25. A duration of 0 skips the division and stays at 0 until the image is
        // ready. A ready image reads 100 whatever the clock says.
        double p = 0;
        if (LastExposureDuration_ > 0)
            p = std::clamp((Clock_.UtcNow() - LastExposureStart_) * 86400.0 / LastExposureDuration_ * 100.0, 0.0,
                           100.0);
        if (c.ImageReady())
            p = 100;
        i(platform::Round(p));
    }
    else if (m == "lastexposureduration")
        f(LastExposureDuration_);
    else if (m == "lastexposurestarttime")
        value = JsonString(UtcIso(LastExposureStart_));
    else
        return false;
    return true;
}

// Carries out camera writes. The Connected member stands before the connection check because it is
// the one that makes the connection; an unknown member gives false.
bool TSkySimServer::CameraPut(const std::string& m, const TAlpacaParams& params)
{
    TSimCamera& c = *Camera_;
    if (m == "connected")
    {
        const bool on = ParamBool(params, "Connected");
        if (on && !c.Connected())
        {
            // This is where a colour change asked for during the last connection takes effect: the
            // camera is not connected now, so its object may be replaced.
            if (RequestedColor_ != CameraColor_)
            {
                CameraColor_ = RequestedColor_;
                CreateCamera(CameraColor_);
            }
            // It must be Camera_ here and not `c`: after CreateCamera the reference `c` points to
            // the destroyed camera.
            Camera_->Connect();
        }
        else if (!on && c.Connected())
            c.Disconnect();
        return true;
    }
    RequireConnected(c.Connected());
    // Start and size are counted in binned pixels: a sensor 4000 pixels wide has 2000 of them at
    // binning 2. The maximum keeps a binning of 0 from dividing by zero.
    const int32_t binnedW = c.Info.CameraXSize / std::max(c.Bin, 1);
    const int32_t binnedH = c.Info.CameraYSize / std::max(c.Bin, 1);
    if (m == "binx" || m == "biny")
    {
        // Both names set the same value. A client that writes BinX 2 and then BinY 2 changes the
        // camera once, since the second write finds the binning already in place.
        const int32_t bin = ParamInt(params, m == "binx" ? "BinX" : "BinY");
        if (bin < 1 || bin > c.Caps.MaxBinX)
            throw EAlpaca(AlpacaInvalidValue, "binning out of range");
        if (bin != c.Bin)
            c.SetBinning(bin);
    }
    else if (m == "startx")
        c.SetFrame(ParamInt(params, "StartX"), c.StartY, c.NumX, c.NumY);
    else if (m == "starty")
        c.SetFrame(c.StartX, ParamInt(params, "StartY"), c.NumX, c.NumY);
    else if (m == "numx")
    {
        // Start and size arrive as separate writes, so an old start may not fit a new size. With a
        // binned width of 2000 and StartX 1500, NumX 1000 would end at 2500, so the start goes
        // back to 0. The sum is formed in 64 bits because a client can send a number near the
        // 32-bit limit.
        const int32_t n = ParamInt(params, "NumX");
        c.SetFrame(int64_t(c.StartX) + n > binnedW ? 0 : c.StartX, c.StartY, n, c.NumY);
    }
    else if (m == "numy")
    {
        // The same rule for rows, against the binned height.
        const int32_t n = ParamInt(params, "NumY");
        c.SetFrame(c.StartX, int64_t(c.StartY) + n > binnedH ? 0 : c.StartY, c.NumX, n);
    }
    else if (m == "gain")
        c.SetGain(ParamInt(params, "Gain"));
    else if (m == "offset")
        c.SetOffset(ParamInt(params, "Offset"));
    else if (m == "readoutmode")
        c.SetReadoutMode(ParamInt(params, "ReadoutMode"));
    else if (m == "cooleron")
        c.SetCooler(ParamBool(params, "CoolerOn"));
    else if (m == "setccdtemperature")
    {
        // Absolute zero to boiling water: what any sensor could be asked for; the camera clamps
        // further to what its cooler reaches.
        const double celsius = ParamFloat(params, "SetCCDTemperature");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(celsius >= -273.15 && celsius <= 100))
            throw EAlpaca(AlpacaInvalidValue, "set-point out of range");
        c.SetTargetTemperature(celsius);
    }
    else if (m == "startexposure")
    {
        const double duration = ParamFloat(params, "Duration");
        // A duration of 0 is allowed, but one between 0 and the camera's minimum is not. NaN needs
        // its own test, because it would pass the comparisons that follow.
        if (std::isnan(duration) || duration < 0 || (duration > 0 && duration < c.Caps.ExposureMin) ||
            duration > c.Caps.ExposureMax)
            throw EAlpaca(AlpacaInvalidValue, "exposure out of range");
        // Start and duration are kept here for percentcompleted and the lastexposure members,
        // which do not ask the camera for them.
        LastExposureDuration_ = duration;
        LastExposureStart_ = Clock_.UtcNow();
        // From now on imagearray no longer serves the previous frame but waits for the new one to
        // be ready. The last served frame stays available to TakeServedFrame.
        ImageFetched_ = false;
        const bool light = ParamBool(params, "Light");
        c.StartExposure(duration, light);
    }
    else if (m == "abortexposure" || m == "stopexposure")
        c.AbortExposure();
    else
        return false;
    return true;
}

void TSkySimServer::SetExtMount(capture::TAstroMount* mount)
{
    // Telescope requests hold this lock from beginning to end, so the mount is not exchanged under
    // a running one. The pointer is kept without ownership: the caller must set another value
    // before it frees the mount. The same holds for the focuser and the wheel below.
    std::lock_guard lock(DeviceLock_);
    ExtMount_ = mount;
}

void TSkySimServer::SetExtFocuser(capture::TAstroFocuser* focuser)
{
    std::lock_guard lock(DeviceLock_);
    ExtFocuser_ = focuser;
}

void TSkySimServer::SetExtWheel(capture::TAstroFilterWheel* wheel)
{
    std::lock_guard lock(DeviceLock_);
    ExtWheel_ = wheel;
}

namespace
{

// A client's Connected write: true connects the device when needed; false ends only the
// client's view (the simulator keeps the device for its own window and sky).
void ClientConnect(capture::TAstroDevice& device, bool& clientConnected, const TAlpacaParams& params)
{
    const bool on = ParamBool(params, "Connected");
    if (on && !device.Connected())
        device.Connect();
    // An exception from Connect leaves before this line, so the client's flag keeps its old value
    // and the client gets the error.
    clientConnected = on;
}

} // namespace

// Reads mount members for a client that has connected. The whole answer comes from one status
// read, and an unknown member gives false. The target coordinates are not stored by this server,
// so reading them reports that no value is set.
bool TSkySimServer::TelescopeGet(const std::string& m, const TAlpacaParams& params, std::string& value)
{
    if (CommonDeviceGet("telescope", m, value))
        return true;
    RequireConnected(ClientConnected_[0]);
    capture::TAstroMount& mount = ActiveMount();
    const capture::TMountStatus s = mount.ReadStatus();
    const capture::TMountCaps& caps = mount.Caps;
    const auto f = [&](double v) { value = JsonFloat(v); };
    const auto b = [&](bool v) { value = JsonBool(v); };
    const auto axisParam = [&] { return ParamInt(params, "Axis"); };
    if (m == "rightascension")
        f(s.RightAscension);
    else if (m == "declination")
        f(s.Declination);
    else if (m == "altitude")
        f(s.Altitude);
    else if (m == "azimuth")
        f(s.Azimuth);
    else if (m == "siderealtime")
        f(s.SiderealTime);
    else if (m == "slewing")
        b(s.Slewing);
    else if (m == "tracking")
        b(s.Tracking);
    else if (m == "atpark")
        b(s.AtPark);
    else if (m == "athome")
        b(s.AtHome);
    else if (m == "ispulseguiding")
        b(s.IsPulseGuiding);
    else if (m == "trackingrate")
        value = std::to_string(std::max(0, s.TrackingRateIndex));
    else if (m == "trackingrates")
    {
        // For a mount set from outside the list is built from the number of its rate names: three
        // names give [0,1,2], one or none gives [0], so the list is not empty.
        if (&mount == &SimMount_)
            value = "[0,1,2]";
        else
        {
            value = "[0";
            for (size_t k = 1; k < caps.TrackingRateNames.size(); ++k)
                value += "," + std::to_string(k);
            value += "]";
        }
    }
    else if (m == "sideofpier")
        value = s.PierSide == capture::TPierSide::psEast ? "0" : s.PierSide == capture::TPierSide::psWest ? "1" : "-1";
    else if (m == "sitelatitude" || m == "sitelongitude")
    {
        // Latitude and longitude count as known only together. If one of them is missing, both
        // come from the simulated site, so that a client cannot combine two different places.
        const bool known = std::isfinite(caps.SiteLatitude) && std::isfinite(caps.SiteLongitude);
        if (m == "sitelatitude")
            f(known ? caps.SiteLatitude : SimSiteLatDeg);
        else
            f(known ? caps.SiteLongitude : SimSiteLonDeg);
    }
    else if (m == "siteelevation")
        value = "300";
    else if (m == "alignmentmode")
        value = "2";
    else if (m == "equatorialsystem")
        value = "1";
    else if (m == "utcdate")
        value = JsonString(UtcIso(Clock_.UtcNow()) + "Z");
    else if (m == "canslew" || m == "canslewasync")
        b(caps.CanSlew);
    else if (m == "cansync")
        b(caps.CanSync);
    else if (m == "canpark")
        b(caps.CanPark);
    else if (m == "canunpark")
        b(caps.CanUnpark);
    else if (m == "canfindhome")
        b(caps.CanFindHome);
    else if (m == "cansettracking")
        b(caps.CanSetTracking);
    else if (m == "canpulseguide")
        b(caps.CanPulseGuide);
    else if (m == "canslewaltaz" || m == "canslewaltazasync" || m == "cansyncaltaz" || m == "cansetpark" ||
             m == "cansetpierside" || m == "cansetdeclinationrate" || m == "cansetrightascensionrate" ||
             m == "cansetguiderates" || m == "doesrefraction")
        b(false);
    else if (m == "canmoveaxis")
    {
        // Axis 0 is the right ascension axis and 1 the declination axis; another number is
        // answered with false and not with an error.
        const int32_t axis = axisParam();
        b((axis == 0 || axis == 1) && caps.CanMoveAxis);
    }
    else if (m == "axisrates")
    {
        // The range holds for the size of the rate, with the sign of a moveaxis request choosing
        // the direction. An axis other than 0 and 1 has an empty list.
        const int32_t axis = axisParam();
        value =
            axis == 0 || axis == 1 ? "[{\"Minimum\":0,\"Maximum\":" + JsonFloat(720 * SiderealDegPerS) + "}]" : "[]";
    }
    else if (m == "guideraterightascension")
        f(caps.GuideRateRA);
    else if (m == "guideratedeclination")
        f(caps.GuideRateDec);
    else if (m == "targetrightascension" || m == "targetdeclination")
        throw EAlpaca(AlpacaValueNotSet, "the target is not set");
    else
        return false;
    return true;
}

// Carries out mount writes on the active mount. Connected comes before the check, since it sets
// the flag that the check reads. Failures of the mount itself leave as exceptions, and Route turns
// them into error numbers.
bool TSkySimServer::TelescopePut(const std::string& m, const TAlpacaParams& params)
{
    capture::TAstroMount& mount = ActiveMount();
    if (m == "connected")
    {
        ClientConnect(mount, ClientConnected_[0], params);
        return true;
    }
    RequireConnected(ClientConnected_[0]);
    using capture::TMoveDir;
    if (m == "slewtocoordinatesasync" || m == "slewtocoordinates" || m == "synctocoordinates")
    {
        const double dec = ParamFloat(params, "Declination");
        const double ra = ParamFloat(params, "RightAscension");
        // Right ascension is in hours, with 24 itself excluded, and declination in degrees, with
        // both poles included. The negated form also refuses NaN. Sync and slew share this test,
        // and both slew members make the same SlewTo call.
        if (!(ra >= 0 && ra < 24 && dec >= -90 && dec <= 90))
            throw EAlpaca(AlpacaInvalidValue, "coordinates out of range");
        if (m == "synctocoordinates")
            mount.SyncTo(ra, dec);
        else
            mount.SlewTo(ra, dec);
    }
    else if (m == "abortslew")
        mount.AbortSlew();
    else if (m == "tracking")
        mount.SetTracking(ParamBool(params, "Tracking"));
    else if (m == "trackingrate")
    {
        // A rate outside the list is brought to its nearest end and not refused: with three names,
        // 5 becomes 2. The maximum keeps the bounds in order for a mount without names.
        const int32_t last = std::max(0, int32_t(mount.Caps.TrackingRateNames.size()) - 1);
        mount.SetTrackingRate(std::clamp(ParamInt(params, "TrackingRate"), 0, last));
    }
    else if (m == "park")
        mount.Park();
    else if (m == "unpark")
        mount.Unpark();
    else if (m == "findhome")
        mount.FindHome();
    else if (m == "moveaxis")
    {
        const int32_t axis = ParamInt(params, "Axis");
        double rate = ParamFloat(params, "Rate");
        if (axis != 0 && axis != 1)
            throw EAlpaca(AlpacaInvalidValue, "invalid axis");
        // With the pier side west the declination axis is turned the other way: a rate of 0.5 on
        // axis 1 becomes -0.5 and moves south instead of north. The status is read for axis 1
        // alone.
        if (axis == 1 && mount.ReadStatus().PierSide == capture::TPierSide::psWest)
            rate = -rate;
        if (rate == 0)
        {
            // A rate of 0 does not say which way the axis was moving, so both directions are
            // released.
            mount.MoveAxis(axis == 0 ? TMoveDir::mdEast : TMoveDir::mdNorth, false, 0);
            mount.MoveAxis(axis == 0 ? TMoveDir::mdWest : TMoveDir::mdSouth, false, 0);
        }
        else
        {
            // The simulated mount is marked by -1 and takes the full index 0 to 6; for another
            // mount the index is scaled to its number of rate names. The sign plays no part here
            // and is used for the direction below.
            const int32_t index =
                MapAxisRate(rate, &mount == &SimMount_ ? -1 : int32_t(mount.Caps.AxisRateNames.size()));
            const TMoveDir dir = axis == 0 ? (rate > 0 ? TMoveDir::mdWest : TMoveDir::mdEast)
                                           : (rate > 0 ? TMoveDir::mdNorth : TMoveDir::mdSouth);
            mount.MoveAxis(dir, true, index);
        }
    }
    else if (m == "pulseguide")
    {
        const int32_t direction = ParamInt(params, "Direction");
        const int32_t duration = ParamInt(params, "Duration");
        // The number is turned into TMoveDir by a cast, so it must be tested first, and the order
        // of the enum's first four values has to follow the protocol's directions.
        if (direction < 0 || direction > 3)
            throw EAlpaca(AlpacaInvalidValue, "invalid direction");
        mount.PulseGuide(TMoveDir(direction), duration);
    }
    else
        return false;
    return true;
}

// Reads focuser members from one status read. Values a focuser may lack are tested before they are
// written, and an unknown member gives false.
bool TSkySimServer::FocuserGet(const std::string& m, std::string& value)
{
    if (CommonDeviceGet("focuser", m, value))
        return true;
    RequireConnected(ClientConnected_[1]);
    capture::TAstroFocuser& focuser = ActiveFocuser();
    const capture::TFocuserStatus s = focuser.ReadStatus();
    const auto& caps = focuser.Caps;
    // Used where a focuser has no finite temperature or step size. JSON has no form for NaN or
    // infinity, so the client receives an error instead of a number.
    const auto unknown = [] { throw EAlpaca(AlpacaNotImplemented, "not available on this focuser"); };
    if (m == "absolute")
        value = JsonBool(true);
    else if (m == "ismoving")
        value = JsonBool(s.IsMoving);
    else if (m == "position")
        value = std::to_string(s.Position);
    else if (m == "tempcomp")
        value = JsonBool(s.TempComp);
    else if (m == "temperature")
    {
        if (!std::isfinite(s.Temperature))
            unknown();
        value = JsonFloat(s.Temperature);
    }
    else if (m == "maxstep")
        value = std::to_string(caps.MaxStep);
    else if (m == "maxincrement")
        value = std::to_string(caps.MaxIncrement);
    else if (m == "stepsize")
    {
        if (!std::isfinite(caps.StepSize))
            unknown();
        value = JsonFloat(caps.StepSize);
    }
    else if (m == "tempcompavailable")
        value = JsonBool(caps.TempCompAvailable);
    else
        return false;
    return true;
}

// Connected is handled before the check, because that write sets the flag; move, halt and tempcomp
// then need it to be true.
bool TSkySimServer::FocuserPut(const std::string& m, const TAlpacaParams& params)
{
    capture::TAstroFocuser& focuser = ActiveFocuser();
    if (m == "connected")
    {
        ClientConnect(focuser, ClientConnected_[1], params);
        return true;
    }
    RequireConnected(ClientConnected_[1]);
    if (m == "move")
        focuser.MoveToPosition(ParamInt(params, "Position"));
    else if (m == "halt")
        focuser.Halt();
    else if (m == "tempcomp")
        focuser.SetTempComp(ParamBool(params, "TempComp"));
    else
        return false;
    return true;
}

bool TSkySimServer::WheelGet(const std::string& m, std::string& value)
{
    if (CommonDeviceGet("filterwheel", m, value))
        return true;
    RequireConnected(ClientConnected_[2]);
    capture::TAstroFilterWheel& wheel = ActiveWheel();
    if (m == "position")
        value = std::to_string(wheel.GetPosition());
    else if (m == "names")
    {
        // Names and focus offsets run over the same filter count, so entry k of both lists belongs
        // to the same filter.
        std::vector<std::string> names;
        for (int32_t k = 0; k < wheel.FilterCount(); ++k)
            names.push_back(wheel.FilterName(k));
        value = JsonStringArray(names);
    }
    else if (m == "focusoffsets")
    {
        // The comma goes before the entries from the second on: offsets 0, 12 and -5 give
        // [0,12,-5], and a wheel without filters gives [].
        value = "[";
        for (int32_t k = 0; k < wheel.FilterCount(); ++k)
            value += (k ? "," : "") + std::to_string(wheel.FocusOffset(k));
        value += "]";
    }
    else
        return false;
    return true;
}

bool TSkySimServer::WheelPut(const std::string& m, const TAlpacaParams& params)
{
    capture::TAstroFilterWheel& wheel = ActiveWheel();
    if (m == "connected")
    {
        ClientConnect(wheel, ClientConnected_[2], params);
        return true;
    }
    RequireConnected(ClientConnected_[2]);
    if (m != "position")
        return false;
    const int32_t position = ParamInt(params, "Position");
    // Positions count from 0: a wheel with five filters accepts 0 to 4.
    if (position < 0 || position >= wheel.FilterCount())
        throw EAlpaca(AlpacaInvalidValue, "invalid filter position");
    wheel.SetPosition(position);
    return true;
}

namespace
{

// Columns of one strip of the transposition: 32 samples of a row are one 64-byte line of memory.
constexpr size_t StripColumns = 32;
// The most bytes handed to the sink at once in the binary answer: 1 MiB, or 524288 samples of two
// bytes.
constexpr size_t BytesChunk = size_t(1) << 20;

// The row-major frame column after column into `out` (width x height samples), in strips of
// columns read row by row, so that the frame is read in memory order.
void TransposeFrame(const capture::TQVFrame& frame, uint16_t* out)
{
    // The sample in column x and row y goes to x * h + y. A frame of width 3 and height 2 with the
    // rows a b c and d e f becomes a d b e c f.
    const size_t w = size_t(frame.Width), h = size_t(frame.Height);
    const uint16_t* pixels = frame.Pixels.data();
    for (size_t x0 = 0; x0 < w; x0 += StripColumns)
    {
        // The last strip takes what is left: a width of 100 gives strips of 32, 32, 32 and 4
        // columns.
        const size_t n = std::min(StripColumns, w - x0);
        uint16_t* strip = out + x0 * h;
        for (size_t y = 0; y < h; ++y)
        {
            const uint16_t* row = pixels + y * w + x0;
            for (size_t i = 0; i < n; ++i)
                strip[i * h + y] = row[i];
        }
    }
}

// The text of a sample in a JSON row: a comma and its decimal digits, and the length of both.
struct TSampleText
{
    // The longest text is ",65535" with 6 characters. Together with the size byte the entry fills
    // 8 bytes, and FormatJsonColumns copies it whole, so the layout must stay like this.
    char Text[7];
    uint8_t Size;
};

const std::vector<TSampleText>& SampleTexts()
{
    // Made at the first call and then just read. C++ lets one thread build a local static while
    // others wait for it, so the workers can share the table without a lock. It takes 65536 * 8
    // bytes, or 512 KiB.
    static const std::vector<TSampleText> table = []
    {
        std::vector<TSampleText> t(65536);
        for (uint32_t v = 0; v < 65536; ++v)
        {
            t[v].Text[0] = ',';
            // Writes the digits without a closing zero: 407 becomes ",407" with a size of 4. Six
            // places are free after the comma and five are the most needed, so the error code is
            // not looked at.
            const auto [end, ec] = std::to_chars(t[v].Text + 1, t[v].Text + 7, v);
            t[v].Size = uint8_t(end - t[v].Text);
        }
        return t;
    }();
    return table;
}

// Columns of the frame in one piece of the JSON text: a piece is formatted by one worker.
constexpr size_t JsonPieceColumns = 16;

// The bytes of columns x0 .. x1 - 1 (h samples each, column-ordered) in the JSON text.
size_t JsonColumnsSize(const uint16_t* columns, size_t h, size_t x0, size_t x1)
{
    // Two columns from the frame's start with 5, 10 and 7, 300 have texts of 2 + 3 + 2 + 4 = 11
    // bytes; adding 2 * 2 and taking off 1 gives 14, the length of "[5,10],[7,300]".
    // FormatJsonColumns must write exactly this many, as the answer's length is announced from it.
    const auto& texts = SampleTexts();
    size_t size = 0;
    for (size_t k = x0 * h; k < x1 * h; ++k)
        size += texts[columns[k]].Size;
    // Every sample's text holds a comma; a column has none before its first sample but "[" and
    // "]" around them, and a "," before it unless it is the first of the frame.
    return size + (x1 - x0) * 2 - (x0 == 0 ? 1 : 0);
}

// Columns x0 .. x1 - 1 as JSON text into `out` (their size and the 8 bytes each sample's copy
// writes): each column "[" + samples with "," between them + "]", a "," before every column but
// the first of the frame.
void FormatJsonColumns(const uint16_t* columns, size_t h, size_t x0, size_t x1, char* out)
{
    const auto& texts = SampleTexts();
    size_t used = 0;
    for (size_t x = x0; x < x1; ++x)
    {
        const uint16_t* column = columns + x * h;
        if (x)
            out[used++] = ',';
        out[used++] = '[';
        // The first sample goes in without its comma, so the copy begins one character later and
        // counts one less. It is read before the loop, so a column needs at least one row.
        const TSampleText& head = texts[column[0]];
        std::memcpy(out + used, head.Text + 1, 6);
        used += head.Size - 1u;
        for (size_t y = 1; y < h; ++y)
        {
            const TSampleText& t = texts[column[y]];
            // A copy of fixed length replaces one of 2 to 6 bytes. For ",7" eight bytes are
            // written but `used` moves by 2, and the next text overwrites the rest. After the last
            // sample the surplus falls into the 8 spare bytes of the buffer.
            std::memcpy(out + used, t.Text, 8);
            used += t.Size;
        }
        out[used++] = ']';
    }
}

} // namespace

// An exposure's frame with its samples in the order of the wire, column after column, and the
// JSON text of its array: each made once, outside the device lock, and shared by every download
// of that exposure, so that eight clients cost the formatting of one. The first JSON download
// formats the text on the kept threads while it writes the pieces already made.
struct TWireImage
{
    explicit TWireImage(std::shared_ptr<const capture::TQVFrame> frame) : Frame(std::move(frame)) {}
    const std::vector<uint16_t>& Columns()
    {
        // Callers that come while the columns are being made wait here. If the work throws, the
        // next caller tries again. Afterwards the vector does not change, so the reference can be
        // used without a lock.
        std::call_once(ColumnsOnce_,
                       [this]
                       {
                           Columns_.resize(size_t(Frame->Width) * size_t(Frame->Height));
                           TransposeFrame(*Frame, Columns_.data());
                       });
        return Columns_;
    }
    // The bytes of the array's text (the pieces' sizes, counted once on the kept threads).
    uint64_t JsonSize()
    {
        // The size must be known before the first byte is sent, because it goes into the answer's
        // length. Counting the table's text sizes gives it without formatting anything.
        std::call_once(SizesOnce_, [this] { CountPieces(); });
        return JsonSize_;
    }
    // Writes the array's text to `sink`; the first caller formats it meanwhile. False when the
    // sink refused or the text could not be made.
    bool WriteJson(const THttpSink& sink)
    {
        // Called for its effect: it creates the pieces that both the formatting and the writing
        // below run over.
        JsonSize();
        bool formats = false;
        {
            std::lock_guard lock(JsonLock_);
            // The first caller finds the flag false and becomes the one that formats. The flag is
            // not reset, so later callers just write, waiting for pieces where needed.
            formats = !Formatting_;
            Formatting_ = true;
        }
        if (!formats)
            return WritePieces(sink);
        bool written = false;
        // The formatting on the calling thread and its helpers, the writing beside it; without a
        // second thread the one after the other.
        platform::RunSideBySide([this] { FormatPieces(); }, [&] { written = WritePieces(sink); },
                                std::max(platform::ProcessorCount(), 2));
        // If the sink refuses, just the writing ends early. The formatting goes on to the end,
        // since other downloads of the exposure may be waiting for its pieces.
        return written;
    }
    // Keeps the pixels alive for streams still running after the server has moved on to a newer
    // exposure.
    const std::shared_ptr<const capture::TQVFrame> Frame;

private:
    // Size is set by CountPieces before formatting starts. Text and Done are set together when a
    // piece is finished.
    struct TPiece
    {
        std::unique_ptr<char[]> Text;
        size_t Size = 0;
        bool Done = false;
    };
    std::once_flag ColumnsOnce_, SizesOnce_;
    std::vector<uint16_t> Columns_;
    std::vector<TPiece> Pieces_;
    uint64_t JsonSize_ = 0;
    // Guards Formatting_ and Failed_ as well as the Text and Done of the pieces.
    std::mutex JsonLock_;
    std::condition_variable PieceDone_;
    bool Formatting_ = false, Failed_ = false;

    void CountPieces()
    {
        const uint16_t* columns = Columns().data();
        const size_t w = size_t(Frame->Width), h = size_t(Frame->Height);
        // Rounded up, so that a remainder gets a piece of its own: 100 columns make 7 pieces, the
        // last of 4 columns.
        Pieces_.resize((w + JsonPieceColumns - 1) / JsonPieceColumns);
        platform::ParallelChunks(0, int64_t(Pieces_.size()) - 1, 4, platform::ProcessorCount(),
                                 [&](int64_t lo, int64_t hi)
                                 {
                                     for (int64_t k = lo; k <= hi; ++k)
                                     {
                                         const size_t x0 = size_t(k) * JsonPieceColumns;
                                         Pieces_[size_t(k)].Size =
                                             JsonColumnsSize(columns, h, x0, std::min(w, x0 + JsonPieceColumns));
                                     }
                                 });
        // The sum is formed after the parallel part, which can throw; a repeated attempt by
        // call_once therefore still starts from 0.
        for (const TPiece& piece : Pieces_)
            JsonSize_ += piece.Size;
    }
    void FormatPieces()
    {
        const uint16_t* columns = Columns().data();
        const size_t w = size_t(Frame->Width), h = size_t(Frame->Height);
        try
        {
            // The bounds of the range include the last index, hence the size minus 1. The pieces
            // may finish in a different order than they stand in the text.
            platform::ParallelChunks(0, int64_t(Pieces_.size()) - 1, 1, platform::ThreadBudget(1),
                                     [&](int64_t lo, int64_t hi)
                                     {
                                         for (int64_t k = lo; k <= hi; ++k)
                                             FormatPiece(size_t(k), columns, w, h);
                                     });
        }
        catch (const std::exception&)
        {
            // no memory (or no thread) for the text: the answers end short
            std::lock_guard lock(JsonLock_);
            // Wakes the writers that wait for a piece that will not come. Pieces already done stay
            // valid and are still sent.
            Failed_ = true;
            PieceDone_.notify_all();
        }
    }
    void FormatPiece(size_t k, const uint16_t* columns, size_t w, size_t h)
    {
        TPiece& piece = Pieces_[k];
        // The 8 extra bytes take the surplus of the last fixed-length copy. The memory is not
        // cleared first, since the formatting fills the part that is sent.
        auto text = std::make_unique_for_overwrite<char[]>(piece.Size + 8);
        const size_t x0 = k * JsonPieceColumns;
        FormatJsonColumns(columns, h, x0, std::min(w, x0 + JsonPieceColumns), text.get());
        // The formatting itself ran without the lock into a buffer no other thread knows, so the
        // workers exclude one another just for this handover.
        std::lock_guard lock(JsonLock_);
        piece.Text = std::move(text);
        piece.Done = true;
        PieceDone_.notify_all();
    }
    bool WritePieces(const THttpSink& sink)
    {
        // Sends the pieces in the order of the columns and waits just for the next one, so the
        // first bytes leave before the whole text exists. False ends the answer early.
        for (TPiece& piece : Pieces_)
        {
            {
                // The lock ends with this block, before the sink is called: a slow client would
                // otherwise hold up the formatting and the other downloads.
                std::unique_lock lock(JsonLock_);
                PieceDone_.wait(lock, [&] { return piece.Done || Failed_; });
                if (!piece.Done)
                    return false;
            }
            // A piece, once done, is never changed again.
            if (!sink(piece.Text.get(), piece.Size))
                return false;
        }
        return true;
    }
};

namespace
{

TAlpacaResponse StreamedImageBytes(std::shared_ptr<TWireImage> image, std::string header)
{
    TAlpacaResponse answer{200, "application/imagebytes", {}};
    // Two bytes a sample after the header: 3000 x 2000 pixels with a header of 44 bytes make
    // 12000044. The sizes are widened first, so that the product is not formed in 32 bits. It is
    // read before `image` is moved into the stream.
    answer.StreamLength = header.size() + uint64_t(image->Frame->Width) * uint64_t(image->Frame->Height) * 2;
    answer.Stream = [image = std::move(image), header = std::move(header)](const THttpSink& sink)
    {
        if (!sink(header.data(), header.size()))
            return false;
        // The samples are put in column order when the first stream of the exposure runs; later
        // streams reuse the result.
        const std::vector<uint16_t>& columns = image->Columns();
        std::vector<char> swapped;
        // A frame of 6000000 samples goes out in 12 parts, the last one shorter.
        for (size_t at = 0; at < columns.size(); at += BytesChunk / 2)
        {
            const size_t n = std::min(BytesChunk / 2, columns.size() - at);
            const char* bytes = reinterpret_cast<const char*>(columns.data() + at);
            // The wire format has the low byte first. A host with the same order sends its memory
            // directly; another one swaps each part into a buffer that is reused.
            if constexpr (std::endian::native != std::endian::little)
            {
                swapped.resize(n * 2);
                for (size_t k = 0; k < n; ++k)
                {
                    swapped[2 * k] = char(columns[at + k] & 0xFF);
                    swapped[2 * k + 1] = char(columns[at + k] >> 8);
                }
                bytes = swapped.data();
            }
            if (!sink(bytes, n * 2))
                return false;
        }
        return true;
    };
    return answer;
}

// The JSON answer: the prefix, the exposure's shared array text piece by piece, the suffix.
TAlpacaResponse StreamedJsonImage(std::shared_ptr<TWireImage> image, std::string suffix)
{
    // The opening bracket of the whole array stands here and the closing one begins the suffix,
    // since the pieces hold just the columns. Being static, the text outlives this call and the
    // stream can use it without a copy.
    static const std::string prefix = "{\"Type\":2,\"Rank\":2,\"Value\":[";
    TAlpacaResponse answer{200, "application/json", {}};
    // CameraImageArray has already asked for this size, so the stored number is returned here and
    // nothing is counted.
    answer.StreamLength = prefix.size() + image->JsonSize() + suffix.size();
    answer.Stream = [image = std::move(image), suffix = std::move(suffix)](const THttpSink& sink)
    { return sink(prefix.data(), prefix.size()) && image->WriteJson(sink) && sink(suffix.data(), suffix.size()); };
    return answer;
}

} // namespace

// Serves the frame of the last exposure, as binary data or as JSON. The first download reads it
// from the camera and wraps it in a TWireImage; later ones share that object. Errors are collected
// under the lock and put in the form the client asked for afterwards.
TAlpacaResponse TSkySimServer::CameraImageArray(const TAlpacaRequest& request, uint32_t clientId)
{
    int32_t error = 0;
    std::string message;
    std::shared_ptr<TWireImage> image;
    uint32_t serverId = 0;
    {
        auto lock = LockCamera();
        try
        {
            RequireConnected(Camera_->Connected());
            // True again from the first successful download until the next startexposure, so that
            // repeated downloads do not read the camera again.
            if (!ImageFetched_)
            {
                if (!Camera_->ImageReady())
                    throw EAlpaca(AlpacaInvalidOperation, "no image is ready");
                // A new frame object for each exposure: older downloads may still be reading the
                // previous one through their shared pointers.
                auto read = std::make_shared<capture::TQVFrame>();
                Camera_->ReadImage(*read);
                Frame_ = std::move(read);
                Wire_ = std::make_shared<TWireImage>(Frame_);
                // Set after the read has succeeded; if ReadImage throws, the next request tries
                // again.
                ImageFetched_ = true;
                LastFrame_ = Frame_;
                ++LastFrameSeq_;
                // At least 1, because TakeServedFrame takes a tick of 0 for "no frame yet".
                LastFrameTick_ = std::max<uint64_t>(Clock_.TickMs(), 1);
            }
            image = Wire_;
        }
        catch (const EAlpaca& e)
        {
            error = e.ErrorNumber;
            message = e.what();
        }
        catch (const std::exception& e)
        {
            error = AlpacaOtherFailure;
            message = e.what();
        }
        serverId = NextServerTransactionID();
    }
    // From here on only the shared frame is read: the device lock is free for the other requests.
    const int32_t w = error ? 0 : image->Frame->Width, h = error ? 0 : image->Frame->Height;
    if (platform::LowerCase(request.Accept).find("application/imagebytes") != std::string::npos)
    {
        std::string header;
        // Eleven numbers of 4 bytes make the 44 bytes that the fifth number gives as the start of
        // the data. On an error the types, the rank and the sizes are 0.
        for (uint32_t v : {1u, uint32_t(error), clientId, serverId, 44u, error ? 0u : 2u, error ? 0u : 8u,
                           error ? 0u : 2u, uint32_t(w), uint32_t(h), 0u})
            PutLe32(header, v);
        // The error text follows the header as plain bytes in place of the samples, and the HTTP
        // status stays 200.
        if (error)
            return {200, "application/imagebytes", header + message};
        return StreamedImageBytes(std::move(image), std::move(header));
    }
    if (!error)
        try
        {
            // Counting here, before the answer begins, lets a lack of memory be reported as a
            // normal error. Once a length has been promised, a failure could only cut the answer
            // short.
            image->JsonSize();
        }
        catch (const std::exception& e)
        {
            // no memory for the text
            error = AlpacaOtherFailure;
            message = e.what();
        }
    if (error)
        return {200, "application/json", Envelope(nullptr, clientId, serverId, error, message)};
    // The suffix closes the array and adds the transaction numbers of this request, so the shared
    // text holds nothing that differs between clients. The error number is fixed at 0 because
    // errors have left above.
    return StreamedJsonImage(std::move(image), "],\"ClientTransactionID\":" + std::to_string(clientId) +
                                                   ",\"ServerTransactionID\":" + std::to_string(serverId) +
                                                   ",\"ErrorNumber\":0,\"ErrorMessage\":\"\"}");
}

} // namespace skysim
