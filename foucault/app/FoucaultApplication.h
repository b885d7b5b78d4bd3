#pragma once
// The program block of OrvoFoucault: the analysers' start routine with the Foucault main window.

namespace foucault
{

int RunOrvoFoucault(int argc, char** argv);

} // namespace foucault
