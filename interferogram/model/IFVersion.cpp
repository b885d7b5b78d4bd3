/*
 * Fetches the build's version text from the framework, trims it and turns any exception into an
 * empty string.
 */
#include "interferogram/model/IFVersion.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Strings.h"

namespace interferogram
{

std::string IFProgramVersion()
{
    try
    {
        return platform::Trim(framework::ProgramVersion());
    }
    catch (...)
    {
        return {};
    }
}

} // namespace interferogram
