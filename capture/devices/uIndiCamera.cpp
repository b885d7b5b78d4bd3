/*
 * Runs a camera on an INDI server over two client connections, one for properties and commands and
 * one for image BLOBs, or over a single one when the second fails. Connect waits for the device's
 * properties, and ReadCameraInfo turns them into Info, Caps and the gain and offset element names
 * that the setters use later. A still image goes through StartExposure, ImageReady and
 * DoReadImage, tied together by Exposing and ReadyTick. Video goes through StartVideo,
 * DoGetVideoFrame and StopVideo, with IndiStreamToFrame unpacking the raw bytes.
 */
#include "capture/devices/uIndiCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/devices/uFitsReader.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <chrono>
#include <cmath>
#include <streambuf>
#include <thread>

namespace capture
{

using namespace utxtdrivers;

namespace
{

constexpr int32_t kConnectTimeoutMs = 5000;

uint64_t TickMs()
{
    // The frequency is divided first, giving counter steps per millisecond; multiplying the
    // counter by 1000 instead could overflow on a long uptime.
    return uint64_t(platform::MonotonicCounter() / (platform::kMonotonicFrequency / 1000));
}

// Numbers sent by a driver can be anything, and converting an out-of-range double to int32_t is
// undefined. NaN and infinity therefore become 0 and the rest is clamped: 3e9 gives 2147483647.
int32_t RoundInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double clamped = std::max(-2147483648.0, std::min(2147483647.0, v));
    return int32_t(platform::Round(clamped));
}

// The BLOB's bytes as an input stream, without a copy.
class TBytesBuf : public std::streambuf
{
public:
    // The buffer only points into the vector, so the vector must outlive it and must not be
    // resized meanwhile. There is no refill: reading past the last byte is end of file.
    explicit TBytesBuf(std::vector<uint8_t>& bytes)
    {
        char* p = reinterpret_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }

protected:
    // The base class version of this call just fails, so without the override a reader could
    // neither seek nor ask for its position. The same pointer serves reading only; the open mode
    // is ignored.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        char* target = (dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr()) + off;
        // The end itself is a valid position. For a 5760-byte BLOB, 5760 is accepted, while 5761
        // returns -1 and leaves the read position where it was.
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
};

} // namespace

TIndiCamera::TIndiCamera(const std::string& host, int32_t port, const std::string& device)
    : Host(host), Port(port), Device(device)
{
}

// Closes the connections without telling the device to disconnect; that is done in Disconnect
// alone.
TIndiCamera::~TIndiCamera()
{
    BlobClient.reset();
    Client.reset();
}

std::string TIndiCamera::Description()
{
    return platform::Format(rsindicameradescription.Text, {Host, Port, Device});
}

bool TIndiCamera::Connected()
{
    return IsOpen && Client && Client->IsConnected();
}

// Uses Client unchecked, as SwitchOn and GetNum do, so callers must have made sure that it exists.
bool TIndiCamera::Has(const std::string& property, const std::string& element)
{
    return Client->HasElement(Device, property, element);
}

// Called at the start of most operations, so that a dropped link surfaces as ECameraError instead
// of a command that goes nowhere. The control connection is tested first because the later device
// test asks through it.
void TIndiCamera::CheckConnection()
{
    if (!Client || !Client->IsConnected())
    {
        std::string text = rsindiconnectionlost.Text;
        const std::string why = Client ? Client->GetLastError() : std::string();
        if (!why.empty())
            text += " (" + why + ")";
        throw ECameraError(text);
    }
    // With no BlobClient the images share the control connection, which has already been tested.
    if (BlobClient && !BlobClient->IsConnected())
        throw ECameraError(rsindiblobconnectionlost.Text);
    // The server can stay reachable while the device itself is disconnected, for instance by
    // another client. IsOpen limits this test to the time after Connect has brought the device up.
    if (IsOpen && !Client->DeviceConnected(Device))
        throw ECameraError(platform::Format(rsindidevicedisconnected.Text, {Device}));
}

// True means that the switch exists, not that the device has obeyed. A switch that is already on
// is not sent again, and a missing one returns false without raising, so optional settings can be
// tried freely.
bool TIndiCamera::SwitchOn(const std::string& property, const std::string& element)
{
    bool on = false;
    if (!Client->GetSwitch(Device, property, element, on))
        return false;
    if (!on)
        Client->SendSwitches(Device, property, {element});
    return true;
}

// Tries the elements in order of preference and stops at the first the device has, whether or not
// it was already on.
bool TIndiCamera::SwitchOnFirst(const std::string& property, const std::vector<std::string>& elements)
{
    for (const std::string& e : elements)
        if (SwitchOn(property, e))
            return true;
    return false;
}

double TIndiCamera::GetNum(const std::string& property, const std::string& element, double defaultValue)
{
    double v = 0;
    return Client->GetNumber(Device, property, element, v) ? v : defaultValue;
}

// Starts from a blank state, so the object can be connected again after a failure or to a device
// whose properties have changed. The gain, offset and ISO names must be cleared because
// ReadCameraInfo only fills in what it finds.
void TIndiCamera::Connect()
{
    ResetInfo();
    BlobClient.reset();
    Client.reset();
    IsOpen = false;
    Exposing = false;
    GainProp.clear();
    GainElem.clear();
    OffsetProp.clear();
    OffsetElem.clear();
    IsoProp.clear();

    Client = std::make_unique<TIndiClient>();
    Client->Connect(Host, Port, kConnectTimeoutMs);
    Client->GetProperties(Device);
    if (!Client->WaitProperty(Device, "CONNECTION", 5000))
        throw ECameraError(platform::Format(rsindidevicenotonserver.Text, {Device}) + rsindiiscameradriverrunning.Text);
    ConnectedByUs = false;
    if (!Client->DeviceConnected(Device))
    {
        Client->SendSwitches(Device, "CONNECTION", {"CONNECT"});
        if (!Client->WaitDeviceConnected(Device, 30000))
            throw ECameraError(platform::Format(rsindicouldnotconnect.Text, {Device}));
        // Set only once the device reports connected. Disconnect sends its command on this flag
        // alone, so a device that was already connected beforehand stays connected for its other
        // users.
        ConnectedByUs = true;
    }
    // INDI drivers commonly define their camera properties only after the device is connected, so
    // the list is asked for a second time.
    Client->GetProperties(Device);
    if (!Client->WaitProperty(Device, "CCD_EXPOSURE", 5000))
        throw ECameraError(platform::Format(rsindinoccdexposure.Text, {Device}));
    // The results of these two waits are ignored. Missing CCD_INFO is tolerated, since
    // ReadCameraInfo can take the sensor size from CCD_FRAME, and the BLOB property is tested
    // below.
    Client->WaitProperty(Device, "CCD_INFO", 2000);
    Client->WaitProperty(Device, BlobName, 2000);
    // Leaves time for the remaining property definitions to arrive before their absence counts as
    // an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string missing;
    if (!Client->HasProperty(Device, "CCD_FRAME"))
        missing += " CCD_FRAME";
    if (!Client->HasProperty(Device, BlobName))
        missing += " " + BlobName + " (BLOB)";
    if (!missing.empty())
        throw ECameraError(platform::Format(rsindimissingproperties.Text, {Device, missing}));
    // Only a device connected here gets its saved configuration loaded; one that was already
    // running keeps its current settings. This comes before the upload and format switches below,
    // which a loaded configuration could otherwise change back.
    if (ConnectedByUs && LoadConfig && Has("CONFIG_PROCESS", "CONFIG_LOAD"))
    {
        Client->SendSwitches(Device, "CONFIG_PROCESS", {"CONFIG_LOAD"});
        Client->WaitNotBusy(Device, "CONFIG_PROCESS", 3000);
    }
    // Keeps large images off the control connection, where they would hold up property updates and
    // commands.
    Client->EnableBLOB(Device, "Never");

    BlobClient = std::make_unique<TIndiClient>();
    try
    {
        BlobClient->Connect(Host, Port, kConnectTimeoutMs);
        BlobClient->GetProperties(Device);
        BlobClient->WaitProperty(Device, BlobName, 5000);
        // INDI keeps this setting per client, so "Only" here does not affect the control
        // connection.
        BlobClient->EnableBLOB(Device, "Only");
        // A second image BLOB of the same device would otherwise arrive on this connection too.
        if (BlobName != "CCD2")
            BlobClient->EnableBLOB(Device, "Never", "CCD2");
    }
    catch (const std::exception&)
    {
        // A server that takes only one connection: the images come over the control one.
        BlobClient.reset();
        // "Also" mixes BLOBs with the normal property traffic and replaces the "Never" set above.
        Client->EnableBLOB(Device, "Also", BlobName);
    }

    // The results of these switches are ignored on purpose: devices differ in which of them they
    // offer. What matters is that images come to the client as uncompressed FITS, because
    // DoReadImage refuses other formats.
    SwitchOn("UPLOAD_MODE", "UPLOAD_CLIENT");
    SwitchOn("CCD_TRANSFER_FORMAT", "FORMAT_FITS");
    SelectRawCaptureFormat();
    SwitchOnFirst("CCD_COMPRESSION", {"CCD_RAW", "RAW", "INDI_DISABLED"});
    SwitchOn("CCD_IMAGE_FORMAT", "FITS");
    SwitchOn("CCD_PREVIEW", "DISABLED");

    IsOpen = true;
    ReadCameraInfo();
    SetBinning(1);
}

// Picks the first format with "RAW" in its name or label, in either case. Without a match the
// device keeps its current format.
void TIndiCamera::SelectRawCaptureFormat()
{
    const auto names = Client->GetElementNames(Device, "CAPTURE_FORMAT");
    const auto labels = Client->GetElementLabels(Device, "CAPTURE_FORMAT");
    for (size_t i = 0; i < names.size(); ++i)
    {
        const bool byName = platform::UpperCase(names[i]).find("RAW") != std::string::npos;
        // The label list may be shorter than the name list, hence the index test.
        const bool byLabel = i < labels.size() && platform::UpperCase(labels[i]).find("RAW") != std::string::npos;
        if (byName || byLabel)
        {
            SwitchOn("CAPTURE_FORMAT", names[i]);
            return;
        }
    }
}

void TIndiCamera::ReadCameraInfo()
{
    std::string text;
    Info.Name = Device;
    Info.DriverInfo = Client->GetText(Device, "DRIVER_INFO", "DRIVER_NAME", text) ? text : "INDI";
    Client->GetText(Device, "DRIVER_INFO", "DRIVER_VERSION", text);
    Info.DriverVersion = text;
    Info.Description = "INDI " + Device;
    Info.InterfaceVersion = 0;

    double min = 0, max = 0;
    Info.CameraXSize = RoundInt(GetNum("CCD_INFO", "CCD_MAX_X", 0));
    Info.CameraYSize = RoundInt(GetNum("CCD_INFO", "CCD_MAX_Y", 0));
    // Some drivers leave CCD_INFO empty or at 0; the upper limit of the frame width then stands in
    // for the sensor width.
    if (Info.CameraXSize < 1 && Client->GetNumberRange(Device, "CCD_FRAME", "WIDTH", min, max))
        Info.CameraXSize = RoundInt(max);
    if (Info.CameraYSize < 1 && Client->GetNumberRange(Device, "CCD_FRAME", "HEIGHT", min, max))
        Info.CameraYSize = RoundInt(max);
    // A frame record holds at most kMaxSamples samples: a larger claimed sensor is no sensor.
    if (Info.CameraXSize < 1 || Info.CameraYSize < 1 ||
        int64_t(Info.CameraXSize) * Info.CameraYSize > TQVFrame::kMaxSamples)
        throw ECameraError(rsindinosensorsize.Text);

    // A frame of this sensor is at most three planes of 4-byte samples and a few header blocks:
    // a compressed BLOB that claims more cannot be one of its frames.
    const int64_t frameLimit = int64_t(Info.CameraXSize) * Info.CameraYSize * 12 + (int64_t(1) << 20);
    // A 4000 x 3000 sensor gives 12,000,000 x 12 + 1,048,576 = 145,048,576 bytes. The limit
    // depends on the size test above, which keeps the product small and positive.
    Client->MaxUnpackedBlobSize = frameLimit;
    if (BlobClient)
        BlobClient->MaxUnpackedBlobSize = frameLimit;

    // The general pixel size is the default for X, and X in turn is the default for Y, so a driver
    // with a single value yields square pixels.
    const double p = GetNum("CCD_INFO", "CCD_PIXEL_SIZE", 0);
    Info.PixelSizeX = GetNum("CCD_INFO", "CCD_PIXEL_SIZE_X", p);
    Info.PixelSizeY = GetNum("CCD_INFO", "CCD_PIXEL_SIZE_Y", Info.PixelSizeX);

    double bits = GetNum("CCD_INFO", "CCD_BITSPERPIXEL", 16);
    // Written as a negated range so that NaN fails it too. 12 bits give a MaxADU of 4095; 0, 32 or
    // NaN fall back to 16 bits and 65535.
    if (!(bits >= 1 && bits <= 16))
        bits = 16;
    Info.MaxADU = int32_t(platform::Round(std::pow(2.0, bits))) - 1;

    Info.SensorType = TSensorType::stMono;
    if (Client->GetText(Device, "CCD_CFA", "CFA_TYPE", text) && platform::Trim(text).size() == 4)
    {
        const std::string pattern = platform::UpperCase(platform::Trim(text));
        // A one-plane colour filter frame has this type whatever its pattern; the pattern lives in
        // the offsets below.
        Info.SensorType = TSensorType::stRGGB;
        std::string offset;
        const int32_t ox =
            Client->GetText(Device, "CCD_CFA", "CFA_OFFSET_X", offset) ? RoundInt(ParseIndiNumber(offset)) : 0;
        const int32_t oy =
            Client->GetText(Device, "CCD_CFA", "CFA_OFFSET_Y", offset) ? RoundInt(ParseIndiNumber(offset)) : 0;
        // Turns the pattern into a shift against RGGB and adds the driver's own offset, keeping
        // the parity. "GRBG" with CFA_OFFSET_X 0 gives 1, with 1 it gives (1 + 1) & 1 = 0. The
        // result agrees with the table in BayerPatternName.
        Info.BayerOffsetX = ((pattern == "GRBG" || pattern == "BGGR" ? 1 : 0) + ox) & 1;
        Info.BayerOffsetY = ((pattern == "GBRG" || pattern == "BGGR" ? 1 : 0) + oy) & 1;
    }

    Caps.CanAbortExposure = Caps.CanStopExposure = Client->HasProperty(Device, "CCD_ABORT_EXPOSURE");
    Caps.MaxBinX = 1;
    if (Client->GetNumberRange(Device, "CCD_BINNING", "HOR_BIN", min, max) && RoundInt(max) >= 1)
        Caps.MaxBinX = RoundInt(max);
    Caps.MaxBinY = Caps.MaxBinX;
    if (Client->GetNumberRange(Device, "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", min, max) && min < max)
    {
        // Drivers may report a minimum of 0, so the lower end is held at 0.00001 s or more.
        Caps.ExposureMin = min <= 0.00001 ? 0.00001 : min;
        Caps.ExposureMax = max;
    }

    static const std::pair<const char*, const char*> kGains[] = {
        {"CCD_GAIN", "GAIN"}, {"CCD_CONTROLS", "Gain"}, {"CCD_CONTROLS", "GAIN"}, {"Image Adjustments", "Gain"}};
    // The first pair the device has wins, so the table order is the order of preference.
    for (const auto& [prop, elem] : kGains)
        if (Has(prop, elem))
        {
            GainProp = prop;
            GainElem = elem;
            break;
        }
    if (!GainProp.empty())
    {
        Client->GetNumberRange(Device, GainProp, GainElem, min, max);
        Caps.HasGain = true;
        Caps.GainMin = RoundInt(min);
        // Keeps the range from being inverted when the reported maximum lies below the minimum.
        Caps.GainMax = std::max(RoundInt(max), Caps.GainMin);
        Gain = RoundInt(GetNum(GainProp, GainElem, Caps.GainMin));
    }
    else
    {
        // ISO is looked at only when no gain number exists, so GainProp and IsoProp are never both
        // set. DoSetGain relies on this to choose between an index and a number.
        IsoProp = Client->HasProperty(Device, "CCD_ISO")    ? "CCD_ISO"
                  : Client->HasProperty(Device, "DSLR_ISO") ? "DSLR_ISO"
                                                            : "";
        const auto labels = IsoProp.empty() ? std::vector<std::string>() : Client->GetElementLabels(Device, IsoProp);
        if (labels.empty())
            IsoProp.clear();
        else
        {
            Caps.HasGain = true;
            Caps.GainIsIndex = true;
            for (const std::string& l : labels)
                Caps.Gains.push_back("ISO " + l);
            Caps.GainMin = 0;
            Caps.GainMax = int32_t(labels.size()) - 1;
            // Here the gain is an index into Caps.Gains; a negative result, which is no index,
            // becomes the first entry.
            Gain = std::max(Client->GetOnIndex(Device, IsoProp), 0);
        }
    }

    static const std::pair<const char*, const char*> kOffsets[] = {
        {"CCD_OFFSET", "OFFSET"}, {"CCD_CONTROLS", "Offset"}, {"CCD_CONTROLS", "OFFSET"}};
    for (const auto& [prop, elem] : kOffsets)
        if (Has(prop, elem))
        {
            OffsetProp = prop;
            OffsetElem = elem;
            break;
        }
    Caps.HasOffset = !OffsetProp.empty();
    if (Caps.HasOffset)
    {
        Client->GetNumberRange(Device, OffsetProp, OffsetElem, min, max);
        Caps.OffsetMin = RoundInt(min);
        Caps.OffsetMax = std::max(RoundInt(max), Caps.OffsetMin);
        Offset = RoundInt(GetNum(OffsetProp, OffsetElem, Caps.OffsetMin));
    }

    Caps.CanGetTemperature = Has("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE");
    // A read-only temperature property means a sensor without a controllable cooler.
    Caps.CanSetTemperature = Caps.CanGetTemperature && Client->GetPerm(Device, "CCD_TEMPERATURE") != "ro";
    Caps.CanGetCoolerPower = Client->HasProperty(Device, "CCD_COOLER_POWER");
    Caps.CanVideo = Has("CCD_VIDEO_STREAM", "STREAM_ON");
    Caps.ReadoutModes.clear();
    Caps.HasUsbBandwidth = false;
}

// Does nothing before the first connection. Binning is sent and waited for ahead of the region,
// since a driver may adjust its frame when the binning changes.
void TIndiCamera::ApplyFrame()
{
    if (!Client)
        return;
    CheckConnection();
    if (Client->HasProperty(Device, "CCD_BINNING"))
    {
        Client->SendNumbers(Device, "CCD_BINNING", {"HOR_BIN", "VER_BIN"}, {double(Bin), double(Bin)});
        Client->WaitNotBusy(Device, "CCD_BINNING", 2000);
    }
    if (Client->HasProperty(Device, "CCD_FRAME"))
    {
        // CCD_FRAME counts unbinned sensor pixels while StartX and NumX count binned ones: with
        // Bin 2, a start of 100 and a width of 800 are sent as 200 and 1600.
        Client->SendNumbers(Device, "CCD_FRAME", {"X", "Y", "WIDTH", "HEIGHT"},
                            {double(StartX) * Bin, double(StartY) * Bin, double(NumX) * Bin, double(NumY) * Bin});
        Client->WaitNotBusy(Device, "CCD_FRAME", 2000);
    }
}

// Returns the value that was sent, without reading it back from the device. With neither an ISO
// nor a gain property the current Gain is returned and nothing is sent.
int32_t TIndiCamera::DoSetGain(int32_t value)
{
    CheckConnection();
    if (!IsoProp.empty())
        Client->SendSwitchIndex(Device, IsoProp, value);
    else if (!GainProp.empty())
        Client->SendNumber(Device, GainProp, GainElem, value);
    else
        return Gain;
    return value;
}

