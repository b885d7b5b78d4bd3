#pragma once
// The private folder of a fuzz target, as every test has one: a scratch folder in the build tree
// (removed when the process ends), which is the configuration folder of the run as well, so that
// neither the target nor the code it feeds writes into the user's home.

#include "testing/OrvoTesting.h"

#include <string>

namespace orvo::testing
{

struct TFuzzScratch
{
    TTempDir Dir;
    TScopedEnv Config{"ORVO_CONFIG_DIR", Dir.Path().c_str()};
    const std::string Folder = Dir.Path(); // with a trailing delimiter
};

// The process's scratch, made on the first call.
inline const TFuzzScratch& FuzzScratch()
{
    static const TFuzzScratch scratch;
    return scratch;
}

} // namespace orvo::testing
