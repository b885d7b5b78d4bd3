/*
 * Declares the driver messages as global string objects that code can use by name, while Table()
 * gives a list of pointers for code that walks strings instead of naming them. These lines are
 * only declarations: a string that is used needs exactly one definition in a source file, or the
 * program does not link. All names but the first two begin with rsindi, which keeps one driver's
 * texts apart within the shared namespace.
 */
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
extern TResourceString rsindidevicenotonserver;
extern TResourceString rsindiiscameradriverrunning;
extern TResourceString rsindicouldnotconnect;
extern TResourceString rsindinoccdexposure;
extern TResourceString rsindimissingproperties;
extern TResourceString rsindinosensorsize;
extern TResourceString rsindiframenotavailable;
extern TResourceString rsindifpack;
extern TResourceString rsindiunsupportedformat;
extern TResourceString rsindinovideostream;
extern TResourceString rsindiunsupportedstream;
extern TResourceString rsindistreamsize;
extern TResourceString rsindistreamdepth;
extern TResourceString rsindiconnectionlost;
extern TResourceString rsindiblobconnectionlost;
extern TResourceString rsindidevicedisconnected;
extern TResourceString rsindicameradescription;
extern TResourceString rsindiisitsdriverrunning;
extern TResourceString rsindicouldnotconnectdevice;
extern TResourceString rsindidoesnotdefine;
extern TResourceString rsindikindmount;
extern TResourceString rsindikindfilterwheel;
extern TResourceString rsindikindfocuser;
extern TResourceString rsindimountnosync;
extern TResourceString rsindimountnomoveaxis;
extern TResourceString rsindimountnopulseguide;
extern TResourceString rsindimountnotracking;
extern TResourceString rsindimountnohome;
extern TResourceString rsindiaxisratedefault;
extern TResourceString rsindinofilterslotvalue;
extern TResourceString rsindifilterdefaultname;
extern TResourceString rsindiinvalidfilterposition;
extern TResourceString rsinditempcompnotsupported;
// The list comes back as a const reference, so a caller cannot add or remove entries through it.
// The pointers in it are not to const, though: a change made to a string through the list reaches
// every user of that same object.
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtdrivers
