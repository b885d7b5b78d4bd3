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

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated,
                                                        &rsmountdoesnotsupportmanualmotion2,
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
