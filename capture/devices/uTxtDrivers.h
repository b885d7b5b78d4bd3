#pragma once
// English texts of the drivers, one entry per identifier (see uTxtCore.h). Each driver adds its own.

#include "capture/devices/uTxtCore.h"

namespace capture::utxtdrivers
{
extern TResourceString rsrated;
extern TResourceString rsmountdoesnotsupportmanualmotion2;
extern TResourceString rsascomobjectisnotcreated;
extern TResourceString rsthedriverdoesnothavethismember;
extern TResourceString rsnotimplemented;
extern TResourceString rsdriverisnotregistered;
extern TResourceString rscannotcreatedriver;
extern TResourceString rscoinitializeexfailed;
extern TResourceString rsimagearraynotanarray;
extern TResourceString rsimagearraydimensions;
extern TResourceString rsimagearrayelementtype;
extern TResourceString rsmountdoesnotsupportpulseguiding;
extern TResourceString rsfilternumber;
extern TResourceString rssimulatorcolor;
extern TResourceString rssimulatormono;
extern TResourceString rsbuiltincamerasimulator;
extern TResourceString rssimulatorisnotconnected;
extern TResourceString rsframeisnotready;
extern TResourceString rsbuiltinmountsimulator;
extern TResourceString rsequatorialmountsimulator;
extern TResourceString rsmountisparked;
extern TResourceString rsbuiltinfocusersimulator;
extern TResourceString rsfocusersimulatordefocusesthecamerasimulator;
extern TResourceString rsbuiltinfilterwheelsimulator;
extern TResourceString rsinvalidfilterpositiond;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtdrivers
