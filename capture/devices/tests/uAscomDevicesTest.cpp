// The ASCOM mount, filter wheel and focuser against scripted drivers.

#include "capture/devices/uAscomDevices.h"

#include "capture/devices/tests/AscomFakeDriver.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace capture;
using namespace capture::testing;

namespace
{

// Stands for driver methods without a result: the call succeeds and gives back an empty variant.
TOleVariant Nothing(uint16_t, const std::vector<TOleVariant>&)
{
    return {};
}

// Builds a string array variant as a driver would return it. The lower bound goes into the
// descriptor only; the elements are filled from data[0] whatever it is. Adopt then takes over the
// array together with its strings.
TOleVariant StringArray(const std::vector<std::string>& names, int32_t lowerBound = 0)
{
    OrvoSafeArray* a = platform::com::CreateSafeArray(ORVO_VT_BSTR, {{uint32_t(names.size()), lowerBound}});
    for (size_t i = 0; i < names.size(); ++i)
        static_cast<char**>(a->data)[i] = platform::com::AllocString(names[i]);
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_BSTR;
    raw.value.array = a;
    return TOleVariant::Adopt(raw);
}

// A mount that can slew and move its axes but has no pier side, altitude or pulse guiding, so the
// tests also see how absent members are handled. The script is shared: a test can change answers
// and read the log while the mount is connected.
std::shared_ptr<TFakeScript> Telescope()
{
    auto s = std::make_shared<TFakeScript>();
    s->Set("Connected", TOleVariant::FromBool(false));
    s->Set("RightAscension", TOleVariant::FromDouble(5.5));
    s->Set("Declination", TOleVariant::FromDouble(-20));
    s->Set("CanSlewAsync", TOleVariant::FromBool(true));
    s->Set("Tracking", TOleVariant::FromBool(true));
    s->Set("TrackingRate", TOleVariant::FromInt32(2));
    for (const char* m : {"AbortSlew", "MoveAxis", "SlewToCoordinatesAsync", "Park"})
        s->Handlers[m] = Nothing;
    // The axis argument is ignored, so both axes count as movable.
    s->Handlers["CanMoveAxis"] = [](uint16_t, const std::vector<TOleVariant>&) { return TOleVariant::FromBool(true); };
    return s;
}

class AscomDevices : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // All three names are removed whether or not the test registered them, so a test that ends
        // early leaves nothing behind for the next.
        for (const char* p : {"Test.Telescope", "Test.Wheel", "Test.Focuser"})
            platform::com::UnregisterInProcessClass(p);
    }
    // The order matters: the class must be registered before Connect creates the object by its
    // ProgID, and AttachThread comes before Connect because this fixture does not initialise COM
    // itself.
    template <class T> std::unique_ptr<T> Open(const std::string& progId, const std::shared_ptr<TFakeScript>& s)
    {
        RegisterFake(progId, s);
        auto device = std::make_unique<T>(progId);
        device->AttachThread();
        device->Connect();
        return device;
    }

    // The folder stays empty, so the ProgIDs can only be served by the in-process classes, and a
    // profile on the machine has no influence.
    orvo::testing::TTempDir tmp;
    orvo::testing::TScopedEnv config{"ORVO_CONFIG_DIR", tmp.Path().c_str()};
};

} // namespace

