/*
 * Gives a dlopen handle a single owner: Load and move assignment close the previous library first,
 * and the destructor closes the last. A failed Load or Symbol stores its reason in error_, which a
 * later successful Symbol leaves in place.
 */
#include "platform/os/DynLib.h"

#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace platform
{

TDynLib::~TDynLib()
{
    Unload();
}

// Nulling the source's handle keeps its destructor from closing the library a second time.
TDynLib::TDynLib(TDynLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)), error_(std::move(other.error_))
{
}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept
{
    if (this != &other)
    {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool TDynLib::Load(const std::string& name)
{
    Unload();
    name_ = name;
    error_.clear();
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of others.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
    {
        const char* e = dlerror();
        error_ = e ? e : ("cannot load " + name);
        return false;
    }
    return true;
}

void TDynLib::Unload()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}

void* TDynLib::Symbol(const char* symbol) const
{
    if (!handle_)
        return nullptr;
    // Clears any older error, so the text read below belongs to this lookup.
    dlerror();
    void* p = dlsym(handle_, symbol);
    if (!p)
    {
        const char* e = dlerror();
        error_ = e ? e : std::string("missing ") + symbol;
    }
    return p;
}

const TDynLib& KeepLoadedForProcess(TDynLib&& lib)
{
    // Never destroyed; a deque keeps the addresses of earlier entries.
    static std::mutex lock;
    static auto* kept = new std::deque<TDynLib>;
    std::lock_guard<std::mutex> hold(lock);
    return kept->emplace_back(std::move(lib));
}

} // namespace platform
