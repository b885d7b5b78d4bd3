#pragma once
// The program block of OrvoRonchi: the analysers' start routine with its main window, and the
// picture-pair self-test of "--test=".

#include "framework/app/OrvoStartUp.h"

namespace ronchi
{

// The set test "--test-set=" and the picture-pair test "--test=" start only for a non-empty text,
// in this order, both before a job of the controller and before the files to open.
framework::TAnalyserStartRules RonchiStartRules();

int RunOrvoRonchi(int argc, char** argv);

} // namespace ronchi
