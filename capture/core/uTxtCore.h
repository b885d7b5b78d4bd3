#pragma once
// English texts of the device layer's core units, one entry per identifier. The table is
// mutable so that the UI language can put its translation in place before the first window;
// code reads the texts through the entries, never through copies made at start-up.

#include <string>
#include <vector>

namespace capture
{

struct TResourceString
{
    const char* Id; // "unit.identifier", lower case
    std::string Text;
};

namespace utxtcore
{
extern TResourceString rsidle;
extern TResourceString rswaiting;
extern TResourceString rsexposing;
extern TResourceString rsreading;
extern TResourceString rsdownloading;
extern TResourceString rserror;
extern TResourceString rscameradoesnotsupportvideostream;
extern TResourceString rscamera;
extern TResourceString rsmount;
extern TResourceString rsfilterwheel;
extern TResourceString rsfocuser;
extern TResourceString rstext;
extern TResourceString rseast;
extern TResourceString rswest;
extern TResourceString rscameradidnotdeliveraframe;
// Every entry of the unit, for the translation.
const std::vector<TResourceString*>& Table();
} // namespace utxtcore

} // namespace capture
