/*
 * Presents C++ objects to callers of the C dispatch interface, and lists the drivers named in a
 * registry file. The entry points in kVtbl are static functions that get the C++ object back from
 * the interface pointer through face_. A caller turns names into ids with GetIDsOfNames and passes
 * an id to Invoke, which unpacks the arguments and runs the subclass's Call. Exceptions raised by
 * Call become DISP_E_EXCEPTION plus a filled record.
 */
#include "platform/com/DispatchObject.h"

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <cstring>

namespace platform::com
{

const OrvoDispatchVtbl TDispatchObject::kVtbl = {&TDispatchObject::AddRef, &TDispatchObject::Release,
                                                 &TDispatchObject::GetIDsOfNames, &TDispatchObject::Invoke};

TDispatchObject::TDispatchObject(std::vector<std::string> members) : members_(std::move(members))
{
    face_.base.vtbl = &kVtbl;
    face_.self = this;
}

uint32_t TDispatchObject::AddRef(OrvoDispatch* d)
{
    return ++Self(d)->refs_;
}

uint32_t TDispatchObject::Release(OrvoDispatch* d)
{
    TDispatchObject* self = Self(d);
    // The new count is kept in a local because the object, refs_ included, is gone after the
    // delete.
    const uint32_t left = --self->refs_;
    if (left == 0)
        delete self;
    return left;
}

int32_t TDispatchObject::GetIDsOfNames(OrvoDispatch* d, const char* const* names, uint32_t count, uint32_t,
                                       int32_t* ids)
{
    const auto& members = Self(d)->members_;
    for (uint32_t n = 0; n < count; ++n)
    {
        // A null name is looked up as an empty one. The first unknown name ends the call, with the
        // ids before it already written.
        const char* name = names[n] ? names[n] : "";
        size_t i = 0;
        while (i < members.size() && members[i] != name)
            ++i;
        if (i == members.size())
            return DISP_E_UNKNOWNNAME;
        ids[n] = int32_t(i);
    }
    return S_OK;
}

int32_t TDispatchObject::Invoke(OrvoDispatch* d, int32_t id, uint32_t, uint16_t flags, OrvoDispParams* params,
                                OrvoVariant* result, OrvoExcepInfo* info, uint32_t*)
{
    TDispatchObject* self = Self(d);
    if (id < 0 || size_t(id) >= self->members_.size())
        return DISP_E_MEMBERNOTFOUND;
    // Arguments arrive last-first and stay the caller's: copy them into natural order.
    std::vector<TOleVariant> args;
    const uint32_t count = params ? params->argCount : 0;
    // Testing before decrementing lets an unsigned index reach 0: three arguments are visited as
    // 2, 1, 0.
    for (uint32_t i = count; i-- > 0;)
        args.push_back(TOleVariant::Copy(params->args[i]));
    TOleVariant out;
    try
    {
        const HRESULT hr = self->Call(id, flags, args, out);
        // A failure code returned by Call leaves both result and info untouched.
        if (hr < 0)
            return hr;
    }
    catch (const EDispatchError& e)
    {
        if (info)
        {
            info->scode = e.Code;
            info->description = AllocString(e.Message());
        }
        return DISP_E_EXCEPTION;
    }
    catch (const std::exception& e)
    {
        if (info)
        {
            info->scode = E_FAIL;
            info->description = AllocString(e.what());
        }
        return DISP_E_EXCEPTION;
    }
    if (result)
    {
        *result = out.Raw();
        // Without this reset, the destructor of out would free the string or array the caller has
        // just received.
        out.Raw() = OrvoVariant{}; // handed over to the caller
    }
    return S_OK;
}

std::vector<TRegisteredDriver> ListRegisteredDrivers(const std::string& registryFile, const std::string& deviceType)
{
    std::vector<TRegisteredDriver> drivers;
    if (registryFile.empty() || !platform::FileExists(registryFile))
        return drivers;
    const platform::TMemIniFile ini(registryFile);
    const std::string section = deviceType + " Drivers";
    for (const std::string& progId : ini.ReadSection(section))
    {
        bool seen = progId.empty();
        // The first spelling of a ProgID wins, so its description is the one kept.
        for (const auto& d : drivers)
            seen = seen || platform::SameText(d.ProgID, progId);
        if (seen)
            continue;
        const std::string description = ini.ReadString(section, progId, "");
        drivers.push_back({progId, description.empty() ? progId : description});
    }
    return drivers;
}

} // namespace platform::com
