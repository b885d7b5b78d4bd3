#pragma once
// The scratch folders and helpers of the test-support library under their older names.

#include "testing/OrvoTesting.h"

namespace platform::testing
{

using orvo::testing::ReadTextFile;
using orvo::testing::TScopedEnv;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

} // namespace platform::testing
