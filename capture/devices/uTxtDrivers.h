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
// Vendor camera libraries (ZWO ASI, QHY).
extern TResourceString rslibrary;
extern TResourceString rsnotfoundputitnextto;
extern TResourceString rsfunctionismissing;
extern TResourceString rsasiok;
extern TResourceString rsasiinvalidindex;
extern TResourceString rsasiinvalidid;
extern TResourceString rsasiinvalidcontrol;
extern TResourceString rsasicameraclosed;
extern TResourceString rsasicameraremoved;
extern TResourceString rsasiinvalidpath;
extern TResourceString rsasiinvalidfileformat;
extern TResourceString rsasiinvalidsize;
extern TResourceString rsasiinvalidimgtype;
extern TResourceString rsasioutofboundary;
extern TResourceString rsasitimeout;
extern TResourceString rsasiinvalidsequence;
extern TResourceString rsasibuffertoosmall;
extern TResourceString rsasivideomodeactive;
extern TResourceString rsasiexposureinprogress;
extern TResourceString rsasigeneralerror;
extern TResourceString rsasicode;
extern TResourceString rsasierror;
extern TResourceString rsopening;
extern TResourceString rsinitialization;
extern TResourceString rsnumberofcontrols;
extern TResourceString rssetting;
extern TResourceString rsroi;
extern TResourceString rsroistart;
extern TResourceString rsexposurestart;
extern TResourceString rsexposureabort;
extern TResourceString rsreadingframe;
extern TResourceString rsstartingvideo;
extern TResourceString rsstoppingvideo;
extern TResourceString rsreadingvideo;
extern TResourceString rsnozwocamerafound;
extern TResourceString rszwocameranotfound;
extern TResourceString rszwonoraw;
extern TResourceString rsreadmode16bit;
extern TResourceString rsreadmode8bit;
extern TResourceString rscapturemode;
extern TResourceString rschipinfo;
extern TResourceString rsbitdepth;
extern TResourceString rsqhyerror;
extern TResourceString rsqhysdkinitfailed;
extern TResourceString rsnoqhycamerafound;
extern TResourceString rsqhycameranotfound;
extern TResourceString rsqhycannotopen;
extern TResourceString rsqhydisconnected;
extern TResourceString rsqhyopenretry;
extern TResourceString rsqhycfwdetected;
extern TResourceString rsqhy8bitonly;
extern TResourceString rsqhy5adc8;
extern TResourceString rsqhy5adc12;
extern TResourceString rsqhyusbsingle;
extern TResourceString rsqhyusbvideo;
extern TResourceString rsqhyexpstartfailed;
extern TResourceString rsqhyreadfailed;
extern TResourceString rsqhynoframe;
extern TResourceString rsqhyreaddirectly;
extern TResourceString rsqhyreadafter;
extern TResourceString rsqhyslowread;
extern TResourceString rsqhycfwdescription;
extern TResourceString rsqhycfwnocamera;
extern TResourceString rsqhycfwnowheel;
extern TResourceString rsinvalidfilterposition;
extern TResourceString rsqhycfwcommandfailed;
extern TResourceString rsqhycfwnotreached;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtdrivers
