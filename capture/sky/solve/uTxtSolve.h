#pragma once
// English status, log and message texts of the astrometry panel, one entry per identifier. The
// table is mutable so that the UI language can put its translation in place before the first
// window; code reads the texts through the entries at use time, never through copies.

#include "capture/core/uTxtCore.h"

#include <vector>

namespace capture::utxtsolve
{

extern TResourceString rsastrometry;
extern TResourceString rsastapprogramnotfoundenterthepath;
extern TResourceString rspixel2fmfocallength0fmm2fpxbin1;
extern TResourceString rscamerapixelsizeunknownenterthefi;
extern TResourceString rsenterthefocallengthcaptureprevie;
extern TResourceString rsready;
extern TResourceString rswaitingforaframe;
extern TResourceString rscameraisnotconnected;
extern TResourceString rscannotsavetheframeforsolving;
extern TResourceString rssolvingframedxdfield2f;
extern TResourceString rssolvingframedxdunknownfieldslow;
extern TResourceString rssolveframe;
extern TResourceString rssolvefilefilter;
extern TResourceString rsthefilecannotberead;
extern TResourceString rssolvings;
extern TResourceString rssolvingfile;
extern TResourceString rssolvingstack;
extern TResourceString rsmountdisconnected;
extern TResourceString rsmountdidnotarrivetimeout;
extern TResourceString rsmountslewing0fs;
extern TResourceString rswaitingforaframe0fs;
extern TResourceString rssolving0fs;
extern TResourceString rssolvedin1fsss;
extern TResourceString rsnotsolveds1fs;
extern TResourceString rsmirrored;
extern TResourceString rssolvedlogline;
extern TResourceString rsmountoffby;
extern TResourceString rsmountsynctossjnow;
extern TResourceString rsmountsynchronized;
extern TResourceString rsinterrupteds;
extern TResourceString rsbytheuser;
extern TResourceString rswindowclosed;
extern TResourceString rsastapprogram;
extern TResourceString rsastapprogramfilter;
// Every entry of the unit, for the translation.
const std::vector<TResourceString*>& Table();

} // namespace capture::utxtsolve
