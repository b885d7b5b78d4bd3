#include "capture/devices/uTxtDrivers.h"

namespace capture::utxtdrivers
{

TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};
TResourceString rssimulatorcolor{"utxtdrivers.rssimulatorcolor", "Simulator (color)"};
TResourceString rssimulatormono{"utxtdrivers.rssimulatormono", "Simulator (mono)"};
TResourceString rsbuiltincamerasimulator{"utxtdrivers.rsbuiltincamerasimulator", "Built-in camera simulator"};
TResourceString rssimulatorisnotconnected{"utxtdrivers.rssimulatorisnotconnected", "Simulator is not connected"};
TResourceString rsframeisnotready{"utxtdrivers.rsframeisnotready", "Frame is not ready"};
TResourceString rsbuiltinmountsimulator{"utxtdrivers.rsbuiltinmountsimulator", "Built-in mount simulator"};
TResourceString rsequatorialmountsimulator{"utxtdrivers.rsequatorialmountsimulator", "Equatorial mount simulator"};
TResourceString rsmountisparked{"utxtdrivers.rsmountisparked", "Mount is parked"};
TResourceString rsbuiltinfocusersimulator{"utxtdrivers.rsbuiltinfocusersimulator", "Built-in focuser simulator"};
TResourceString rsfocusersimulatordefocusesthecamerasimulator{
    "utxtdrivers.rsfocusersimulatordefocusesthecamerasimulator", "Focuser simulator (defocuses the camera simulator)"};
TResourceString rsbuiltinfilterwheelsimulator{"utxtdrivers.rsbuiltinfilterwheelsimulator",
                                              "Built-in filter wheel simulator"};
TResourceString rsinvalidfilterpositiond{"utxtdrivers.rsinvalidfilterpositiond", "Invalid filter position %d"};

TResourceString rsascomobjectisnotcreated{"utxtdrivers.rsascomobjectisnotcreated", "ASCOM: object is not created"};
TResourceString rsthedriverdoesnothavethismember{"utxtdrivers.rsthedriverdoesnothavethismember",
                                                 ": the driver does not have this member"};
TResourceString rsnotimplemented{"utxtdrivers.rsnotimplemented", ": not implemented"};
// The Windows text names 64-bit programs and 32-bit drivers; on Linux a driver that cannot be
// created is one the registry file does not list, so the text names that file.
TResourceString rsdriverisnotregistered{"utxtdrivers.rsdriverisnotregistered", "Driver %s is not registered in %s"};
TResourceString rscannotcreatedriver{"utxtdrivers.rscannotcreatedriver", "Cannot create driver %s: %s"};
TResourceString rscoinitializeexfailed{"utxtdrivers.rscoinitializeexfailed", "CoInitializeEx failed (0x%.8x)"};
TResourceString rsimagearraynotanarray{"utxtdrivers.rsimagearraynotanarray",
                                       "ImageArray: driver did not return an array"};
TResourceString rsimagearraydimensions{"utxtdrivers.rsimagearraydimensions",
                                       "ImageArray: unsupported number of dimensions %d"};
TResourceString rsimagearrayelementtype{"utxtdrivers.rsimagearrayelementtype",
                                        "ImageArray: unsupported element type %d"};
TResourceString rsmountdoesnotsupportpulseguiding{"utxtdrivers.rsmountdoesnotsupportpulseguiding",
                                                  "Mount does not support pulse guiding"};
TResourceString rsfilternumber{"utxtdrivers.rsfilternumber", "Filter %d"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated,
                                                        &rsmountdoesnotsupportmanualmotion2,
                                                        &rsascomobjectisnotcreated,
                                                        &rsthedriverdoesnothavethismember,
                                                        &rsnotimplemented,
                                                        &rsdriverisnotregistered,
                                                        &rscannotcreatedriver,
                                                        &rscoinitializeexfailed,
                                                        &rsimagearraynotanarray,
                                                        &rsimagearraydimensions,
                                                        &rsimagearrayelementtype,
                                                        &rsmountdoesnotsupportpulseguiding,
                                                        &rsfilternumber,
                                                        &rssimulatorcolor,
                                                        &rssimulatormono,
                                                        &rsbuiltincamerasimulator,
                                                        &rssimulatorisnotconnected,
                                                        &rsframeisnotready,
                                                        &rsbuiltinmountsimulator,
                                                        &rsequatorialmountsimulator,
                                                        &rsmountisparked,
                                                        &rsbuiltinfocusersimulator,
                                                        &rsfocusersimulatordefocusesthecamerasimulator,
                                                        &rsbuiltinfilterwheelsimulator,
                                                        &rsinvalidfilterpositiond};
    return table;
}

} // namespace capture::utxtdrivers
