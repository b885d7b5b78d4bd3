/*
 * Declares the shared English captions that windows, message boxes and file dialogs show, and a
 * table that reaches them by pointer. The objects are extern, so each needs exactly one definition
 * in a source file, and a name added here without one fails at link time. Code reads the wording
 * through the Text member, as the exposure field's tooltip test does.
 */
#pragma once
// English texts of the camera program's windows and controls (see capture/devices/uTxtCore.h).

#include "capture/devices/uTxtCore.h"

namespace capture::utxtui
{
extern TResourceString rsarrowsstep10msupto;
extern TResourceString rsrightbuttonpresettimes;
extern TResourceString rsmoveup;
extern TResourceString rsmovedown;
extern TResourceString rstothetopofthepanel;
extern TResourceString rstothebottomofthepanel;
extern TResourceString rsdefaultsectionorderinthepanel;
extern TResourceString rsyes;
extern TResourceString rsno;
extern TResourceString rsok;
extern TResourceString rscancel;
extern TResourceString rsabort;
extern TResourceString rsretry;
extern TResourceString rsignore;
extern TResourceString rsall;
extern TResourceString rsnotoall;
extern TResourceString rsyestoall;
extern TResourceString rsclose;
extern TResourceString rsup;
extern TResourceString rsonefolderupbackspaceinthe;
extern TResourceString rsname;
extern TResourceString rsfolder;
extern TResourceString rstype;
extern TResourceString rsopen;
extern TResourceString rssave;
extern TResourceString rsselectfolder;
extern TResourceString rsallfiles;
extern TResourceString rsdrive;
extern TResourceString rsisnotavailable;
extern TResourceString rsdfiles;
extern TResourceString rsyyyymmddhhnn;
extern TResourceString rsthefilealreadyexistsoverwrite;
extern TResourceString rsthefiledoesnotexist;
extern TResourceString rsthefolderdoesnotexist;
extern TResourceString rssensoranalysis;
extern TResourceString rsenterthegainsaswholenumbers;
extern TResourceString rssaveanalysisresults;
// Hands out the list by const reference, but its pointers are not const, so a change made through
// them reaches the shared text itself.
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtui
