/*
 * Operates a camera through an ASCOM driver and turns the image arrays it delivers into 16-bit
 * frames. Connect creates the driver, switches it on and reads Info and Caps, which later calls
 * rely on. An exposure then runs through StartExposure, polling of ImageReady or ExposureState,
 * and DoReadImage, which hands the array to ImageArrayToFrame and labels the frame with the
 * current settings. Optional properties go through TryOptional and keep a default when the driver
 * refuses them; mandatory ones, and a lost driver, raise.
 */
#include "capture/devices/uAscomCamera.h"

#include "capture/core/uTxtDrivers.h"
#include "capture/sky/core/uAstroCalc.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <climits>
#include <cmath>

namespace capture
{

using namespace platform::com;

namespace
{

// 16-bit sample of a rounded value: halves to even, NaN and negatives 0, limited to 65535.
inline uint16_t Limit16(double v)
{
    // Written as a negation because each comparison with NaN is false, so NaN ends here as well.
    if (!(v > 0))
        return 0;
    // Must come before the conversion, since a floating value too large for the integer type has
    // no defined result. Infinity is caught here too.
    if (v >= 65535)
        return 65535;
    // 2.5 gives 2 and 3.5 gives 4. Values just below the limit, such as 65534.6, round to 65535,
    // which still fits.
    return uint16_t(platform::Round(v));
}

// Limits instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464. Callers
// with 32-bit integers have to cast, because the call would otherwise be ambiguous between the two
// overloads.
inline uint16_t Limit16(int64_t v)
{
    return v < 0 ? 0 : v > 65535 ? 65535 : uint16_t(v);
}

// Source element (Height * p + y) * Width + x (the first dimension runs fastest) to the frame's
// interleaved sample (y * Width + x) * Planes + p.
template <class T, class Convert>
void CopyPlanes(const void* data, uint16_t* out, int32_t w, int32_t h, int32_t planes, Convert convert)
{
    const T* src = static_cast<const T*>(data);
    // Widened before multiplying, so that the product is not formed in 32 bits.
    const size_t plane = size_t(w) * size_t(h);
    if (planes == 1)
    {
        for (size_t i = 0; i < plane; ++i)
            out[i] = convert(src[i]);
        return;
    }
    // With w = 2, h = 1 and three planes the source R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1:
    // for p = 1 and i = 1 element 3 (G1) goes to out[4].
    for (int32_t p = 0; p < planes; ++p)
    {
        const T* s = src + plane * size_t(p);
        for (size_t i = 0; i < plane; ++i)
            out[i * size_t(planes) + size_t(p)] = convert(s[i]);
    }
}

// Both bounds are inclusive, so 0 to 1023 gives 1024. The arithmetic is 64-bit because the
// distance between two 32-bit bounds can exceed 32 bits. Dimensions are counted from 1.
int64_t Extent(const OrvoSafeArray& a, int32_t dim)
{
    return int64_t(ArrayHighBound(a, dim)) - ArrayLowBound(a, dim) + 1;
}

// An extent the frame accepts, or -1 so that the frame's size check refuses it.
int32_t SizeArg(int64_t extent)
{
    return extent > INT32_MAX ? -1 : int32_t(extent);
}

} // namespace

// Dimensions, element type and data pointer are checked before a sample is copied. The frame is
// resized before the type check, so after an exception its size may be new while its pixels hold
// no image.
void ImageArrayToFrame(const OrvoSafeArray* array, TQVFrame& frame)
{
    if (!array)
        throw ECameraError(utxtdrivers::rsimagearraynotanarray.Text);
    const int32_t dims = array->dims;
    if (dims != 2 && dims != 3)
        throw ECameraError(platform::Format(utxtdrivers::rsimagearraydimensions.Text, {dims}));
    // A two-dimensional array is one plane. A third dimension must have an extent of 1 or 3; other
    // extents are refused with the dimension error.
    const int64_t planes = dims == 3 ? Extent(*array, 3) : 1;
    if (planes != 1 && planes != 3)
        throw ECameraError(platform::Format(utxtdrivers::rsimagearraydimensions.Text, {dims}));
    // The first dimension is the width and the second the height, the x-before-y order of ASCOM
    // images.
    frame.SetSize(SizeArg(Extent(*array, 1)), SizeArg(Extent(*array, 2)), int32_t(planes));
    const uint16_t type = array->elementType;
    // The declared element size has to match the type, because CopyPlanes steps through the memory
    // by the size of the C++ type. The types named here have a known size but are not accepted as
    // samples.
    if (ElementSizeOf(type) == 0 || array->elementSize != ElementSizeOf(type) || type == ORVO_VT_BSTR ||
        type == ORVO_VT_DISPATCH || type == ORVO_VT_BOOL || type == ORVO_VT_I1 || type == ORVO_VT_I8 ||
        type == ORVO_VT_UI8)
        throw ECameraError(platform::Format(utxtdrivers::rsimagearrayelementtype.Text, {int32_t(type)}));
    if (!array->data)
        throw EVariantError("Variant array has no data");

    // Read back from the frame, so the copy loops use exactly the dimensions for which Pixels was
    // allocated.
    const int32_t w = frame.Width, h = frame.Height, p = frame.Planes;
    uint16_t* out = frame.Pixels.data();
    const void* data = array->data;
    switch (type)
    {
    case ORVO_VT_I2:
        // Negative samples become 0; a plain cast would turn -1 into 65535, a saturated pixel.
        CopyPlanes<int16_t>(data, out, w, h, p, [](int16_t v) { return v < 0 ? uint16_t(0) : uint16_t(v); });
        break;
    case ORVO_VT_I4:
        CopyPlanes<int32_t>(data, out, w, h, p, [](int32_t v) { return Limit16(int64_t(v)); });
        break;
    case ORVO_VT_R4:
        CopyPlanes<float>(data, out, w, h, p, [](float v) { return Limit16(double(v)); });
        break;
    case ORVO_VT_R8:
        CopyPlanes<double>(data, out, w, h, p, [](double v) { return Limit16(v); });
        break;
    case ORVO_VT_UI1:
        CopyPlanes<uint8_t>(data, out, w, h, p, [](uint8_t v) { return uint16_t(v); });
        break;
    case ORVO_VT_UI2:
        CopyPlanes<uint16_t>(data, out, w, h, p, [](uint16_t v) { return v; });
        break;
    case ORVO_VT_UI4:
        CopyPlanes<uint32_t>(data, out, w, h, p, [](uint32_t v) { return v > 65535u ? uint16_t(65535) : uint16_t(v); });
        break;
    case ORVO_VT_VARIANT:
        // Each sample is a variant of its own and is converted through double, so mixed number
        // types within one array are accepted.
        CopyPlanes<OrvoVariant>(data, out, w, h, p,
                                [](const OrvoVariant& v) { return Limit16(TOleVariant::Copy(v).ToDouble()); });
        break;
    default:
        throw ECameraError(platform::Format(utxtdrivers::rsimagearrayelementtype.Text, {int32_t(type)}));
    }
}

namespace
{

// Runs an optional read: true with the value, false when the driver answered with an error of
// its own or a value that does not convert. A lost driver raises.
template <class F> bool TryOptional(F read)
{
    try
    {
        read();
        return true;
    }
    catch (const EAscomError& e)
    {
        // Only an error reported by the driver itself means "not supported". Anything else is
        // passed on, so a vanished driver is not mistaken for a camera with few features.
        if (!IsAscomDriverError(e))
            throw;
    }
    catch (const EVariantError&)
    {
    }
    return false;
}

} // namespace

// `value` is assigned as the last step of the read, so a failure in either the call or the
// conversion leaves the default in place. The three getters below work the same way.
bool TAscomCamera::GetBoolDef(const std::string& name, bool def)
{
    bool value = def;
    TryOptional(
        [&]
        {
            TOleVariant v;
            AscomGet(v, Driver, name);
            value = v.ToBool();
        });
    return value;
}

int32_t TAscomCamera::GetIntDef(const std::string& name, int32_t def)
{
    int32_t value = def;
    TryOptional(
        [&]
        {
            TOleVariant v;
            AscomGet(v, Driver, name);
            value = v.ToInt32();
        });
    return value;
}

double TAscomCamera::GetFloatDef(const std::string& name, double def)
{
    double value = def;
    TryOptional(
        [&]
        {
            TOleVariant v;
            AscomGet(v, Driver, name);
            value = v.ToDouble();
        });
    return value;
}

std::string TAscomCamera::GetStrDef(const std::string& name, const std::string& def)
{
    std::string value = def;
    TryOptional(
        [&]
        {
            TOleVariant v;
            AscomGet(v, Driver, name);
            value = v.ToString();
        });
    return value;
}

std::vector<std::string> TAscomCamera::GetStrings(const std::string& name)
{
    std::vector<std::string> list;
    if (!TryOptional(
            [&]
            {
                TOleVariant v;
                AscomGet(v, Driver, name);
                AscomToStrings(list, v);
            }))
        list.clear();
    return list;
}

void TAscomCamera::Connect()
{
    ResetInfo();
    Driver.Clear();
    std::string error;
    // The former driver object was released just before, so a failed creation leaves the camera
    // without a driver.
    if (!AscomTryCreateDriver(Driver, ProgID, error))
        throw ECameraError(error);
    AscomPut(Driver, "Connected", TOleVariant::FromBool(true));
    // Set before the properties are read: if ReadDescription raises, Disconnect still knows that
    // the driver has to be switched off.
    IsConnected = true;
    ReadDescription();
    SetBinning(1);
}

// Only the sensor's width and height are mandatory, as no frame can be laid out without them. The
// rest has defaults, and implausible answers are replaced before they are used.
void TAscomCamera::ReadDescription()
{
    Info.Name = GetStrDef("Name", ProgID);
    Info.Description = GetStrDef("Description", "");
    Info.DriverInfo = GetStrDef("DriverInfo", "");
    Info.DriverVersion = GetStrDef("DriverVersion", "");
    Info.InterfaceVersion = GetIntDef("InterfaceVersion", 1);
    Info.SensorName = GetStrDef("SensorName", "");
    TOleVariant v;
    AscomGet(v, Driver, "CameraXSize");
    Info.CameraXSize = v.ToInt32();
    AscomGet(v, Driver, "CameraYSize");
    Info.CameraYSize = v.ToInt32();
    Info.PixelSizeX = GetFloatDef("PixelSizeX", 0);
    Info.PixelSizeY = GetFloatDef("PixelSizeY", 0);
    int32_t sensor = GetIntDef("SensorType", 0);
    // The number is cast to an enumeration, so a value outside 0 to 5 is replaced by 0,
    // monochrome.
    if (sensor < 0 || sensor > 5)
        sensor = 0;
    Info.SensorType = TSensorType(sensor);
    // Types 0 and 1 have no Bayer matrix, so the offsets are not requested for them.
    if (sensor >= 2)
    {
        Info.BayerOffsetX = GetIntDef("BayerOffsetX", 0);
        Info.BayerOffsetY = GetIntDef("BayerOffsetY", 0);
    }
    Info.MaxADU = GetIntDef("MaxADU", 65535);
    // DoReadImage passes this value to every frame as its maximum, so 0 or a negative answer must
    // not get through.
    if (Info.MaxADU < 1)
        Info.MaxADU = 65535;
    Info.ElectronsPerADU = GetFloatDef("ElectronsPerADU", 0);
    Info.FullWellCapacity = GetFloatDef("FullWellCapacity", 0);

    Caps.CanAbortExposure = GetBoolDef("CanAbortExposure", false);
    Caps.CanStopExposure = GetBoolDef("CanStopExposure", false);
    Caps.CanAsymmetricBin = GetBoolDef("CanAsymmetricBin", false);
    Caps.MaxBinX = std::max(GetIntDef("MaxBinX", 1), 1);
    Caps.MaxBinY = std::max(GetIntDef("MaxBinY", 1), 1);
    Caps.ExposureMin = GetFloatDef("ExposureMin", 0.0001);
    Caps.ExposureMax = GetFloatDef("ExposureMax", 3600);
    // The negated test also catches NaN. A driver reporting 0.001 as minimum and 0 as maximum ends
    // with 3600.
    if (!(Caps.ExposureMax > Caps.ExposureMin))
        Caps.ExposureMax = 3600;

    // Gain and offset: a list of names makes the value an index into it; otherwise the range,
    // where the default marks a value the driver does not report.
    const auto readSetting = [this](const char* names, const char* minName, const char* maxName, const char* valueName,
                                    std::vector<std::string>& list, bool& has, bool& isIndex, int32_t& lo, int32_t& hi,
                                    int32_t& value)
    {
        // Three names give the range 0 to 2, and the value is then a position in the list, not a
        // gain in the driver's units.
        list = GetStrings(names);
        if (!list.empty())
        {
            has = isIndex = true;
            lo = 0;
            hi = int32_t(list.size()) - 1;
        }
        else
        {
            lo = GetIntDef(minName, INT32_MAX);
            hi = GetIntDef(maxName, INT32_MAX);
            // Both ends must be reported; a lone minimum or maximum does not count as support.
            has = lo != INT32_MAX && hi != INT32_MAX;
        }
        // Without support the value is not requested and the member stays as it was. If the
        // current value cannot be read, the lower end is assumed.
        if (has)
            value = GetIntDef(valueName, lo);
    };
    readSetting("Gains", "GainMin", "GainMax", "Gain", Caps.Gains, Caps.HasGain, Caps.GainIsIndex, Caps.GainMin,
                Caps.GainMax, Gain);
    readSetting("Offsets", "OffsetMin", "OffsetMax", "Offset", Caps.Offsets, Caps.HasOffset, Caps.OffsetIsIndex,
                Caps.OffsetMin, Caps.OffsetMax, Offset);
    Caps.ReadoutModes = GetStrings("ReadoutModes");
    ReadoutMode = Caps.ReadoutModes.empty() ? 0 : GetIntDef("ReadoutMode", 0);
    Caps.CanSetTemperature = GetBoolDef("CanSetCCDTemperature", false);
    Caps.CanGetCoolerPower = GetBoolDef("CanGetCoolerPower", false);
    // A trial read: a driver that refuses the property leaves NaN, which means that no temperature
    // can be shown.
    Caps.CanGetTemperature = !std::isnan(GetFloatDef("CCDTemperature", std::nan("")));
}

// Does nothing without a driver. If switching off fails, the object is still released and marked
// as disconnected before the error is passed on, so a later Connect starts afresh.
void TAscomCamera::Disconnect()
{
    if (!Driver.IsDispatch())
        return;
    try
    {
        if (IsConnected)
            AscomPut(Driver, "Connected", TOleVariant::FromBool(false));
    }
    catch (...)
    {
        IsConnected = false;
        Driver.Clear();
        throw;
    }
    IsConnected = false;
    Driver.Clear();
}

// Binning goes first because ASCOM counts start and size in binned pixels: a sensor 4000 wide
// allows a NumX of 2000 at binning 2. One Bin value serves both axes.
void TAscomCamera::ApplyFrame()
{
    if (!Driver.IsDispatch())
        return;
    AscomPut(Driver, "BinX", TOleVariant::FromInt32(Bin));
    AscomPut(Driver, "BinY", TOleVariant::FromInt32(Bin));
    AscomPut(Driver, "StartX", TOleVariant::FromInt32(StartX));
    AscomPut(Driver, "StartY", TOleVariant::FromInt32(StartY));
    AscomPut(Driver, "NumX", TOleVariant::FromInt32(NumX));
    AscomPut(Driver, "NumY", TOleVariant::FromInt32(NumY));
}

// Returns the requested value once the driver has accepted it; the driver is not asked what it
// really set. DoSetOffset does the same.
int32_t TAscomCamera::DoSetGain(int32_t value)
{
    AscomPut(Driver, "Gain", TOleVariant::FromInt32(value));
    return value;
}

int32_t TAscomCamera::DoSetOffset(int32_t value)
{
    AscomPut(Driver, "Offset", TOleVariant::FromInt32(value));
    return value;
}

void TAscomCamera::SetReadoutMode(int32_t index)
{
    AscomPut(Driver, "ReadoutMode", TOleVariant::FromInt32(index));
    // Stored after the driver has accepted it, so a refused mode leaves the old index in place.
    ReadoutMode = index;
}

void TAscomCamera::SetCooler(bool on)
{
    AscomPut(Driver, "CoolerOn", TOleVariant::FromBool(on));
}

void TAscomCamera::SetTargetTemperature(double celsius)
{
    AscomPut(Driver, "SetCCDTemperature", TOleVariant::FromDouble(celsius));
}

// A refused property becomes NaN or false, whereas a lost driver raises. Cooler power and set
// point are requested only if the capabilities promise them.
TCameraStatus TAscomCamera::GetCoolerStatus()
{
    TCameraStatus s;
    s.Temperature = GetFloatDef("CCDTemperature", std::nan(""));
    s.CoolerOn = GetBoolDef("CoolerOn", false);
    s.CoolerPower = Caps.CanGetCoolerPower ? GetFloatDef("CoolerPower", std::nan("")) : std::nan("");
    s.SetPoint = Caps.CanSetTemperature ? GetFloatDef("SetCCDTemperature", std::nan("")) : std::nan("");
    return s;
}

void TAscomCamera::StartExposure(double seconds, bool light)
{
    // Taken before the call, so the time the driver needs to return does not shift the start.
    // DoReadImage later writes it into the frame as DateObs.
    ExposureStartUtc = NowUtc();
    LastExposure = seconds;
    TOleVariant ignored;
    AscomCall(ignored, Driver, "StartExposure", {TOleVariant::FromDouble(seconds), TOleVariant::FromBool(light)});
}

void TAscomCamera::AbortExposure()
{
    TOleVariant ignored;
    AscomCall(ignored, Driver, "AbortExposure", {});
}

bool TAscomCamera::ImageReady()
{
    TOleVariant v;
    AscomGet(v, Driver, "ImageReady");
    return v.ToBool();
}

TCameraState TAscomCamera::ExposureState()
{
    TOleVariant v;
    AscomGet(v, Driver, "CameraState");
    const int32_t state = v.ToInt32();
    // An unknown number is reported as an error state and not cast, so callers never receive a
    // value outside the enumeration.
    return state < 0 || state > 5 ? TCameraState::csError : TCameraState(state);
}

void TAscomCamera::DoReadImage(TQVFrame& frame)
{
    TOleVariant image;
    AscomGet(image, Driver, "ImageArray");
    if (!image.IsArray())
        throw ECameraError(utxtdrivers::rsimagearraynotanarray.Text);
    ImageArrayToFrame(image.Array(), frame);
    // The array belongs to `image`, so it can be released only after the copy. Doing it here frees
    // a large block early: 6000 by 4000 samples of 32 bits take 96 million bytes.
    image.Clear();
    frame.SetMaxValueChecked(Info.MaxADU);
    // Three planes mean that the colours are already separate, so the sensor's Bayer type must not
    // be attached to such a frame.
    frame.SensorType = frame.Planes == 3 ? TSensorType::stColor : Info.SensorType;
    frame.BayerOffsetX = Info.BayerOffsetX;
    frame.BayerOffsetY = Info.BayerOffsetY;
    // Binning and start are the values at the time of reading, so they must not be changed between
    // StartExposure and this call, or the frame would be labelled with settings it was not taken
    // with.
    frame.BinX = frame.BinY = Bin;
    frame.StartX = StartX;
    frame.StartY = StartY;
    frame.DateObs = ExposureStartUtc;
}

} // namespace capture
