#pragma once
// Test-side handle on the fake GPU library (FakeKxGpu.cpp) that the program loaded: opening the
// same file again gives the same module, so its controls steer the loaded fake.

#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/DynLib.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

class TFakeGpuControl
{
public:
    explicit TFakeGpuControl(const std::string& fileName)
    {
        if (!lib_.Load(framework::ProgramDir() + fileName) || !lib_.Bind("fake_kx_control", control_) ||
            !lib_.Bind("fake_kx_query", query_))
            throw std::runtime_error("fake GPU library " + fileName + " not found: " + lib_.Error());
    }
    void Set(const char* key, double value) { control_(key, value); }
    double Get(const char* key) { return query_(key); }

private:
    platform::TDynLib lib_;
    void (*control_)(const char*, double) = nullptr;
    double (*query_)(const char*) = nullptr;
};

// Sets (or with nullopt clears) an environment variable for one scope.
class TScopedEnv
{
public:
    TScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        Apply(value);
    }
    ~TScopedEnv() { Apply(old_); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};
