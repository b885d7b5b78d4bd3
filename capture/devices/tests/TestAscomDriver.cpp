// A driver library for the tests of the ASCOM layer: one scriptable device object ("Test.Camera")
// and a collection object it hands out. Members:
//   Name (get)            "Test camera"
//   Gains (get)           a string array with lower bound 1: "Low", "High"
//   Rates (get)           a collection object: Count 3, Item(i) = "rate i"
//   Scalar (get)          42
//   StartExposure (call)  records its arguments as received ("5|True"), readable as LastArgs
//   Exposure (put / get)  a double
//   Ghost                 resolved, but Invoke reports it as missing
//   FailEmpty             raises with an empty description, code 0x80040402
//   FailBlanks            raises "  bad value \r\n", wCode only (scode 0), through a deferred fill-in
//   FailHard              returns RPC_E_DISCONNECTED
//   SetupDialog (call)    counts its calls, readable as SetupCalls

#include "platform/com/OleVariant.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::com;

namespace
{

constexpr int32_t kUnknownName = int32_t(0x80020006u);
constexpr int32_t kMemberNotFound = int32_t(0x80020003u);
constexpr int32_t kException = int32_t(0x80020009u);
constexpr int32_t kDisconnected = int32_t(0x80010108u);
constexpr int32_t kBadParamCount = int32_t(0x8002000Eu);

struct TObject
{
    OrvoDispatch base;
    std::atomic<uint32_t> refs{1};
    bool collection = false;
    std::string lastArgs;
    double exposure = 0;
    int setupCalls = 0;
};

const std::vector<std::string> kMembers = {"Name",     "Gains",       "Rates",      "Scalar",    "StartExposure",
                                           "LastArgs", "Exposure",    "Ghost",      "FailEmpty", "FailBlanks",
                                           "FailHard", "SetupDialog", "SetupCalls", "Count",     "Item"};

int32_t FillBlanks(OrvoExcepInfo* info)
{
    info->description = AllocString("  bad value \r\n");
    info->wCode = 0x401;
    return 0;
}

OrvoDispatch* NewObject(bool collection);

void SetString(OrvoVariant* r, const std::string& s)
{
    r->vt = ORVO_VT_BSTR;
    r->value.bstr = AllocString(s);
}

int32_t Invoke(OrvoDispatch* self, int32_t id, uint32_t, uint16_t flags, OrvoDispParams* p, OrvoVariant* r,
               OrvoExcepInfo* e, uint32_t*)
{
    auto* o = reinterpret_cast<TObject*>(self);
    const std::string& name = kMembers.at(size_t(id));
    if (o->collection)
    {
        if (name == "Count")
            return r->vt = ORVO_VT_I4, r->value.i4 = 3, 0;
        if (name == "Item" && p->argCount == 1)
        {
            const OrvoVariant& a = p->args[0];
            const long long i = a.vt == ORVO_VT_I8 ? a.value.i8 : a.value.i4;
            return SetString(r, "rate " + std::to_string(i)), 0;
        }
        return kMemberNotFound;
    }
    if (name == "Name")
        return SetString(r, "Test camera"), 0;
    if (name == "Gains")
    {
        OrvoSafeArray* a = CreateSafeArray(ORVO_VT_BSTR, {{2, 1}});
        static_cast<char**>(a->data)[0] = AllocString("Low");
        static_cast<char**>(a->data)[1] = AllocString("High");
        r->vt = ORVO_VT_ARRAY | ORVO_VT_BSTR;
        r->value.array = a;
        return 0;
    }
    if (name == "Rates")
        return r->vt = ORVO_VT_DISPATCH, r->value.dispatch = NewObject(true), 0;
    if (name == "Scalar")
        return r->vt = ORVO_VT_I4, r->value.i4 = 42, 0;
    if (name == "StartExposure")
    {
        if (p->argCount != 2)
            return kBadParamCount;
        // The arguments as they arrived, index 0 first.
        const OrvoVariant& a0 = p->args[0];
        const OrvoVariant& a1 = p->args[1];
        o->lastArgs = std::to_string(a0.vt) + ":" +
                      (a0.vt == ORVO_VT_BOOL ? (a0.value.boolVal ? "True" : "False") : "?") + "|" +
                      std::to_string(a1.vt) + ":" + (a1.vt == ORVO_VT_R8 ? std::to_string(a1.value.r8) : "?");
        return 0;
    }
    if (name == "LastArgs")
        return SetString(r, o->lastArgs), 0;
    if (name == "Exposure")
    {
        if (flags & ORVO_DISPATCH_PROPERTYPUT)
        {
            if (p->argCount != 1 || p->namedCount != 1 || p->namedArgs[0] != ORVO_DISPID_PROPERTYPUT)
                return kBadParamCount;
            o->exposure = p->args[0].value.r8;
            return 0;
        }
        return r->vt = ORVO_VT_R8, r->value.r8 = o->exposure, 0;
    }
    if (name == "Ghost")
        return kMemberNotFound;
    if (name == "FailEmpty")
        return e->scode = int32_t(0x80040402u), kException;
    if (name == "FailBlanks")
        return e->deferredFillIn = FillBlanks, kException;
    if (name == "FailHard")
        return kDisconnected;
    if (name == "SetupDialog")
        return ++o->setupCalls, 0;
    if (name == "SetupCalls")
        return r->vt = ORVO_VT_I4, r->value.i4 = o->setupCalls, 0;
    return kMemberNotFound;
}

int32_t GetIDsOfNames(OrvoDispatch* self, const char* const* names, uint32_t count, uint32_t, int32_t* ids)
{
    auto* o = reinterpret_cast<TObject*>(self);
    for (uint32_t n = 0; n < count; ++n)
    {
        const std::string name = names[n];
        size_t i = 0;
        while (i < kMembers.size() && kMembers[i] != name)
            ++i;
        const bool offered = i < kMembers.size() && (o->collection ? (name == "Count" || name == "Item")
                                                                   : (name != "Count" && name != "Item"));
        if (!offered)
            return kUnknownName;
        ids[n] = int32_t(i);
    }
    return 0;
}

uint32_t AddRef(OrvoDispatch* self)
{
    return ++reinterpret_cast<TObject*>(self)->refs;
}

uint32_t Release(OrvoDispatch* self)
{
    auto* o = reinterpret_cast<TObject*>(self);
    const uint32_t left = --o->refs;
    if (left == 0)
        delete o;
    return left;
}

const OrvoDispatchVtbl kVtbl = {AddRef, Release, GetIDsOfNames, Invoke};

OrvoDispatch* NewObject(bool collection)
{
    auto* o = new TObject;
    o->base.vtbl = &kVtbl;
    o->collection = collection;
    return &o->base;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t orvo_com_create(const char* progId, OrvoDispatch** out)
{
    *out = nullptr;
    if (std::strcmp(progId, "Test.Camera") != 0)
        return int32_t(0x80040154u);
    *out = NewObject(false);
    return 0;
}
