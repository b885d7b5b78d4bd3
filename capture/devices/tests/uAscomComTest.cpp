// The ASCOM layer against a driver library written for the tests, registered through a profile
// file in a scratch configuration folder.

#include "capture/devices/uAscomCom.h"

#include "platform/com/DispatchObject.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace capture;
using namespace platform::com;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;

namespace
{

class AscomCom : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The entries cover the awkward cases: Other.Camera has no description, test.camera
        // repeats the first ProgID in another letter case, and Missing.Camera has no line under
        // [Classes]. DriverListAndCreation expects three drivers from these four lines.
        orvo::testing::WriteTextFile(tmp / "AscomProfile.ini", "[Camera Drivers]\r\n"
                                                               "Test.Camera=Test camera driver\r\n"
                                                               "Other.Camera=\r\n"
                                                               "test.camera=again\r\n"
                                                               "Missing.Camera=Not installed\r\n"
                                                               "[Classes]\r\n"
                                                               "Test.Camera=" ORVO_TEST_DRIVER "\r\n"
                                                               "Other.Camera=" ORVO_TEST_DRIVER "\r\n");
        // Success codes are zero or positive, so S_FALSE from a thread that is already initialised
        // passes too. On failure the ASSERT leaves SetUp before a driver is created.
        ASSERT_GE(CoInitializeEx(), 0);
        driver = CreateOleObject(AscomRegistryFile(), "Test.Camera");
    }
    void TearDown() override
    {
        // The object has to go before COM is shut down on this thread. Left to the destructor of
        // the member, the release would come after CoUninitialize.
        driver.Clear();
        CoUninitialize();
    }

    // Runs the call and turns an EAscomError into its text and code. code is written only on such
    // an error, so callers start it at 0; other exception types pass through and fail the test.
    std::string ErrorOf(const std::function<void()>& call, int32_t& code)
    {
        try
        {
            call();
        }
        catch (const EAscomError& e)
        {
            code = e.ErrorCode;
            return e.what();
        }
        return "(no error)";
    }

    TTempDir tmp;
    // Declared after tmp because members are initialised in declaration order and the path must
    // exist first. Destruction runs the other way, so the variable is restored before tmp goes.
    TScopedEnv config{"ORVO_CONFIG_DIR", tmp.Path().c_str()};
    TOleVariant driver;
};

} // namespace

TEST_F(AscomCom, CallsAndTheirFailures)
{
    TOleVariant r;
    AscomGet(r, driver, "Name");
    EXPECT_EQ(r.ToString(), "Test camera");

    AscomPut(driver, "Exposure", TOleVariant::FromDouble(2.5));
    AscomGet(r, driver, "Exposure");
    EXPECT_EQ(r.ToDouble(), 2.5);

    // Two arguments arrive last-first: Light (Boolean) at index 0, Duration (double) at 1.
    AscomCall(r, driver, "StartExposure", {TOleVariant::FromDouble(5), TOleVariant::FromBool(true)});
    // Each part is the variant type and the value: 11 is a Boolean and 5 a double, so neither
    // argument was converted on its way.
    AscomGet(r, driver, "LastArgs");
    EXPECT_EQ(r.ToString(), "11:True|5:5.000000");

    struct Case
    {
        const char* member;
        const char* text;
        // Unsigned, so that values such as 0x80040400u fit the braces without a narrowing error;
        // the signed ErrorCode is cast before it is compared.
        uint32_t code;
    };
    // Every text starts with the member's name. The not-implemented code gets no number behind it,
    // even when the member is absent altogether; the other codes follow as eight hex digits, so
    // 0x401 shows as 0x00000401.
    const Case cases[] = {
        {"Nothing", "Nothing: the driver does not have this member", 0x80040400u},
        {"Ghost", "Ghost: not implemented", 0x80040400u},
        {"FailEmpty", "FailEmpty: unknown error (0x80040402)", 0x80040402u},
        {"FailBlanks", "FailBlanks: bad value (0x00000401)", 0x401u},
        {"FailHard", "FailHard: The object invoked has disconnected from its clients. (0x80010108)", 0x80010108u},
    };
    for (const Case& c : cases)
    {
        int32_t code = 0;
        EXPECT_EQ(ErrorOf([&] { AscomGet(r, driver, c.member); }, code), c.text);
        EXPECT_EQ(uint32_t(code), c.code) << c.member;
    }

    int32_t code = 0;
    // An empty variant has no object to ask, so the text starts with ASCOM instead of the member
    // name, and the code is E_POINTER.
    EXPECT_EQ(ErrorOf([&] { AscomGet(r, TOleVariant(), "Name"); }, code), "ASCOM: object is not created");
    EXPECT_EQ(uint32_t(code), 0x80004003u);
}

