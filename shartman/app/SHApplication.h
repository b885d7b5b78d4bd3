#pragma once
// The program block of OrvoSHartman: the analysers' start routine with its main window.

#include "framework/app/OrvoStartUp.h"

namespace shartman
{

// Only a non-empty "--test-set=" text starts the self-test; an empty one is a plain start.
framework::TAnalyserStartRules SHStartRules();

int RunOrvoSHartman(int argc, char** argv);

} // namespace shartman
