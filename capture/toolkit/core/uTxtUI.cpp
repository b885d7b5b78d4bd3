#include "capture/toolkit/core/uTxtUI.h"

namespace capture::utxtui
{

TResourceString rsarrowsstep10msupto{"utxtui.rsarrowsstep10msupto",
                                     "Arrows: step 10 ms up to 1 s, 1 s up to 10 s, 10 s up to 2 min, then 1 min."};
TResourceString rsrightbuttonpresettimes{"utxtui.rsrightbuttonpresettimes", "Right button: preset times."};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsarrowsstep10msupto, &rsrightbuttonpresettimes};
    return table;
}

} // namespace capture::utxtui
