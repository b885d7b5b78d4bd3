#pragma once
// Running outside programs from the tests: the test-support library's routine under its older name.

#include "testing/OrvoTesting.h"

namespace orvo_test
{

using orvo::testing::RunTool;
using orvo::testing::TToolResult;

} // namespace orvo_test
