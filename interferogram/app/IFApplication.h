#pragma once
// The program block of OrvoIF: the analysers' start routine with OrvoIF's main window.

namespace interferogram
{

int RunOrvoIF(int argc, char** argv);

} // namespace interferogram
