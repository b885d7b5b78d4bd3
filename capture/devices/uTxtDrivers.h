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
extern TResourceString rssyscaminvalidregion;
extern TResourceString rssyscamincompleteframe;
extern TResourceString rssyscamunsupportedformat;
extern TResourceString rsmjpgframesize;
extern TResourceString rssyscamcannotopen;
extern TResourceString rssyscamnoformat;
extern TResourceString rssyscamformatnotset;
extern TResourceString rssyscamnotopen;
extern TResourceString rssyscamreadfailed;
extern TResourceString rsnosystemcamera;
extern TResourceString rssyscamnoresponse;
extern TResourceString rscameraframesizechanged;
extern TResourceString rssystemcamera;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtdrivers
