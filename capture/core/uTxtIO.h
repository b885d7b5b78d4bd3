#pragma once
// English texts of the file readers of the device layer, one entry per identifier (see uTxtCore.h).

#include "capture/core/uTxtCore.h"

namespace capture::utxtio
{
extern TResourceString rsfitsincompleteheader;
extern TResourceString rsfitssimpleismissingnota;
extern TResourceString rsfitsunsupporteddimensionsnaxisddx;
extern TResourceString rsfitsunsupportedbitpixd;
extern TResourceString rsfitsincompletedata;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtio
