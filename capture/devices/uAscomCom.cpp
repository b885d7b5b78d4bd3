/*
 * Resolves a member name to a dispatch id and invokes it on a driver object. Property reads, puts
 * and method calls all go through AscomInvoke, whose failures surface as an EAscomError with a
 * numeric code that callers can branch on, for instance to tell an unimplemented member from a
 * lost connection. Built on it are helpers that run the chooser and the setup dialog and turn
 * array or collection results into text. Nothing is remembered between calls: each one works only
 * on the variants handed in.
 */
#include "capture/devices/uAscomCom.h"

#include "capture/core/uTxtDrivers.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/com/DispatchObject.h"

#include <cstdlib>

namespace capture
{

using namespace platform::com;

namespace
{

// Both places in AscomInvoke that detect an absent member end here, so callers test one code
// whatever the runtime reported. TAscomFocuser::Connect relies on that for its fallback to Link.
[[noreturn]] void RaiseMissingMember(const std::string& name, const std::string& how)
{
    throw EAscomError(name + how, kAscomNotImplemented);
}

// The description a driver gave, or the system's text for the code.
std::string DescriptionOf(const OrvoExcepInfo& info, int32_t code)
{
    // Trimming comes before the emptiness test, so a description made only of blanks also falls
    // back to the system text.
    const std::string own = info.description ? platform::Trim(info.description) : std::string();
    return own.empty() ? platform::Trim(SystemMessage(code)) : own;
}

// Nulling the pointers makes a second call on the same record harmless. Any text still needed must
// be copied out first.
void FreeExcepInfo(OrvoExcepInfo& info)
{
    std::free(info.description);
    std::free(info.source);
    info.description = info.source = nullptr;
}

} // namespace

std::string AscomHex(int32_t code)
{
    return platform::Format("0x%.8x", {uint32_t(code)});
}

std::string AscomRegistryFile()
{
    return framework::ConfigDir() + "AscomProfile.ini";
}

// The pointer is borrowed: AscomInvoke never releases it, so the variant must keep the object
// alive for as long as the pointer is used.
OrvoDispatch* AscomDispatch(const TOleVariant& driver)
{
    if (!driver.IsDispatch())
        throw EAscomError(utxtdrivers::rsascomobjectisnotcreated.Text, E_POINTER);
    return driver.Dispatch();
}

// `result` must be a different variant from `driver` and from every argument, because it is
// cleared after their raw contents were taken and before the call is made.
void AscomInvoke(TOleVariant& result, const TOleVariant& driver, const std::string& name, uint16_t kind,
                 const std::vector<TOleVariant>& args, bool propertyPut)
{
    OrvoDispatch* dispatch = AscomDispatch(driver);
    const char* names[1] = {name.c_str()};
    int32_t dispId = 0;
    HRESULT hr = dispatch->vtbl->GetIDsOfNames(dispatch, names, 1, LOCALE_USER_DEFAULT, &dispId);
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
        RaiseMissingMember(name, utxtdrivers::rsthedriverdoesnothavethismember.Text);
    if (hr < 0)
        throw EAscomError(name + ": " + AscomHex(hr), hr);

    // The dispatch interface takes its arguments last-first.
    std::vector<OrvoVariant> raw(args.size());
    // With two arguments, args[0] lands in raw[1] and args[1] in raw[0].
    for (size_t i = 0; i < args.size(); ++i)
        raw[args.size() - 1 - i] = args[i].Raw();
    // COM expects the new value of a property put to be a named argument with this reserved id;
    // reads and method calls pass no named arguments.
    int32_t putId = ORVO_DISPID_PROPERTYPUT;
    OrvoDispParams params{raw.empty() ? nullptr : raw.data(), propertyPut ? &putId : nullptr, uint32_t(raw.size()),
                          propertyPut ? 1u : 0u};
    OrvoExcepInfo info{};
    uint32_t argErr = 0;
    result.Clear();
    hr = dispatch->vtbl->Invoke(dispatch, dispId, LOCALE_USER_DEFAULT, kind, &params, &result.Raw(), &info, &argErr);
    if (hr == DISP_E_EXCEPTION)
    {
        // A driver may postpone filling in the record, so this callback has to run before the code
        // or the description is read.
        if (info.deferredFillIn)
            info.deferredFillIn(&info);
        // A driver reports its error in either scode or wCode. With scode 0 and wCode 1025, the
        // exception carries 1025 and the message shows it as hex 401.
        const int32_t code = info.scode != 0 ? info.scode : int32_t(info.wCode);
        const std::string description = DescriptionOf(info, code);
        FreeExcepInfo(info);
        result.Clear();
        throw EAscomError(name + ": " + description + " (" + AscomHex(code) + ")", code);
    }
    // The record started zeroed, so this does nothing unless the driver filled in strings without
    // reporting an exception.
    FreeExcepInfo(info);
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME)
    {
        result.Clear();
        RaiseMissingMember(name, utxtdrivers::rsnotimplemented.Text);
    }
    if (hr < 0)
    {
        result.Clear();
        throw EAscomError(name + ": " + platform::Trim(SystemMessage(hr)) + " (" + AscomHex(hr) + ")", hr);
    }
}

