#pragma once
// A German locale (comma as decimal separator) for one test, compiled with localedef into a
// scratch folder and found through LOCPATH, so that the tests need no system-wide locale.

#include "testing/OrvoTesting.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace orvo::testing
{

class TCommaLocale
{
public:
    TCommaLocale()
    {
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_.Path() + "de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
        const char* old = std::getenv("LOCPATH");
        hadLocPath_ = old != nullptr;
        if (old)
            oldLocPath_ = old;
        setenv("LOCPATH", dir_.Path().c_str(), 1);
        const char* current = std::setlocale(LC_ALL, nullptr);
        oldLocale_ = current ? current : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~TCommaLocale()
    {
        std::setlocale(LC_ALL, oldLocale_.c_str());
        if (hadLocPath_)
            setenv("LOCPATH", oldLocPath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    TCommaLocale(const TCommaLocale&) = delete;
    TCommaLocale& operator=(const TCommaLocale&) = delete;

    // True when the locale is in force and really writes a comma.
    bool Active() const { return active_ && std::localeconv()->decimal_point[0] == ','; }

private:
    TTempDir dir_;
    std::string oldLocale_ = "C";
    std::string oldLocPath_;
    bool hadLocPath_ = false;
    bool active_ = false;
};

} // namespace orvo::testing