TEST_F(AscomCom, DriverErrorsAndHexTexts)
{
    // These three codes say that the connection to the object is gone, not that a driver answered
    // with an error. Not implemented is an answer, so it does count as a driver error.
    for (uint32_t lost : {0x80010108u, 0x800706BAu, 0x800401FDu})
        EXPECT_FALSE(IsAscomDriverError(EAscomError("x", int32_t(lost))));
    EXPECT_TRUE(IsAscomDriverError(EAscomError("x", kAscomNotImplemented)));
    // A negative code prints as its unsigned bit pattern, and a small one is padded to eight
    // digits.
    EXPECT_EQ(AscomHex(int32_t(0x800706BAu)), "0x800706BA");
    EXPECT_EQ(AscomHex(0x1F), "0x0000001F");
}

TEST_F(AscomCom, ResultsAsStringLists)
{
    TOleVariant r;
    std::vector<std::string> list;
    AscomGet(r, driver, "Gains"); // lower bound 1
    AscomToStrings(list, r);
    EXPECT_EQ(list, (std::vector<std::string>{"Low", "High"}));
    AscomGet(r, driver, "Rates"); // a collection: Item(0 .. Count - 1)
    AscomToStrings(list, r);
    EXPECT_EQ(list, (std::vector<std::string>{"rate 0", "rate 1", "rate 2"}));
    // A plain value is neither an array nor a collection. The list still holds the three rates
    // from the call before, so it is empty here only if AscomToStrings clears it.
    AscomGet(r, driver, "Scalar");
    AscomToStrings(list, r);
    EXPECT_TRUE(list.empty());

    // A 2-D array lists its first dimension; an array without data is a variant error.
    OrvoSafeArray* grid = CreateSafeArray(ORVO_VT_I4, {{3, 0}, {2, 0}});
    // Safe arrays keep the first dimension running fastest. With 3 by 2 elements, data[0] to
    // data[2] hold 0, 10 and 20 for the first index at the lowest second index, and 30 to 50
    // belong to the next one.
    for (int i = 0; i < 6; ++i)
        static_cast<int32_t*>(grid->data)[i] = i * 10;
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_I4;
    raw.value.array = grid;
    // The test does not free grid, because Adopt passes the array on to the variant. raw is filled
    // in again before its second use.
    AscomToStrings(list, TOleVariant::Adopt(raw));
    EXPECT_EQ(list, (std::vector<std::string>{"0", "10", "20"}));
    OrvoSafeArray* empty = CreateSafeArray(ORVO_VT_I4, {{4, 0}});
    // The descriptor goes on claiming four elements while the pointer is null, so code that trusts
    // the bounds alone would read through null. The block is freed first because overwriting the
    // pointer would leak it.
    std::free(empty->data);
    empty->data = nullptr;
    raw.vt = ORVO_VT_ARRAY | ORVO_VT_I4;
    raw.value.array = empty;
    const TOleVariant noData = TOleVariant::Adopt(raw);
    EXPECT_THROW(AscomToStrings(list, noData), EVariantError);
}