int32_t TIndiCamera::DoSetOffset(int32_t value)
{
    if (OffsetProp.empty())
        return Offset;
    CheckConnection();
    Client->SendNumber(Device, OffsetProp, OffsetElem, value);
    return value;
}

void TIndiCamera::SetCooler(bool on)
{
    CheckConnection();
    // A camera without this switch ignores the request silently, because the result of SwitchOn is
    // dropped.
    SwitchOn("CCD_COOLER", on ? "COOLER_ON" : "COOLER_OFF");
}

void TIndiCamera::SetTargetTemperature(double celsius)
{
    CheckConnection();
    Client->SendNumber(Device, "CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE", celsius);
}

TCameraStatus TIndiCamera::GetCoolerStatus()
{
    CheckConnection();
    TCameraStatus s;
    // NaN marks a reading the device does not offer, so it cannot be mistaken for 0 degrees or 0
    // percent.
    s.Temperature = GetNum("CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE", std::nan(""));
    bool on = false;
    s.CoolerOn = Client->GetSwitch(Device, "CCD_COOLER", "COOLER_ON", on) && on;
    s.CoolerPower = GetNum("CCD_COOLER_POWER", "CCD_COOLER_VALUE", std::nan(""));
    s.SetPoint = std::nan("");
    return s;
}

void TIndiCamera::StartExposure(double seconds, bool light)
{
    CheckConnection();
    // Drops images of earlier exposures before the new one is requested; afterwards they could not
    // be told apart by this call.
    ImageClient().ClearBlobs(Device);
    if (Client->HasProperty(Device, "CCD_FRAME_TYPE"))
        SwitchOn("CCD_FRAME_TYPE", light ? "FRAME_LIGHT" : "FRAME_DARK");
    ExposureStartUtc = NowUtc();
    LastExposure = seconds;
    // The cap keeps the rounding within 64 bits even for an absurdly long exposure.
    const int64_t ms = platform::Round(std::min(seconds * 1000, 1e15));
    // Earliest time at which an image can belong to this exposure, with half a second of
    // tolerance. For 2 s that is 1500 ms from now; for 0.3 s the -200 becomes 0 and images count
    // at once.
    ReadyTick = TickMs() + uint64_t(std::max<int64_t>(0, ms - 500));
    Client->SendNumber(Device, "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", seconds);
    Exposing = true;
}

void TIndiCamera::AbortExposure()
{
    CheckConnection();
    Client->SendSwitches(Device, "CCD_ABORT_EXPOSURE", {"ABORT"});
    // From here ImageReady answers false, even if the device still delivers an image of the
    // aborted exposure.
    Exposing = false;
}

bool TIndiCamera::ImageReady()
{
    CheckConnection();
    if (!Exposing)
        return false;
    // A frame that came before this exposure could have ended is left over from an earlier one.
    ImageClient().PurgeBlobs(Device, ReadyTick);
    // The false selects the same BLOBs as the TakeBlob call in DoReadImage; video asks with true.
    return ImageClient().CountBlobs(Device, false) > 0;
}

TCameraState TIndiCamera::ExposureState()
{
    CheckConnection();
    TIndiState state;
    Client->GetState(Device, "CCD_EXPOSURE", state);
    if (state == TIndiState::isBusy)
        return TCameraState::csExposing;
    if (state == TIndiState::isAlert)
        return TCameraState::csError;
    // Idle says nothing about the image, which may still be on its way; ImageReady tells when it
    // has arrived.
    return TCameraState::csIdle;
}

