#pragma once
// A dispatch object written in C++: reference counting and name lookup done once here, so that
// in-process objects (the chooser dialog) and drivers implement one call routine.

#include "platform/com/ComRuntime.h"

#include <atomic>
#include <string>
#include <vector>

namespace platform::com
{

// A driver's own error, raised from Call: reaches the caller through the exception record.
class EDispatchError : public Exception
{
public:
    EDispatchError(std::string description, HRESULT code) : Exception(std::move(description)), Code(code) {}
    HRESULT Code;
};

class TDispatchObject
{
public:
    // The names the object answers to (matched exactly); a member's id is its index.
    explicit TDispatchObject(std::vector<std::string> members);
    virtual ~TDispatchObject() = default;
    TDispatchObject(const TDispatchObject&) = delete;
    TDispatchObject& operator=(const TDispatchObject&) = delete;

    // The interface pointer. The object is created with one reference, which the first caller
    // of Dispatch() takes over; it deletes itself when the last reference goes.
    OrvoDispatch* Dispatch() { return &face_.base; }

protected:
    // One call, arguments in their natural order (first first). Returns S_OK, or a failure such
    // as DISP_E_MEMBERNOTFOUND; raises EDispatchError for an error of the object's own.
    virtual HRESULT Call(int32_t member, uint16_t kind, const std::vector<TOleVariant>& args, TOleVariant& result) = 0;
    const std::string& MemberName(int32_t member) const { return members_.at(size_t(member)); }

private:
    struct TFace
    {
        OrvoDispatch base;
        TDispatchObject* self;
    };
    static uint32_t AddRef(OrvoDispatch* d);
    static uint32_t Release(OrvoDispatch* d);
    static int32_t GetIDsOfNames(OrvoDispatch* d, const char* const* names, uint32_t count, uint32_t lcid,
                                 int32_t* ids);
    static int32_t Invoke(OrvoDispatch* d, int32_t id, uint32_t lcid, uint16_t flags, OrvoDispParams* params,
                          OrvoVariant* result, OrvoExcepInfo* info, uint32_t* argErr);
    static TDispatchObject* Self(OrvoDispatch* d) { return reinterpret_cast<TFace*>(d)->self; }
    static const OrvoDispatchVtbl kVtbl;

    std::vector<std::string> members_;
    std::atomic<uint32_t> refs_{1};
    TFace face_;
};

// The drivers of a device type listed in a registry file: the keys of "[<type> Drivers]" in file
// order, each with its description (the ProgID when empty), a ProgID listed twice (ASCII
// case-blind) once. No file: an empty list.
struct TRegisteredDriver
{
    std::string ProgID;
    std::string Name;
};
std::vector<TRegisteredDriver> ListRegisteredDrivers(const std::string& registryFile, const std::string& deviceType);

} // namespace platform::com
