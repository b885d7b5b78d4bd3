#pragma once
// The thin layer through which the camera program reaches ASCOM drivers: every property and
// method late-bound by name through the driver's dispatch interface, every failure turned into
// one exception with a readable message, array and collection results as string lists, and the
// installed drivers of a device type from the profile.
//
// On Linux the drivers are shared libraries registered in "AscomProfile.ini" in the
// configuration folder (see platform/com). A thread initialises COM (CoInitializeEx) before it
// creates or uses a driver, and uses it only in that thread.

#include "platform/classlib/Exception.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/OleVariant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

using platform::com::TOleVariant;

class EAscomError : public platform::Exception
{
public:
    EAscomError(std::string message, int32_t code) : Exception(std::move(message)), ErrorCode(code) {}
    int32_t ErrorCode;
};

// The ASCOM error number for a member that is not implemented.
inline constexpr int32_t kAscomNotImplemented = int32_t(0x80040400u);

struct TAscomDriver
{
    std::string ProgID;
    std::string Name;
};
using TAscomDriverArray = std::vector<TAscomDriver>;

// Invoke kinds.
inline constexpr uint16_t kAscomMethod = 1;
inline constexpr uint16_t kAscomGet = 2;
inline constexpr uint16_t kAscomMethodOrGet = 3;
inline constexpr uint16_t kAscomPut = 4;

// The profile file that lists the drivers and their libraries.
std::string AscomRegistryFile();

OrvoDispatch* AscomDispatch(const TOleVariant& driver);
// The single call path. `args` are in their natural order (first argument first); they are
// handed to the driver last-first.
void AscomInvoke(TOleVariant& result, const TOleVariant& driver, const std::string& name, uint16_t kind,
                 const std::vector<TOleVariant>& args, bool propertyPut);
void AscomGet(TOleVariant& result, const TOleVariant& driver, const std::string& name);
void AscomPut(const TOleVariant& driver, const std::string& name, const TOleVariant& value);
void AscomCall(TOleVariant& result, const TOleVariant& driver, const std::string& name,
               const std::vector<TOleVariant>& args);
// False for the errors that mean the driver is gone (disconnected, server unavailable, object
// not connected): those must reach the user.
bool IsAscomDriverError(const EAscomError& e);
// An array's elements from its lower bound, or a collection's Item(0 .. Count - 1), as texts;
// any other value gives an empty list.
void AscomToStrings(std::vector<std::string>& list, const TOleVariant& value);
// The installed drivers of a device type ("Camera", "Telescope", "FilterWheel", "Focuser").
void AscomListDrivers(TAscomDriverArray& drivers, const std::string& deviceType);
bool AscomPlatformAvailable();
// Runs the chooser; the chosen ProgID, empty when the user cancelled.
void AscomChoose(std::string& progId, const std::string& deviceType, const std::string& current);
// Creates the driver object of a ProgID. False with the failure's text ("Driver %s is not
// registered in %s" for a ProgID without a class, else "Cannot create driver %s: %s") and an
// empty variant; the camera and the accessories raise the text as their own error.
bool AscomTryCreateDriver(TOleVariant& driver, const std::string& progId, std::string& error);
// "CoInitializeEx failed (0x%.8x)" for a failed initialisation, else empty.
std::string AscomComInit(bool& initialized);

// What every ASCOM camera and accessory holds: its ProgID, the driver object, whether it is
// connected, and whether it initialised COM in its thread. `Base` is the camera or accessory
// interface, `Error` the exception its thread attachment raises.
template <class Base, class Error> class TAscomDevice : public Base
{
public:
    explicit TAscomDevice(std::string progId) : ProgID(std::move(progId)) {}
    ~TAscomDevice() override { ReleaseDriver(); }

    std::string ProgID;
    TOleVariant Driver;
    bool IsConnected = false;
    bool ComInitialized = false;

    void AttachThread() override
    {
        const std::string error = AscomComInit(ComInitialized);
        if (!error.empty())
            throw Error(error);
    }
    void DetachThread() override { ReleaseDriver(); }
    bool NeedsComThread() override { return true; }
    std::string Description() override { return "ASCOM " + ProgID; }
    bool Connected() override { return IsConnected; }

private:
    // The driver goes before the thread leaves its apartment.
    void ReleaseDriver()
    {
        Driver.Clear();
        if (ComInitialized)
            platform::com::CoUninitialize();
        ComInitialized = false;
    }
};

// Creates the driver and calls its own SetupDialog.
void AscomSetupDialog(const std::string& progId);

// "0x" and eight upper-case hex digits, as the messages print codes.
std::string AscomHex(int32_t code);

} // namespace capture
