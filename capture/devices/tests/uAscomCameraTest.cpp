// The ASCOM camera against scripted drivers: the description read at Connect with its defaults
// and rules, the setting puts, and the ImageArray conversion of every element type.

#include "capture/devices/uAscomCamera.h"

#include "capture/devices/tests/AscomFakeDriver.h"
#include "testing/OrvoTesting.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

using namespace capture;
using namespace capture::testing;

namespace
{

// An array variant of `type` with the given bounds, filled by `fill(data)`.
template <class T>
TOleVariant ArrayOf(uint16_t type, std::vector<OrvoSafeArrayBound> bounds, const std::vector<T>& values)
{
    // Each bound is a count followed by a lower index, so {2, 1} is two elements numbered from 1.
    // T must match `type`, since the cast below checks nothing, and `values` must not hold more
    // elements than the bounds allow; it may hold fewer or none.
    OrvoSafeArray* a = platform::com::CreateSafeArray(type, bounds);
    for (size_t i = 0; i < values.size(); ++i)
        static_cast<T*>(a->data)[i] = values[i];
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | type;
    raw.value.array = a;
    return TOleVariant::Adopt(raw);
}

TOleVariant Names(const std::vector<std::string>& names)
{
    OrvoSafeArray* a = platform::com::CreateSafeArray(ORVO_VT_BSTR, {{uint32_t(names.size()), 0}});
    // The array's elements are string pointers, so each name needs its own allocation through the
    // COM layer; a pointer into `names` would not do.
    for (size_t i = 0; i < names.size(); ++i)
        static_cast<char**>(a->data)[i] = platform::com::AllocString(names[i]);
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_BSTR;
    raw.value.array = a;
    return TOleVariant::Adopt(raw);
}

// The least a camera driver has: a connection and a sensor size.
std::shared_ptr<TFakeScript> MinimalCamera(int32_t w = 4, int32_t h = 3)
{
    auto s = std::make_shared<TFakeScript>();
    s->Set("Connected", TOleVariant::FromBool(false));
    s->Set("CameraXSize", TOleVariant::FromInt32(w));
    s->Set("CameraYSize", TOleVariant::FromInt32(h));
    // The geometry starts at 0, so a 1 or a full sensor size seen later comes from the camera
    // class and not from the script.
    for (const char* m : {"BinX", "BinY", "StartX", "StartY", "NumX", "NumY"})
        s->Set(m, TOleVariant::FromInt32(0));
    return s;
}

// The order matters: the thread is attached before any Connect, and TearDown detaches it before
// the driver class is unregistered.
class AscomCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera = std::make_unique<TAscomCamera>("Test.Camera");
        camera->AttachThread();
    }
    void TearDown() override
    {
        camera->DetachThread();
        platform::com::UnregisterInProcessClass("Test.Camera");
    }
    // The class must be registered first, because Connect finds the driver by its ProgID. Tests
    // can go on changing the script afterwards, as the shared pointer stays with them.
    void Connect(const std::shared_ptr<TFakeScript>& s)
    {
        RegisterFake("Test.Camera", s);
        camera->Connect();
    }

    // Declared before `config`, whose initializer reads its path. Destruction runs in reverse, so
    // the environment variable is dealt with before the directory.
    orvo::testing::TTempDir tmp;
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", tmp.Path().c_str()};
    std::unique_ptr<TAscomCamera> camera;
};

} // namespace

TEST_F(AscomCamera, DefaultsOfAMinimalDriver)
{
    auto s = MinimalCamera(4656, 3520);
    Connect(s);
    EXPECT_TRUE(camera->Connected());
    EXPECT_TRUE(s->Logged("put Connected=True"));
    const TCameraInfo& i = camera->Info;
    // With no name in the script, the ProgID stands in for it; the other members the driver lacks
    // also end in defaults instead of failing Connect.
    EXPECT_EQ(i.Name, "Test.Camera");
    EXPECT_EQ(i.Description, "");
    EXPECT_EQ(i.InterfaceVersion, 1);
    EXPECT_EQ(i.CameraXSize, 4656);
    EXPECT_EQ(i.CameraYSize, 3520);
    EXPECT_EQ(i.PixelSizeX, 0);
    EXPECT_EQ(i.SensorType, TSensorType::stMono);
    EXPECT_EQ(i.MaxADU, 65535);
    const TCameraCaps& c = camera->Caps;
    EXPECT_EQ(c.MaxBinX, 1);
    EXPECT_EQ(c.ExposureMin, 0.0001);
    EXPECT_EQ(c.ExposureMax, 3600);
    EXPECT_FALSE(c.HasGain);
    EXPECT_FALSE(c.HasOffset);
    EXPECT_TRUE(c.ReadoutModes.empty());
    EXPECT_FALSE(c.CanGetTemperature);
    EXPECT_FALSE(s->LoggedPrefix("get Gain\n"));
    // Binning 1 over the whole sensor reached the driver.
    for (const char* put : {"put BinX=1", "put BinY=1", "put StartX=0", "put NumX=4656", "put NumY=3520"})
        EXPECT_TRUE(s->Logged(put)) << put;
    EXPECT_EQ(camera->Description(), "ASCOM Test.Camera");

    camera->Disconnect();
    EXPECT_FALSE(camera->Connected());
    EXPECT_TRUE(s->Logged("put Connected=False"));
    camera->Disconnect(); // no driver any more: nothing happens
}