TEST_F(AscomDevices, TrackingRatesFromZeroAndOneBasedCollections)
{
    for (int64_t base : {0, 1})
    {
        auto s = Telescope();
        s->Set("TrackingRates",
               Collection({TOleVariant::FromInt32(0), TOleVariant::FromInt32(2), TOleVariant::FromInt32(1)}, base));
        auto mount = Open<TAscomMount>("Test.Telescope", s);
        EXPECT_EQ(mount->Rates.TrackingCodes, (std::vector<int32_t>{0, 2, 1})) << "base " << base;
        EXPECT_EQ(mount->Caps.TrackingRateNames, (std::vector<std::string>{"sidereal", "solar", "lunar"}));
        // The status gives a position in the list, not the driver's code: the script answers 2,
        // which stands at index 1 of {0, 2, 1}.
        EXPECT_EQ(mount->ReadStatus().TrackingRateIndex, 1);
        // The same mapping in the other direction: index 2 sends code 1, the lunar rate.
        mount->SetTrackingRate(2);
        EXPECT_TRUE(s->Logged("put TrackingRate=1"));
        // Without this, the entry from the accepted change above would make the LoggedPrefix check
        // fail.
        s->Log.clear();
        mount->SetTrackingRate(3); // beyond the list: nothing is sent
        mount->SetTrackingRate(-1);
        EXPECT_FALSE(s->LoggedPrefix("put TrackingRate"));
        // Balances the AttachThread in Open, so that the second round attaches and registers
        // afresh.
        mount->DetachThread();
        platform::com::UnregisterInProcessClass("Test.Telescope");
    }
}

