#pragma once
// A shared library bound at run time by name (dlopen), for vendor, GPU and codec libraries whose
// entry points we declare ourselves.

#include <string>

namespace platform
{

class TDynLib
{
public:
    TDynLib() = default;
    ~TDynLib();
    TDynLib(TDynLib&& other) noexcept;
    TDynLib& operator=(TDynLib&& other) noexcept;
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;

    // Loads `name` (a file name searched the usual way, or a path). False with Error() on failure.
    bool Load(const std::string& name);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Name() const { return name_; }
    // The last dlerror() text.
    const std::string& Error() const { return error_; }

    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* symbol) const;
    template <class F> bool Bind(const char* symbol, F& fn) const
    {
        fn = reinterpret_cast<F>(Symbol(symbol));
        return fn != nullptr;
    }

private:
    void* handle_ = nullptr;
    std::string name_;
    mutable std::string error_;
};

// Keeps a loaded library for the rest of the process and returns it: it is never unloaded, so entry
// points bound from it stay valid up to exit (static destructors included), and it stays reachable,
// so leak checkers do not report it.
const TDynLib& KeepLoadedForProcess(TDynLib&& lib);

} // namespace platform
