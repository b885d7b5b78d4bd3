/*
 * Drives one Alpaca camera by turning each camera operation into HTTP requests through a single
 * client object. Connecting creates that client, switches the device on, then fills Info and Caps,
 * which later calls rely on for limits and optional features. An exposure is started, polled until
 * the image is ready, and then downloaded into a frame labelled with the stored start time,
 * binning and origin. Optional properties fall back to defaults when the camera rejects the read,
 * while commands and polling let their errors through.
 */
#include "capture/devices/uAlpacaCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/os/System.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace capture
{

namespace
{

// `read()`, or `def` when it fails in a way the camera's defaults accept.
template <class T, class Read> T Or(Read read, T def)
{
    try
    {
        return read();
    }
    catch (const EAlpacaError& e)
    {
        if (!AlpacaCameraTakesDefault(e))
            throw;
        return def;
    }
}

// Divides by ticks per millisecond rather than multiplying first, so a large counter cannot
// overflow. With a nanosecond counter, 2,500,000 ticks / 1,000,000 gives 2; the fraction is
// dropped.
int64_t MonotonicMs()
{
    return platform::MonotonicCounter() / (platform::kMonotonicFrequency / 1000);
}

} // namespace

bool AlpacaCameraTakesDefault(const EAlpacaError& e)
{
    return e.ErrorNumber > 0 || e.ErrorNumber == kAlpacaHttpError;
}

TAlpacaCamera::TAlpacaCamera(const std::string& host, int32_t port, int32_t cameraNumber)
    : Host(host), Port(port), CameraNumber(cameraNumber)
{
}

TAlpacaCamera::~TAlpacaCamera() = default;

std::string TAlpacaCamera::Description()
{
    return platform::Format(utxtdrivers::rsalpacasdcamerad.Text, {Host, Port, CameraNumber});
}

// The reference lasts only until the next Connect or Disconnect, since both free the client.
TAlpacaDevice& TAlpacaCamera::Dev()
{
    // Operations before Connect would otherwise reach a missing client.
    if (!Device)
        throw ECameraError(Description() + ": not connected");
    return *Device;
}

void TAlpacaCamera::Connect()
{
    ConnectedFlag = false; // until the new connect request has gone through
    Device.reset();
    Device = std::make_unique<TAlpacaDevice>(Host, Port, "camera", CameraNumber);
    ResetInfo();
    TAlpacaDevice& d = *Device;
    // If this throws, Device stays set but ConnectedFlag is still false, so a later Disconnect
    // frees the client without sending a request.
    d.PutBool("connected", "Connected", true);
    ConnectedFlag = true;

    const auto str = [&d](const char* m, const std::string& def) { return Or([&] { return d.GetString(m); }, def); };
    const auto num = [&d](const char* m, double def) { return Or([&] { return d.GetDouble(m); }, def); };
    const auto integer = [&d](const char* m, int32_t def) { return Or([&] { return d.GetInt(m); }, def); };
    const auto flag = [&d](const char* m, bool def) { return Or([&] { return d.GetBool(m); }, def); };

    Info.Name = str("name", "Alpaca camera");
    Info.Description = str("description", "");
    Info.DriverInfo = str("driverinfo", "");
    Info.DriverVersion = str("driverversion", "");
    Info.InterfaceVersion = integer("interfaceversion", 1);
    Info.SensorName = str("sensorname", "");
    // The sensor size has no usable default, so an error here ends Connect. ConnectedFlag is
    // already true by then, so Disconnect still tells the camera to switch off.
    Info.CameraXSize = d.GetInt("cameraxsize");
    Info.CameraYSize = d.GetInt("cameraysize");
    Info.PixelSizeX = num("pixelsizex", 0);
    Info.PixelSizeY = num("pixelsizey", 0);
    const int32_t sensor = integer("sensortype", 0);
    // The range is checked before the cast: a reported 7 becomes stMono instead of an enum value
    // that no code expects.
    Info.SensorType = sensor >= 0 && sensor <= 5 ? TSensorType(sensor) : TSensorType::stMono;
    if (Info.SensorType == TSensorType::stRGGB || Info.SensorType == TSensorType::stCMYG ||
        Info.SensorType == TSensorType::stCMYG2 || Info.SensorType == TSensorType::stLRGB)
    {
        Info.BayerOffsetX = integer("bayeroffsetx", 0);
        Info.BayerOffsetY = integer("bayeroffsety", 0);
    }
    Info.MaxADU = integer("maxadu", 65535);
    if (Info.MaxADU < 1)
        Info.MaxADU = 65535;
    Info.ElectronsPerADU = num("electronsperadu", 0);
    Info.FullWellCapacity = num("fullwellcapacity", 0);
    Caps.CanAbortExposure = flag("canabortexposure", false);
    Caps.CanStopExposure = flag("canstopexposure", false);
    Caps.CanAsymmetricBin = flag("canasymmetricbin", false);
    // A reported 0 or negative limit is raised to 1, so binning 1 stays within the limits.
    Caps.MaxBinX = std::max(integer("maxbinx", 1), 1);
    Caps.MaxBinY = std::max(integer("maxbiny", 1), 1);
    Caps.ExposureMin = num("exposuremin", 0.0001);
    Caps.ExposureMax = num("exposuremax", 3600);
    // Equal bounds count as unusable too: a minimum and maximum both 0 give a maximum of 3600.
    if (!(Caps.ExposureMax > Caps.ExposureMin))
        Caps.ExposureMax = 3600;

    ReadGain();
    ReadOffset();
    Caps.ReadoutModes = Or([&] { return d.GetStringArray("readoutmodes"); }, std::vector<std::string>());
    if (!Caps.ReadoutModes.empty())
        ReadoutMode = integer("readoutmode", 0);
    Caps.CanSetTemperature = flag("cansetccdtemperature", false);
    Caps.CanGetCoolerPower = flag("cangetcoolerpower", false);
    // The read serves as a probe: NaN comes back only if the camera rejects it, and the
    // temperature itself is discarded.
    Caps.CanGetTemperature = !std::isnan(num("ccdtemperature", std::nan("")));
    SetBinning(1);
}

// A camera offers gain either as a list of names, where the gain is an index, or as a numeric
// range. Three names give the indexes 0 to 2; the range is asked for only when the list is empty
// or unavailable.
void TAlpacaCamera::ReadGain()
{
    TAlpacaDevice& d = *Device;
    Caps.Gains = Or([&] { return d.GetStringArray("gains"); }, std::vector<std::string>());
    if (!Caps.Gains.empty())
    {
        Caps.HasGain = Caps.GainIsIndex = true;
        Caps.GainMin = 0;
        Caps.GainMax = int32_t(Caps.Gains.size()) - 1;
    }
    else
    {
        // INT32_MAX marks a failed read. Both ends must be readable, or the camera counts as
        // having no gain control.
        Caps.GainMin = Or([&] { return d.GetInt("gainmin"); }, INT32_MAX);
        Caps.GainMax = Or([&] { return d.GetInt("gainmax"); }, INT32_MAX);
        Caps.HasGain = Caps.GainMin != INT32_MAX && Caps.GainMax != INT32_MAX;
    }
    if (Caps.HasGain)
        Gain = Or([&] { return d.GetInt("gain"); }, Caps.GainMin);
}

// Follows the same scheme as ReadGain: a list of names first, then a numeric range.
void TAlpacaCamera::ReadOffset()
{
    TAlpacaDevice& d = *Device;
    Caps.Offsets = Or([&] { return d.GetStringArray("offsets"); }, std::vector<std::string>());
    if (!Caps.Offsets.empty())
    {
        Caps.HasOffset = Caps.OffsetIsIndex = true;
        Caps.OffsetMin = 0;
        Caps.OffsetMax = int32_t(Caps.Offsets.size()) - 1;
    }
    else
    {
        Caps.OffsetMin = Or([&] { return d.GetInt("offsetmin"); }, INT32_MAX);
        Caps.OffsetMax = Or([&] { return d.GetInt("offsetmax"); }, INT32_MAX);
        Caps.HasOffset = Caps.OffsetMin != INT32_MAX && Caps.OffsetMax != INT32_MAX;
    }
    if (Caps.HasOffset)
        Offset = Or([&] { return d.GetInt("offset"); }, Caps.OffsetMin);
}

void TAlpacaCamera::Disconnect()
{
    if (!Device)
        return;
    const bool wasConnected = ConnectedFlag;
    // The device is freed whatever the request does; its failure is raised afterwards.
    struct TRelease
    {
        TAlpacaCamera& Camera;
        ~TRelease()
        {
            Camera.ConnectedFlag = false;
            Camera.Device.reset();
        }
    } release{*this};
    // If this throws, the destructor of release still clears the flag and frees the client while
    // the exception passes on.
    if (wasConnected)
        Device->PutBool("connected", "Connected", false);
}

void TAlpacaCamera::ApplyFrame()
{
    // Returns quietly instead of throwing as Dev does, so frame settings can change while no
    // client exists.
    if (!Device)
        return;
    // Binning goes first because start and size count binned pixels: at Bin 2, a 4656-pixel row
    // has 2328. These are six separate requests, so a failure midway leaves the camera with part
    // of the new frame.
    Device->PutInt("binx", "BinX", Bin);
    Device->PutInt("biny", "BinY", Bin);
    Device->PutInt("startx", "StartX", StartX);
    Device->PutInt("starty", "StartY", StartY);
    Device->PutInt("numx", "NumX", NumX);
    Device->PutInt("numy", "NumY", NumY);
}

// Returns the value as sent, without reading it back. When Caps.GainIsIndex is set, it is an index
// into Caps.Gains.
int32_t TAlpacaCamera::DoSetGain(int32_t value)
{
    Dev().PutInt("gain", "Gain", value);
    return value;
}

int32_t TAlpacaCamera::DoSetOffset(int32_t value)
{
    Dev().PutInt("offset", "Offset", value);
    return value;
}

void TAlpacaCamera::SetReadoutMode(int32_t index)
{
    Dev().PutInt("readoutmode", "ReadoutMode", index);
    // Stored only after the request succeeds, so a refused mode leaves the old index.
    ReadoutMode = index;
}

void TAlpacaCamera::SetCooler(bool on)
{
    Dev().PutBool("cooleron", "CoolerOn", on);
}

void TAlpacaCamera::SetTargetTemperature(double celsius)
{
    Dev().PutDouble("setccdtemperature", "SetCCDTemperature", celsius);
}

TCameraStatus TAlpacaCamera::GetCoolerStatus()
{
    TAlpacaDevice& d = Dev();
    TCameraStatus s;
    // Each reading falls back on its own, so one unsupported property does not lose the others.
    // NaN means unknown, but CoolerOn has no such mark: false may also mean unreadable.
    s.Temperature = Or([&] { return d.GetDouble("ccdtemperature"); }, std::nan(""));
    s.CoolerOn = Or([&] { return d.GetBool("cooleron"); }, false);
    s.CoolerPower =
        Caps.CanGetCoolerPower ? Or([&] { return d.GetDouble("coolerpower"); }, std::nan("")) : std::nan("");
    s.SetPoint =
        Caps.CanSetTemperature ? Or([&] { return d.GetDouble("setccdtemperature"); }, std::nan("")) : std::nan("");
    return s;
}

void TAlpacaCamera::StartExposure(double seconds, bool light)
{
    TAlpacaDevice& d = Dev();
    // Taken before the request, so the stored time does not include the wait for the camera's
    // answer. For 2.5 seconds with light, the parameters are Duration=2.5&Light=true.
    ExposureStartUtc = NowUtc();
    LastExposure = seconds;
    d.PutCommand("startexposure", AlpacaFloatParam("Duration", seconds) + (light ? "&Light=true" : "&Light=false"));
}

void TAlpacaCamera::AbortExposure()
{
    Dev().PutCommand("abortexposure");
}

bool TAlpacaCamera::ImageReady()
{
    return Dev().GetBool("imageready");
}

TCameraState TAlpacaCamera::ExposureState()
{
    const int32_t state = Dev().GetInt("camerastate");
    // An unknown state number is reported as csError.
    return state >= 0 && state <= 5 ? TCameraState(state) : TCameraState::csError;
}

// The samples are read before the frame gets its size, because the shape is known only from the
// answer. The sample limit is computed in 64 bits: 4656 x 3520 x 3 gives 49,167,360.
void TAlpacaCamera::DoReadImage(TQVFrame& frame)
{
    TAlpacaDevice& d = Dev();
    const int64_t start = MonotonicMs();
    // A colour sensor sends three samples a pixel.
    d.ReadImageArray("imagearray", frame.Pixels, Image, int64_t(Info.CameraXSize) * Info.CameraYSize * 3);
    // Covers both transfer and decoding; a failed read leaves the previous figure.
    LastDownloadMs = MonotonicMs() - start;
    frame.SetSize(Image.Width, Image.Height, Image.Planes);
    frame.SetMaxValueChecked(Info.MaxADU);
    // Three planes mean each pixel already has full colour, whatever sensor type the driver
    // reported.
    frame.SensorType = Image.Planes == 3 ? TSensorType::stColor : Info.SensorType;
    frame.BayerOffsetX = Info.BayerOffsetX;
    frame.BayerOffsetY = Info.BayerOffsetY;
    // These are the current settings, not a copy from the exposure's start, so they must stay
    // unchanged until the image is read.
    frame.BinX = frame.BinY = Bin;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.DateObs = ExposureStartUtc;
}

} // namespace capture