TEST_F(AscomDevices, FailingAxisRatesGiveTheStandardRates)
{
    auto s = Telescope();
    // The return type is spelled out because the body only throws and has no value to deduce it
    // from.
    s->Handlers["AxisRates"] = [](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    { DriverError("no rates"); };
    auto mount = Open<TAscomMount>("Test.Telescope", s);
    EXPECT_TRUE(mount->Caps.CanMoveAxis);
    // Seven is the length of the standard list that BuildMountRates gives without ranges, from
    // 0.5× to 720×.
    EXPECT_EQ(mount->Caps.AxisRateNames.size(), 7u);
    // The script answers neither pier side nor altitude. That must end in a cleared capability,
    // psUnknown and NaN, not in an exception from ReadStatus.
    EXPECT_FALSE(mount->Caps.HasPierSide);
    EXPECT_EQ(mount->ReadStatus().PierSide, TPierSide::psUnknown);
    EXPECT_TRUE(std::isnan(mount->ReadStatus().Altitude));
}

TEST_F(AscomDevices, AbortSlewStopsBothAxesThenRaisesTheFirstFailure)
{
    auto s = Telescope();
    s->Handlers["AbortSlew"] = [](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    { DriverError("cannot abort"); };
    auto mount = Open<TAscomMount>("Test.Telescope", s);
    // Drops what Connect logged, so the MoveAxis entries checked below can only come from
    // AbortSlew.
    s->Log.clear();
    try
    {
        mount->AbortSlew();
        ADD_FAILURE() << "no error";
    }
    catch (const EDeviceError& e)
    {
        EXPECT_EQ(std::string(e.what()), "AbortSlew: cannot abort (0x80040401)");
    }
    // Rate 0 went to axis 0 and axis 1 although the driver had refused AbortSlew. The error has to
    // wait until both are sent, or a moving axis would run on.
    EXPECT_TRUE(s->Logged("call MoveAxis(0,0)"));
    EXPECT_TRUE(s->Logged("call MoveAxis(1,0)"));

    EXPECT_THROW(mount->PulseGuide(TMoveDir::mdNorth, 500), EDeviceError); // no pulse guiding
    mount->SlewTo(6.25, 10);
    EXPECT_TRUE(s->Logged("call SlewToCoordinatesAsync(6.25,10)"));
    mount->Park();
    EXPECT_TRUE(s->Logged("call Park()"));
    mount->Disconnect();
    EXPECT_FALSE(mount->Connected());
}

TEST_F(AscomDevices, FilterWheelNamesAndOffsets)
{
    auto s = std::make_shared<TFakeScript>();
    s->Set("Connected", TOleVariant::FromBool(false));
    // Two cases in one array: the lower bound is 1, and the blank second name is replaced by
    // "Filter 2", numbered from one.
    s->Set("Names", StringArray({"Red", "  ", "Blue"}, 1));
    // Only two offsets for three filters; the list is taken as it comes and not padded.
    OrvoSafeArray* offsets = platform::com::CreateSafeArray(ORVO_VT_I4, {{2, 0}});
    static_cast<int32_t*>(offsets->data)[0] = 15;
    static_cast<int32_t*>(offsets->data)[1] = -20;
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_I4;
    raw.value.array = offsets;
    s->Set("FocusOffsets", TOleVariant::Adopt(raw));
    // ASCOM wheels report -1 while they are turning, and GetPosition has to hand that on
    // unchanged.
    s->Set("Position", TOleVariant::FromInt32(-1));
    auto wheel = Open<TAscomFilterWheel>("Test.Wheel", s);
    EXPECT_EQ(wheel->Names, (std::vector<std::string>{"Red", "Filter 2", "Blue"}));
    EXPECT_EQ(wheel->FocusOffsets, (std::vector<int32_t>{15, -20}));
    // The script has no Name, so the ProgID takes its place.
    EXPECT_EQ(wheel->Info.Name, "Test.Wheel");
    EXPECT_EQ(wheel->GetPosition(), -1);
    wheel->SetPosition(2);
    EXPECT_TRUE(s->Logged("put Position=2"));
}

TEST_F(AscomDevices, FocuserThroughLinkAndTemperatureCompensation)
{
    auto s = std::make_shared<TFakeScript>();
    // A focuser without Connected, as in the first ASCOM focuser interface. Connecting must fall
    // back to Link, and Disconnect must later use the same member.
    s->Handlers["Connected"] = [](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    { throw TInvokeFailure{platform::com::DISP_E_MEMBERNOTFOUND}; };
    s->Set("Link", TOleVariant::FromBool(false));
    s->Set("Absolute", TOleVariant::FromBool(true));
    s->Set("MaxStep", TOleVariant::FromInt32(50000));
    s->Set("InterfaceVersion", TOleVariant::FromInt32(2));
    s->Set("TempCompAvailable", TOleVariant::FromBool(true));
    s->Set("TempComp", TOleVariant::FromBool(true));
    s->Set("Position", TOleVariant::FromInt32(1200));
    s->Set("IsMoving", TOleVariant::FromBool(true));
    s->Handlers["Temperature"] = [](uint16_t, const std::vector<TOleVariant>&) -> TOleVariant
    { DriverError("no sensor"); };
    s->Handlers["Move"] = Nothing;
    auto focuser = Open<TAscomFocuser>("Test.Focuser", s);
    EXPECT_TRUE(focuser->UsesLink);
    EXPECT_TRUE(s->Logged("put Link=True"));
    // The script has no MaxIncrement, so the limit comes from MaxStep. The absent StepSize becomes
    // NaN, and a Temperature that fails while connecting counts as no sensor.
    EXPECT_EQ(focuser->Caps.MaxIncrement, 50000);
    EXPECT_TRUE(std::isnan(focuser->Caps.StepSize));
    EXPECT_FALSE(focuser->Caps.HasTemperature);
    EXPECT_TRUE(focuser->Caps.CanHalt);

    // ASCOM focusers before interface version 3 refuse Move while temperature compensation is on.
    // It is therefore switched off first, and TempCompSuspended remembers that it has to come
    // back.
    focuser->MoveTo(1500);
    EXPECT_TRUE(s->Logged("put TempComp=False"));
    EXPECT_TRUE(s->Logged("call Move(1500)"));
    EXPECT_TRUE(focuser->TempCompSuspended);
    TFocuserStatus st = focuser->ReadStatus();
    EXPECT_TRUE(st.IsMoving);
    EXPECT_TRUE(std::isnan(st.Temperature));
    EXPECT_TRUE(focuser->TempCompSuspended); // still moving
    s->Set("IsMoving", TOleVariant::FromBool(false));
    // Reading the status is what restores compensation: the first reading without motion switches
    // it on and already reports it as on. A caller that stops polling after a move leaves it off.
    st = focuser->ReadStatus();
    EXPECT_FALSE(focuser->TempCompSuspended);
    EXPECT_TRUE(s->Logged("put TempComp=True"));
    EXPECT_TRUE(st.TempComp);
    EXPECT_EQ(st.Position, 1200);

    focuser->Disconnect();
    EXPECT_TRUE(s->Logged("put Link=False"));
}
