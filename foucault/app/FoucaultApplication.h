#pragma once
// The program block of OrvoFoucault: the analysers' start routine with the Foucault main window.

#include "framework/app/OrvoStartUp.h"

namespace foucault
{

// Only a non-empty "--test-set=" text starts the self-test; an empty one is a plain start.
framework::TAnalyserStartRules FoucaultStartRules();

int RunOrvoFoucault(int argc, char** argv);

} // namespace foucault
