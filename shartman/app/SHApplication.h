#pragma once
// The program block of OrvoSHartman: the analysers' start routine with its main window.

namespace shartman
{

int RunOrvoSHartman(int argc, char** argv);

} // namespace shartman
