#pragma once
// The class library's own texts (standard dialog buttons and the like), translated from the
// lclstrconsts PO file of the language.

#include "capture/core/uTxtCore.h"

namespace capture::lclstrconsts
{
extern TResourceString rsmbok;
extern TResourceString rsmbcancel;
extern TResourceString rsmbyes;
extern TResourceString rsmbno;
extern TResourceString rsmbabort;
extern TResourceString rsmbretry;
extern TResourceString rsmbignore;
extern TResourceString rsmbclose;
extern TResourceString rsmbhelp;
extern TResourceString rsmbyestoall;
extern TResourceString rsmbnotoall;
const std::vector<TResourceString*>& Table();
} // namespace capture::lclstrconsts
