#include "capture/devices/uTxtDrivers.h"

namespace capture::utxtdrivers
{

TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};
TResourceString rsindiconnectfailed{"utxtdrivers.rsindiconnectfailed", "INDI %s:%d – %s"};
TResourceString rsindinoconnection{"utxtdrivers.rsindinoconnection", "INDI: no connection to the server "};
TResourceString rsindiwritetimeout{"utxtdrivers.rsindiwritetimeout", "INDI: socket write – timeout"};
TResourceString rsindiprocessingerror{"utxtdrivers.rsindiprocessingerror", "INDI message processing error: "};
TResourceString rsindiserverclosed{"utxtdrivers.rsindiserverclosed", "server closed the connection"};
TResourceString rsindisocketreaderror{"utxtdrivers.rsindisocketreaderror", "socket read error "};
TResourceString rsindicannotunpack{"utxtdrivers.rsindicannotunpack", "INDI: cannot unpack compressed BLOB "};
TResourceString rsindielementtoolarge{"utxtdrivers.rsindielementtoolarge", "element too large"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated,
                                                        &rsmountdoesnotsupportmanualmotion2,
                                                        &rsindiconnectfailed,
                                                        &rsindinoconnection,
                                                        &rsindiwritetimeout,
                                                        &rsindiprocessingerror,
                                                        &rsindiserverclosed,
                                                        &rsindisocketreaderror,
                                                        &rsindicannotunpack,
                                                        &rsindielementtoolarge};
    return table;
}

} // namespace capture::utxtdrivers
