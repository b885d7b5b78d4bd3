#include "capture/devices/uTxtDrivers.h"

namespace capture::utxtdrivers
{

TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated, &rsmountdoesnotsupportmanualmotion2};
    return table;
}

} // namespace capture::utxtdrivers