TEST_F(AscomCamera, DescriptionRules)
{
    auto s = MinimalCamera();
    // A list of names turns the gain into an index, here 0 to 3 for four names. The offset below
    // has a numeric minimum and maximum instead, so it stays a plain value.
    s->Set("Gains", Names({"Low", "Medium", "High", "Extreme"}));
    s->Set("Gain", TOleVariant::FromInt32(1));
    s->Set("OffsetMin", TOleVariant::FromInt32(0));
    s->Set("OffsetMax", TOleVariant::FromInt32(255));
    s->Set("Offset", TOleVariant::FromInt32(10));
    s->Set("ExposureMin", TOleVariant::FromDouble(0.001));
    // A maximum equal to the minimum leaves no usable range, so the default of 3600 is expected
    // while the minimum itself is valid.
    s->Set("ExposureMax", TOleVariant::FromDouble(0.001));
    // No known sensor type has this number, so the camera counts as mono and the BayerOffsetX set
    // below must never be read.
    s->Set("SensorType", TOleVariant::FromInt32(7));
    s->Set("BayerOffsetX", TOleVariant::FromInt32(1));
    s->Set("MaxADU", TOleVariant::FromInt32(0));
    s->Set("MaxBinX", TOleVariant::FromInt32(-3));
    s->Set("CCDTemperature", TOleVariant::FromDouble(-10.5));
    s->Set("ReadoutModes", Names({"Fast", "Slow"}));
    s->Set("ReadoutMode", TOleVariant::FromInt32(1));
    // The return type is written out because the body only throws and has no return statement to
    // deduce it from.
    s->Handlers["Description"] = [](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    { DriverError("no description here"); };
    s->Set("PixelSizeX", TOleVariant::FromString("not a number"));
    Connect(s);

    const TCameraCaps& c = camera->Caps;
    EXPECT_TRUE(c.HasGain);
    EXPECT_TRUE(c.GainIsIndex);
    EXPECT_EQ(c.GainMin, 0);
    EXPECT_EQ(c.GainMax, 3);
    EXPECT_EQ(camera->Gain, 1);
    EXPECT_TRUE(c.HasOffset);
    EXPECT_FALSE(c.OffsetIsIndex);
    EXPECT_EQ(camera->Offset, 10);
    EXPECT_EQ(c.ExposureMax, 3600); // not above the minimum
    EXPECT_EQ(camera->Info.SensorType, TSensorType::stMono);
    EXPECT_FALSE(s->LoggedPrefix("get BayerOffset")); // a mono sensor has no pattern to read
    EXPECT_EQ(camera->Info.MaxADU, 65535);
    EXPECT_EQ(c.MaxBinX, 1);
    EXPECT_TRUE(c.CanGetTemperature);
    EXPECT_EQ(camera->ReadoutMode, 1);
    EXPECT_EQ(camera->Info.Description, ""); // the driver's error gave the default
    EXPECT_EQ(camera->Info.PixelSizeX, 0);   // a value that does not convert too

    // Gain and offset are limited to their range before they reach the driver: 7 becomes 3, the
    // last index, and -4 becomes 0. The stored gain is the limited value too.
    camera->SetGain(7);
    EXPECT_TRUE(s->Logged("put Gain=3"));
    EXPECT_EQ(camera->Gain, 3);
    camera->SetOffset(-4);
    EXPECT_TRUE(s->Logged("put Offset=0"));
    camera->SetReadoutMode(9); // passed unchanged
    EXPECT_TRUE(s->Logged("put ReadoutMode=9"));
}

TEST_F(AscomCamera, GainNotReportedAndBayerOffsets)
{
    auto s = MinimalCamera();
    // A colour sensor, so the Bayer offsets are read here, unlike in the mono case.
    s->Set("SensorType", TOleVariant::FromInt32(2));
    s->Set("BayerOffsetX", TOleVariant::FromInt32(1));
    s->Set("BayerOffsetY", TOleVariant::FromInt32(0));
    // One end of the range is not enough: without GainMax, and with no list of names, the camera
    // counts as having no gain.
    s->Set("GainMin", TOleVariant::FromInt32(0)); // GainMax not reported
    Connect(s);
    EXPECT_FALSE(camera->Caps.HasGain);
    EXPECT_EQ(camera->Info.SensorType, TSensorType::stRGGB);
    EXPECT_EQ(camera->Info.BayerOffsetX, 1);
}

TEST_F(AscomCamera, LostDriverAndCreationFailures)
{
    auto s = MinimalCamera();
    // Shared between the test and the handler, so the driver can work during Connect and be lost
    // afterwards.
    auto lost = std::make_shared<bool>(false);
    s->Handlers["CCDTemperature"] = [lost](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    {
        // An ordinary driver error on an optional property gives its default, but a lost
        // connection must not be hidden that way, or the caller would go on with a dead driver.
        if (*lost)
            throw TInvokeFailure{platform::com::RPC_E_DISCONNECTED};
        return TOleVariant::FromDouble(-5);
    };
    Connect(s);
    EXPECT_EQ(camera->GetCoolerStatus().Temperature, -5);
    *lost = true;
    EXPECT_THROW(camera->GetCoolerStatus(), EAscomError); // an optional read still raises
    // Both calls must also work after the driver is lost, and the second leaves the thread
    // attached for the DetachThread in TearDown.
    camera->DetachThread();
    camera->AttachThread();

    TAscomCamera missing("Missing.Camera");
    try
    {
        missing.Connect();
        ADD_FAILURE() << "no error";
    }
    catch (const ECameraError& e)
    {
        // The message names the file that was searched, which follows ORVO_CONFIG_DIR. The path is
        // joined without a separator, so tmp.Path() has to end in one.
        EXPECT_EQ(std::string(e.what()),
                  "Driver Missing.Camera is not registered in " + tmp.Path() + "AscomProfile.ini");
    }
}

TEST_F(AscomCamera, ExposureCalls)
{
    auto s = MinimalCamera();
    // Not a state that ASCOM defines, so it must be reported as csError and not cast into the
    // enumeration.
    s->Set("CameraState", TOleVariant::FromInt32(9));
    s->Set("ImageReady", TOleVariant::FromBool(true));
    s->Handlers["StartExposure"] = [](uint16_t, const std::vector<TOleVariant>&) { return TOleVariant(); };
    s->Handlers["AbortExposure"] = [](uint16_t, const std::vector<TOleVariant>&) { return TOleVariant(); };
    Connect(s);
    camera->StartExposure(2.5, false);
    EXPECT_TRUE(s->Logged("call StartExposure(2.5,False)"));
    EXPECT_EQ(camera->LastExposure, 2.5);
    EXPECT_GT(camera->ExposureStartUtc, 40000);
    EXPECT_EQ(camera->ExposureState(), TCameraState::csError);
    EXPECT_TRUE(camera->ImageReady());
    camera->AbortExposure();
    EXPECT_TRUE(s->Logged("call AbortExposure()"));
}

TEST(ImageArray, ElementTypesAndLimits)
{
    TQVFrame f;
    struct Case
    {
        const char* name;
        TOleVariant array;
        // Samples in storage order after conversion to 16 bits.
        std::vector<uint16_t> expected;
    };
    OrvoVariant v0{}, v1{};
    v0.vt = ORVO_VT_R8;
    v0.value.r8 = 2.5;
    v1.vt = ORVO_VT_BSTR;
    v1.value.bstr = platform::com::AllocString("70000");
    std::vector<OrvoVariant> variants = {v0, v1};
    // Values are limited to 0 to 65535, so 70000 gives 65535 and -5 gives 0; NaN gives 0 too.
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. In a VARIANT
    // array each element converts by its own type, so the string "70000" becomes 65535.
    const Case cases[] = {
        {"I4", ArrayOf<int32_t>(ORVO_VT_I4, {{2, 0}, {1, 0}}, {70000, -5}), {65535, 0}},
        {"R8", ArrayOf<double>(ORVO_VT_R8, {{4, 0}, {1, 0}}, {2.5, 3.5, -1, std::nan("")}), {2, 4, 0, 0}},
        {"R4", ArrayOf<float>(ORVO_VT_R4, {{2, 0}, {1, 0}}, {0.5f, 65535.4f}), {0, 65535}},
        {"I2", ArrayOf<int16_t>(ORVO_VT_I2, {{2, 0}, {1, 0}}, {-1, 300}), {0, 300}},
        {"UI1", ArrayOf<uint8_t>(ORVO_VT_UI1, {{2, 0}, {1, 0}}, {255, 7}), {255, 7}},
        {"UI2", ArrayOf<uint16_t>(ORVO_VT_UI2, {{2, 0}, {1, 0}}, {65535, 1}), {65535, 1}},
        {"UI4", ArrayOf<uint32_t>(ORVO_VT_UI4, {{2, 0}, {1, 0}}, {70000u, 9u}), {65535, 9}},
        {"VARIANT", ArrayOf<OrvoVariant>(ORVO_VT_VARIANT, {{2, 0}, {1, 0}}, variants), {2, 65535}},
    };
    for (const Case& c : cases)
    {
        ImageArrayToFrame(c.array.Array(), f);
        // Fatal on a mismatch, because the next check reads that many samples through iterators.
        // The same frame serves every case, so each conversion must also set the size anew.
        ASSERT_EQ(f.SampleCount(), c.expected.size()) << c.name;
        EXPECT_EQ(std::vector<uint16_t>(f.Pixels.begin(), f.Pixels.begin() + long(c.expected.size())), c.expected)
            << c.name;
    }
}

TEST(ImageArray, LayoutAndRefusals)
{
    TQVFrame f;
    // Width 2, height 2: the first dimension runs fastest; rows top down.
    ImageArrayToFrame(ArrayOf<int32_t>(ORVO_VT_I4, {{2, 0}, {2, 0}}, {1, 2, 3, 4}).Array(), f);
    EXPECT_EQ(f.Width, 2);
    EXPECT_EQ(f.Height, 2);
    EXPECT_EQ(std::vector<uint16_t>(f.Pixels.begin(), f.Pixels.begin() + 4), (std::vector<uint16_t>{1, 2, 3, 4}));

    // Three planes: interleaved samples.
    std::vector<int32_t> planes = {1, 2, 10, 20, 100, 200};
    // The input holds whole planes: 1, 2, then 10, 20, then 100, 200. The first pixel therefore
    // gets 1, 10, 100 and the second 2, 20, 200. The first dimension counts from 1, which must not
    // shift the samples.
    ImageArrayToFrame(ArrayOf<int32_t>(ORVO_VT_I4, {{2, 1}, {1, 0}, {3, 0}}, planes).Array(), f);
    EXPECT_EQ(f.Planes, 3);
    EXPECT_EQ(std::vector<uint16_t>(f.Pixels.begin(), f.Pixels.begin() + 6),
              (std::vector<uint16_t>{1, 10, 100, 2, 20, 200}));

    // Array() is called inside the try block, so a refusal there is caught like one from the
    // conversion. A call that succeeds returns a text that matches none of the expected messages.
    const auto errorOf = [&](const TOleVariant& v)
    {
        try
        {
            ImageArrayToFrame(v.Array(), f);
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    // Three dimensions are accepted only with three planes. Four planes are refused with the same
    // message, whose 3 is the number of dimensions and not of planes.
    EXPECT_EQ(errorOf(ArrayOf<int32_t>(ORVO_VT_I4, {{1, 0}, {1, 0}, {4, 0}}, {})),
              "ImageArray: unsupported number of dimensions 3");
    EXPECT_EQ(errorOf(ArrayOf<int32_t>(ORVO_VT_I4, {{4, 0}}, {})), "ImageArray: unsupported number of dimensions 1");
    EXPECT_EQ(errorOf(ArrayOf<int32_t>(ORVO_VT_I4, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}, {})),
              "ImageArray: unsupported number of dimensions 4");
    // 20 is the COM type code of a 64-bit integer, printed as a number.
    EXPECT_EQ(errorOf(ArrayOf<int64_t>(ORVO_VT_I8, {{1, 0}, {1, 0}}, {})), "ImageArray: unsupported element type 20");
    // The width is zero; only part of the message is compared.
    EXPECT_NE(errorOf(ArrayOf<int32_t>(ORVO_VT_I4, {{0, 0}, {5, 0}}, {})).find("not supported"), std::string::npos);
    EXPECT_EQ(errorOf(TOleVariant::FromInt32(1)), "ImageArray: driver did not return an array");
}

TEST_F(AscomCamera, ReadImageFillsTheFrameRecord)
{
    auto s = MinimalCamera(2, 1);
    // The sample 5000 exceeds this limit, so the frame's white level cannot stay at 4095 without
    // cutting it off.
    s->Set("MaxADU", TOleVariant::FromInt32(4095));
    s->Set("ImageArray", ArrayOf<int32_t>(ORVO_VT_I4, {{2, 0}, {1, 0}}, {100, 5000}));
    s->Handlers["StartExposure"] = [](uint16_t, const std::vector<TOleVariant>&) { return TOleVariant(); };
    Connect(s);
    // Must come before ReadImage, which copies the exposure time and start time noted here into
    // the frame.
    camera->StartExposure(1.5, true);
    TQVFrame f;
    camera->ReadImage(f);
    EXPECT_EQ(f.Exposure, 1.5);
    EXPECT_EQ(f.MaxValue, 65535); // a sample above the declared 4095 raised the white level
    EXPECT_EQ(f.DateObs, camera->ExposureStartUtc);
    EXPECT_EQ(f.SensorType, TSensorType::stMono);
}