TEST_F(AscomCom, DriverListAndCreation)
{
    TAscomDriverArray drivers;
    AscomListDrivers(drivers, "Camera");
    ASSERT_EQ(drivers.size(), 3u);
    EXPECT_EQ(drivers[0].ProgID, "Test.Camera");
    EXPECT_EQ(drivers[0].Name, "Test camera driver");
    EXPECT_EQ(drivers[1].ProgID, "Other.Camera");
    EXPECT_EQ(drivers[1].Name, "Other.Camera"); // no description: the ProgID names it
    EXPECT_EQ(drivers[2].ProgID, "Missing.Camera");
    // A device type without a section of its own gives no error, and the three cameras from the
    // call before are cleared.
    AscomListDrivers(drivers, "Focuser");
    EXPECT_TRUE(drivers.empty());

    OrvoDispatch* object = nullptr;
    EXPECT_EQ(CreateObject(AscomRegistryFile(), "Missing.Camera", &object), REGDB_E_CLASSNOTREG);
    // Listed with a library that does not serve it.
    EXPECT_EQ(CreateObject(AscomRegistryFile(), "Other.Camera", &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // A thread that has not initialised cannot create objects.
    HRESULT other = 0;
    // Initialisation counts for one thread only, so SetUp does not cover this one. Joining at once
    // makes the write to other complete before it is read.
    std::thread([&] { other = CreateObject(AscomRegistryFile(), "Test.Camera", &object); }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    // S_FALSE confirms that SetUp's initialisation still stands. The call counts all the same and
    // needs its own CoUninitialize, or the one in TearDown would not balance.
    EXPECT_EQ(CoInitializeEx(), S_FALSE);
    CoUninitialize();

    // A library path relative to the profile's folder is taken from there, never searched for: a
    // bare name that the system loader would find elsewhere does not load.
    std::filesystem::create_directories(tmp / "drivers");
    std::filesystem::copy_file(ORVO_TEST_DRIVER, tmp / "drivers/test_driver.so");
    // The new profile replaces the one from SetUp in the middle of the test, and the creations
    // below must already see it.
    orvo::testing::WriteTextFile(tmp / "AscomProfile.ini", "[Classes]\r\n"
                                                           "Test.Camera=drivers/test_driver.so\r\n"
                                                           "Bare.Camera=libm.so.6\r\n");
    // An ASSERT, since the next line dereferences object. The reference received belongs to the
    // test, which gives it back there.
    ASSERT_EQ(CreateObject(AscomRegistryFile(), "Test.Camera", &object), S_OK);
    object->vtbl->Release(object);
    EXPECT_EQ(CreateObject(AscomRegistryFile(), "Bare.Camera", &object), REGDB_E_CLASSNOTREG);

    AscomSetupDialog("Test.Camera"); // a driver of its own, created and released
    try
    {
        // Caught by hand because ErrorOf handles EAscomError, while a failed creation is expected
        // as EOleSysError with the HRESULT in it.
        AscomSetupDialog("Missing.Camera");
        ADD_FAILURE() << "no error";
    }
    catch (const EOleSysError& e)
    {
        EXPECT_EQ(e.ErrorCode, REGDB_E_CLASSNOTREG);
    }
}

TEST_F(AscomCom, ChooserThroughAnInProcessClass)
{
    // The answer follows the chooser's registration: false here, true while the in-process class
    // stands, and false again once it is removed.
    EXPECT_FALSE(AscomPlatformAvailable());
    // A stand-in chooser: the test driver's object answers Choose through "Name".
    RegisterInProcessClass("ASCOM.Utilities.Chooser",
                           [this](OrvoDispatch** out)
                           {
                               *out = driver.Dispatch();
                               (*out)->vtbl->AddRef(*out);
                               // The AddRef gives the caller a reference of its own. Without it,
                               // the caller's release would use up the one that the fixture's
                               // driver holds.
                               return S_OK;
                           });
    EXPECT_TRUE(AscomPlatformAvailable());
    std::string chosen;
    int32_t code = 0;
    // The error is the proof that the registered object was reached: DeviceType is a member that
    // AscomChoose uses and the test driver lacks.
    EXPECT_EQ(ErrorOf([&] { AscomChoose(chosen, "Camera", "Test.Camera"); }, code),
              "DeviceType: the driver does not have this member");
    // The factory captures this fixture, so its registration must not outlive the test.
    UnregisterInProcessClass("ASCOM.Utilities.Chooser");
    EXPECT_FALSE(AscomPlatformAvailable());
}

namespace
{

// An in-process object written on the shared dispatch base: errors raised in Call reach the
// caller with their code and description, the arguments in natural order.
class TEcho : public platform::com::TDispatchObject
{
public:
    // The position in this list is the member number that Call receives: Echo is 0 and Fail is 1.
    TEcho() : TDispatchObject({"Echo", "Fail"}) {}

protected:
    HRESULT Call(int32_t member, uint16_t, const std::vector<TOleVariant>& args, TOleVariant& result) override
    {
        // The blanks around the text are there to be trimmed: the caller is expected to see "Fail:
        // boom (0x80040405)".
        if (member == 1)
            throw platform::com::EDispatchError(" boom ", HRESULT(0x80040405u));
        std::string joined;
        for (const auto& a : args)
            joined += a.ToString() + ";";
        result = TOleVariant::FromString(joined);
        return S_OK;
    }
};

} // namespace

TEST_F(AscomCom, ObjectsOnTheDispatchBase)
{
    RegisterInProcessClass("Test.Echo",
                           [](OrvoDispatch** out)
                           {
                               *out = (new TEcho)->Dispatch();
                               return S_OK;
                           });
    // A local, so the object is released at the end of the body, before TearDown shuts COM down.
    const TOleVariant echo = CreateOleObject(AscomRegistryFile(), "Test.Echo");
    TOleVariant r;
    AscomCall(r, echo, "Echo", {TOleVariant::FromInt32(1), TOleVariant::FromString("two")});
    EXPECT_EQ(r.ToString(), "1;two;");
    int32_t code = 0;
    EXPECT_EQ(ErrorOf([&] { AscomGet(r, echo, "Fail"); }, code), "Fail: boom (0x80040405)");
    EXPECT_EQ(uint32_t(code), 0x80040405u);
    UnregisterInProcessClass("Test.Echo");
}