void AscomGet(TOleVariant& result, const TOleVariant& driver, const std::string& name)
{
    AscomInvoke(result, driver, name, kAscomGet, {}, false);
}

void AscomPut(const TOleVariant& driver, const std::string& name, const TOleVariant& value)
{
    TOleVariant ignored;
    AscomInvoke(ignored, driver, name, kAscomPut, {value}, true);
}

void AscomCall(TOleVariant& result, const TOleVariant& driver, const std::string& name,
               const std::vector<TOleVariant>& args)
{
    // A late-bound caller cannot tell whether a driver exposes a member with arguments as a method
    // or as a parameterised property, so both flags are offered.
    AscomInvoke(result, driver, name, kAscomMethodOrGet, args, false);
}

bool IsAscomDriverError(const EAscomError& e)
{
    // Every other code counts as the driver's own answer, kAscomNotImplemented included.
    return e.ErrorCode != RPC_E_DISCONNECTED && e.ErrorCode != RPC_S_SERVER_UNAVAILABLE &&
           e.ErrorCode != CO_E_OBJNOTCONNECTED;
}

void AscomToStrings(std::vector<std::string>& list, const TOleVariant& value)
{
    list.clear();
    if (const OrvoSafeArray* a = value.Array())
    {
        if (a->dims < 1)
            return;
        const int32_t low = ArrayLowBound(*a, 1);
        const int32_t high = ArrayHighBound(*a, 1);
        // Further dimensions are read at their lower bounds.
        std::vector<int32_t> at(a->dims);
        for (int32_t d = 1; d < a->dims; ++d)
            at[size_t(d)] = ArrayLowBound(*a, d + 1);
        // The 64-bit counter lets the loop end even when the upper bound is the largest 32-bit
        // value. An empty array has its upper bound below its lower one and adds nothing.
        for (int64_t i = low; i <= high; ++i)
        {
            at[0] = int32_t(i);
            list.push_back(ArrayElement(*a, at).ToString());
        }
        return;
    }
    if (!value.IsDispatch())
        return;
    TOleVariant count;
    AscomGet(count, value, "Count");
    const int32_t n = count.ToInt32();
    // Indices always start at 0 here, unlike AscomCollectionItems, which probes for the base. A
    // count of zero or less leaves the list empty.
    for (int32_t i = 0; i < n; ++i)
    {
        TOleVariant item;
        AscomCall(item, value, "Item", {TOleVariant::FromInt32(i)});
        list.push_back(item.ToString());
    }
}

void AscomListDrivers(TAscomDriverArray& drivers, const std::string& deviceType)
{
    drivers.clear();
    for (const auto& d : ListRegisteredDrivers(AscomRegistryFile(), deviceType))
        drivers.push_back({d.ProgID, d.Name});
}

bool AscomPlatformAvailable()
{
    return ProgIdRegistered(AscomRegistryFile(), "ASCOM.Utilities.Chooser");
}

void AscomChoose(std::string& progId, const std::string& deviceType, const std::string& current)
{
    const TOleVariant chooser = CreateOleObject(AscomRegistryFile(), "ASCOM.Utilities.Chooser");
    AscomPut(chooser, "DeviceType", TOleVariant::FromString(deviceType));
    TOleVariant chosen;
    AscomCall(chosen, chooser, "Choose", {TOleVariant::FromString(current)});
    progId = chosen.ToString();
}

bool AscomTryCreateDriver(TOleVariant& driver, const std::string& progId, std::string& error)
{
    driver.Clear();
    try
    {
        driver = CreateOleObject(AscomRegistryFile(), progId);
        return true;
    }
    catch (const EOleSysError& e)
    {
        // Only an unregistered class gets the text naming the profile file; other failures carry
        // the underlying message. `error` is left untouched on success.
        error = e.ErrorCode == REGDB_E_CLASSNOTREG
                    ? platform::Format(utxtdrivers::rsdriverisnotregistered.Text, {progId, AscomRegistryFile()})
                    : platform::Format(utxtdrivers::rscannotcreatedriver.Text, {progId, e.Message()});
    }
    catch (const std::exception& e)
    {
        error = platform::Format(utxtdrivers::rscannotcreatedriver.Text, {progId, e.what()});
    }
    driver.Clear();
    return false;
}

std::string AscomComInit(bool& initialized)
{
    const HRESULT hr = CoInitializeEx();
    // Any non-negative result counts, including S_FALSE for a thread that was already initialised,
    // since COM wants that balanced by CoUninitialize too.
    initialized = hr >= 0;
    return initialized ? std::string() : platform::Format(utxtdrivers::rscoinitializeexfailed.Text, {uint32_t(hr)});
}

void AscomSetupDialog(const std::string& progId)
{
    // The object is a temporary one that is never connected, and it is released when the function
    // returns.
    const TOleVariant driver = CreateOleObject(AscomRegistryFile(), progId);
    TOleVariant ignored;
    AscomCall(ignored, driver, "SetupDialog", {});
}

} // namespace capture