void TIndiCamera::DoReadImage(TQVFrame& frame)
{
    TIndiBlob blob;
    if (!Client || !ImageClient().TakeBlob(Device, blob, false))
        throw ECameraError(rsindiframenotavailable.Text);
    // Cleared before the format tests, so the exposure is over even when one of them raises.
    Exposing = false;
    if (platform::SameText(blob.Format, ".fits.fz"))
        throw ECameraError(rsindifpack.Text);
    if (!platform::SameText(blob.Format, ".fits") && !platform::SameText(blob.Format, "fits"))
        throw ECameraError(platform::Format(rsindiunsupportedformat.Text, {blob.Format}));
    // blob, buffer and stream must live until ReadFitsFrame returns, as the reader works directly
    // on the BLOB's bytes.
    TBytesBuf buffer(blob.Data);
    std::istream stream(&buffer);
    ReadFitsFrame(stream, frame);
    // Applies the sensor's white level only where the file left the full 65535. A 12-bit camera
    // then gets 4095, while 8-bit (255) and 16-bit (65535) sensors fall outside the range and
    // change nothing.
    if (frame.MaxValue == 65535 && Info.MaxADU >= 256 && Info.MaxADU <= 65534)
        frame.MaxValue = Info.MaxADU;
    // A colour type found by the FITS reader takes precedence; the driver's CFA data is used only
    // for a frame that came out as plain mono.
    if (frame.Planes == 1 && frame.SensorType == TSensorType::stMono && Info.SensorType != TSensorType::stMono)
    {
        frame.SensorType = Info.SensorType;
        if (Info.SensorType == TSensorType::stRGGB)
        {
            frame.BayerOffsetX = Info.BayerOffsetX;
            frame.BayerOffsetY = Info.BayerOffsetY;
        }
    }
    frame.BinX = frame.BinY = Bin;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.DateObs = ExposureStartUtc;
}

void TIndiCamera::StartVideo(double seconds)
{
    CheckConnection();
    if (!Caps.CanVideo)
        throw ECameraError(rsindinovideostream.Text);
    // Sent in unbinned pixels like CCD_FRAME; DoGetVideoFrame reads the size back and
    // IndiStreamToFrame divides it by the binning again.
    if (Client->HasProperty(Device, "CCD_STREAM_FRAME"))
        Client->SendNumbers(Device, "CCD_STREAM_FRAME", {"X", "Y", "WIDTH", "HEIGHT"},
                            {double(StartX) * Bin, double(StartY) * Bin, double(NumX) * Bin, double(NumY) * Bin});
    SetVideoExposure(seconds);
    // Cleared just before the stream starts, so that the first frame fetched is not left over from
    // an earlier one.
    ImageClient().ClearBlobs(Device);
    Client->SendSwitches(Device, "CCD_VIDEO_STREAM", {"STREAM_ON"});
}

void TIndiCamera::SetVideoExposure(double seconds)
{
    CheckConnection();
    if (Has("STREAMING_EXPOSURE", "STREAMING_EXPOSURE_VALUE"))
        Client->SendNumber(Device, "STREAMING_EXPOSURE", "STREAMING_EXPOSURE_VALUE", seconds);
}

void TIndiCamera::StopVideo()
{
    // A lost connection is no error here, unlike in StartVideo, so stopping also works during
    // cleanup.
    if (Client && Client->IsConnected())
        Client->SendSwitches(Device, "CCD_VIDEO_STREAM", {"STREAM_OFF"});
}

