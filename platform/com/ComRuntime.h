#pragma once
// What stands in for the COM runtime on Linux: per-thread initialisation, object creation by
// ProgID from a registry file, in-process classes, and the short system texts of the failure
// codes the device layer names.
//
// The registry file is an INI file. "[Classes]" maps each ProgID to the driver library that
// creates it (an absolute path, or one relative to the registry file's folder; never searched
// for). Libraries stay loaded once loaded.

#include "platform/com/OleVariant.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform::com
{

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000Eu);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0u);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = HRESULT(0x800401FDu);
inline constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3u);
inline constexpr HRESULT RPC_E_DISCONNECTED = HRESULT(0x80010108u);
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = HRESULT(0x800706BAu);
inline constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;

// Per-thread initialisation count: the first call gives S_OK, later ones S_FALSE; each success
// is balanced by one CoUninitialize.
HRESULT CoInitializeEx();
void CoUninitialize();
bool ThreadInitialized();

// A creator of in-process objects (the chooser dialog registers one).
using TClassFactory = std::function<HRESULT(OrvoDispatch** out)>;
void RegisterInProcessClass(const std::string& progId, TClassFactory factory);
void UnregisterInProcessClass(const std::string& progId);

// Whether a ProgID has a class: registered in process, or listed in the registry file's
// "[Classes]" (the CLSIDFromProgID test).
bool ProgIdRegistered(const std::string& registryFile, const std::string& progId);

// Creates the object of a ProgID: CO_E_NOTINITIALIZED in a thread that has not initialised,
// REGDB_E_CLASSNOTREG when no class is registered or the library does not serve the ProgID,
// the library's own failure otherwise. On success `out` holds the object (one reference).
HRESULT CreateObject(const std::string& registryFile, const std::string& progId, OrvoDispatch** out,
                     std::string* detail = nullptr);

// The system's short text for a code (no trailing line break); "unknown error" for others.
std::string SystemMessage(HRESULT code);

// The class library's OLE system error: an object creation that failed, with its code.
class EOleSysError : public Exception
{
public:
    EOleSysError(std::string message, HRESULT code) : Exception(std::move(message)), ErrorCode(code) {}
    HRESULT ErrorCode;
};

// CreateObject for a variant: raises EOleSysError with the code and its system text.
TOleVariant CreateOleObject(const std::string& registryFile, const std::string& progId);

} // namespace platform::com
