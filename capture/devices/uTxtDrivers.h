#pragma once
// English texts of the drivers, one entry per identifier (see uTxtCore.h). Each driver adds its own.

#include "capture/devices/uTxtCore.h"

namespace capture::utxtdrivers
{
extern TResourceString rsrated;
extern TResourceString rsmountdoesnotsupportmanualmotion2;
extern TResourceString rsindiconnectfailed;
extern TResourceString rsindinoconnection;
extern TResourceString rsindiwritetimeout;
extern TResourceString rsindiprocessingerror;
extern TResourceString rsindiserverclosed;
extern TResourceString rsindisocketreaderror;
extern TResourceString rsindicannotunpack;
extern TResourceString rsindielementtoolarge;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtdrivers
