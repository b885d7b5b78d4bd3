/*
 * Turns a ProgID into a live object, either through a factory registered in this process or
 * through a driver library named in an INI file. CreateObject first checks the thread's
 * initialisation count, then looks for a factory, and only then reads the file and loads the
 * library. Factories and loaded libraries are shared by all threads under one mutex, while the
 * count belongs to each thread. CreateOleObject wraps the same path for callers that want a
 * variant and an exception instead of a code.
 */
#include "platform/com/ComRuntime.h"

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/DynLib.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::com
{

namespace
{

thread_local int tInitCount = 0;

// Makes ProgIDs that differ just in ASCII letter case one map key, so registering "a.b" after
// "A.B" replaces the factory.
struct TCaseBlindLess
{
    bool operator()(const std::string& a, const std::string& b) const { return platform::CompareText(a, b) < 0; }
};

// Process-wide state: in-process classes and the driver libraries loaded so far.
struct TComState
{
    std::mutex lock;
    std::map<std::string, TClassFactory, TCaseBlindLess> inProcess;
    // Keyed by the absolute path, so ProgIDs served by one library share a single load. Entries
    // that loaded are not removed here, which keeps the function pointers taken from them valid.
    std::map<std::string, std::unique_ptr<platform::TDynLib>> libraries;
};

TComState& State()
{
    // Built on the first call, and the language makes that thread-safe, so registration also works
    // during static initialisation.
    static TComState state;
    return state;
}

// The driver library of a ProgID from the registry file, as an absolute path; empty when none.
std::string LibraryOf(const std::string& registryFile, const std::string& progId)
{
    // A missing registry file means no class is listed; it is not an error of its own.
    if (registryFile.empty() || !platform::FileExists(registryFile))
        return {};
    const platform::TMemIniFile ini(registryFile);
    const std::string library = platform::Trim(ini.ReadString("Classes", progId, ""));
    if (library.empty())
        return {};
    // For example, "drv/cam.so" listed in "/opt/x/reg.ini" becomes "/opt/x/drv/cam.so", while
    // "/lib/cam.so" is returned as it stands.
    if (library.front() == '/')
        return library;
    // Relative to the registry file's folder, made absolute so that the loader never searches.
    return platform::ExpandFileName(platform::ExtractFilePath(platform::ExpandFileName(registryFile)) + library);
}

} // namespace

HRESULT CoInitializeEx()
{
    return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // A surplus call is ignored. If the count fell to -1, the next CoInitializeEx would bring it
    // to 0 and the thread would still count as uninitialised.
    if (tInitCount > 0)
        --tInitCount;
}

bool ThreadInitialized()
{
    return tInitCount > 0;
}

void RegisterInProcessClass(const std::string& progId, TClassFactory factory)
{
    std::lock_guard<std::mutex> hold(State().lock);
    State().inProcess[progId] = std::move(factory);
}

void UnregisterInProcessClass(const std::string& progId)
{
    std::lock_guard<std::mutex> hold(State().lock);
    State().inProcess.erase(progId);
}

// A listed library is not loaded here, so true does not promise that CreateObject will succeed.
bool ProgIdRegistered(const std::string& registryFile, const std::string& progId)
{
    {
        std::lock_guard<std::mutex> hold(State().lock);
        if (State().inProcess.count(progId))
            return true;
    }
    return !LibraryOf(registryFile, progId).empty();
}

HRESULT CreateObject(const std::string& registryFile, const std::string& progId, OrvoDispatch** out,
                     std::string* detail)
{
    *out = nullptr;
    if (!ThreadInitialized())
        return CO_E_NOTINITIALIZED;
    // The factory is copied out under the lock and called after its release, because the mutex is
    // not recursive and a factory that registers or unregisters a class would otherwise block on
    // it.
    TClassFactory factory;
    {
        std::lock_guard<std::mutex> hold(State().lock);
        const auto it = State().inProcess.find(progId);
        if (it != State().inProcess.end())
            factory = it->second;
    }
    // An in-process class wins over a registry entry with the same ProgID, and its code is passed
    // on unchanged.
    if (factory)
        return factory(out);

    const std::string path = LibraryOf(registryFile, progId);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    OrvoComCreateFn create = nullptr;
    {
        std::lock_guard<std::mutex> hold(State().lock);
        // Indexing inserts an empty entry for a new path; it is filled only after a successful
        // load.
        auto& library = State().libraries[path];
        if (!library)
        {
            auto lib = std::make_unique<platform::TDynLib>();
            if (!lib->Load(path))
            {
                if (detail)
                    *detail = lib->Error();
                // Removes the empty entry, so a later call tries the load again. The reference
                // into the map is dead from here on.
                State().libraries.erase(path);
                return REGDB_E_CLASSNOTREG;
            }
            library = std::move(lib);
        }
        // The entry point is looked up on every call, even for a library that was already loaded.
        if (!library->Bind("orvo_com_create", create))
        {
            if (detail)
                *detail = path + ": no orvo_com_create";
            return REGDB_E_CLASSNOTREG;
        }
    }
    const HRESULT hr = create(progId.c_str(), out);
    // Success without an object is turned into E_POINTER, so a caller that sees a non-negative
    // code from a driver can use the pointer.
    if (hr < 0 || !*out)
    {
        *out = nullptr;
        return hr < 0 ? hr : E_POINTER;
    }
    return hr;
}

std::string SystemMessage(HRESULT code)
{
    // Failure codes are negative as int32_t, so the switch compares their unsigned bit patterns,
    // which match the labels as written.
    switch (uint32_t(code))
    {
    case 0x00000000u:
        return "The operation completed successfully.";
    case 0x80004001u:
        return "Not implemented";
    case 0x80004003u:
        return "Invalid pointer";
    case 0x80004005u:
        return "Unspecified error";
    case 0x80070057u:
        return "The parameter is incorrect.";
    case 0x80020003u:
        return "Member not found.";
    case 0x80020005u:
        return "Type mismatch.";
    case 0x80020006u:
        return "Unknown name.";
    case 0x80020009u:
        return "Exception occurred.";
    case 0x8002000Eu:
        return "Invalid number of parameters.";
    case 0x80040154u:
        return "Class not registered";
    case 0x800401F0u:
        return "CoInitialize has not been called.";
    case 0x800401F3u:
        return "Invalid class string";
    case 0x800401FDu:
        return "Object is not connected to server";
    case 0x80010108u:
        return "The object invoked has disconnected from its clients.";
    case 0x800706BAu:
        return "The RPC server is unavailable.";
    case 0x80040400u:
        return "Property or method not implemented";
    default:
        return "unknown error";
    }
}

TOleVariant CreateOleObject(const std::string& registryFile, const std::string& progId)
{
    OrvoDispatch* object = nullptr;
    const HRESULT hr = CreateObject(registryFile, progId, &object);
    // Only negative codes are failures; S_FALSE, being 1, passes.
    if (hr < 0)
        throw EOleSysError(SystemMessage(hr), hr);
    TOleVariant v = TOleVariant::FromDispatch(object);
    object->vtbl->Release(object); // the variant holds its own reference
    return v;
}

} // namespace platform::com