bool TIndiCamera::DoGetVideoFrame(TQVFrame& frame, int32_t timeoutMs)
{
    CheckConnection();
    TIndiClient& images = ImageClient();
    TIndiBlob blob;
    const uint64_t start = TickMs();
    while (!images.TakeBlob(Device, blob, true))
    {
        // Elapsed time is compared after a first look at the queue, so a timeout of 0 or less
        // still takes a frame that is already waiting.
        if (TickMs() - start >= uint64_t(std::max(timeoutMs, 0)))
            return false;
        images.WaitEvent(20);
    }
    if (!platform::SameText(blob.Format, ".stream"))
        throw ECameraError(platform::Format(rsindiunsupportedstream.Text, {blob.Format}));
    double w = 0, h = 0;
    if (Client->GetNumber(Device, "CCD_STREAM_FRAME", "WIDTH", w) && w > 0)
        h = GetNum("CCD_STREAM_FRAME", "HEIGHT", double(NumY) * Bin);
    else
        w = 0;
    IndiStreamToFrame(blob.Data, w, h, Bin, NumX, NumY, Info.MaxADU, frame);
    if (frame.Planes == 1)
    {
        frame.SensorType = Info.SensorType;
        frame.BayerOffsetX = Info.BayerOffsetX;
        frame.BayerOffsetY = Info.BayerOffsetY;
    }
    else
        frame.SensorType = TSensorType::stColor;
    frame.BinX = frame.BinY = Bin;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.DateObs = NowUtc();
    return true;
}

void IndiStreamToFrame(const std::vector<uint8_t>& data, double streamWidth, double streamHeight, int32_t bin,
                       int32_t numX, int32_t numY, int32_t maxAdu, TQVFrame& frame)
{
    bin = std::max(bin, 1);
    int64_t w = numX, h = numY;
    if (streamWidth > 0)
    {
        w = RoundInt(streamWidth) / bin;
        h = RoundInt(streamHeight) / bin;
    }
    const int64_t bytes = int64_t(data.size());
    int64_t n = w * h;
    // Testing n first keeps the remainder from dividing by zero. Width and height are tested too,
    // because two negative sizes would give a positive product.
    if (n < 1 || w < 1 || h < 1 || bytes % n != 0)
    {
        w *= bin;
        h *= bin;
        n = w * h;
        if (n < 1 || w < 1 || h < 1 || bytes % n != 0)
            throw ECameraError(platform::Format(rsindistreamsize.Text, {bytes, w, h}));
    }
    const int64_t depth = bytes / n;
    // An empty BLOB passes the remainder test and is caught here with depth 0. Depths 3 and 4
    // become three planes, so their pixel limit is a third of kMaxSamples.
    if (depth < 1 || depth > 4 || n > TQVFrame::kMaxSamples / (depth >= 3 ? 3 : 1))
        throw ECameraError(platform::Format(rsindistreamdepth.Text, {depth}));
    const uint8_t* src = data.data();
    if (depth <= 2)
    {
        frame.SetSize(int32_t(w), int32_t(h), 1);
        uint16_t* dst = frame.Pixels.data();
        if (depth == 1)
            for (int64_t i = 0; i < n; ++i)
                dst[i] = src[i];
        else
            for (int64_t i = 0; i < n; ++i)
                dst[i] = uint16_t(src[2 * i] | (src[2 * i + 1] << 8));
        frame.MaxValue = depth == 1 ? 255 : std::max(maxAdu, 255);
        return;
    }
    frame.SetSize(int32_t(w), int32_t(h), 3);
    uint16_t* dst = frame.Pixels.data();
    for (int64_t plane = 0; plane < 3; ++plane)
        for (int64_t i = 0; i < n; ++i)
            dst[plane * n + i] = src[i * depth + plane];
    frame.MaxValue = 255;
}

void TIndiCamera::DoTakeLog(std::vector<std::string>& lines)
{
    if (Client)
        Client->TakeMessages(lines);
    if (BlobClient)
        BlobClient->TakeMessages(lines);
}

void TIndiCamera::Disconnect()
{
    if (Client)
    {
        try
        {
            if (ConnectedByUs && Client->IsConnected())
            {
                Client->SendSwitches(Device, "CONNECTION", {"DISCONNECT"});
                // Gives the command a moment to go out before the connection is closed below.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        catch (...)
        {
            // If sending fails, the object still ends up closed, and the caller gets the error
            // afterwards.
            IsOpen = false;
            BlobClient.reset();
            Client.reset();
            throw;
        }
    }
    IsOpen = false;
    BlobClient.reset();
    Client.reset();
}

} // namespace capture
