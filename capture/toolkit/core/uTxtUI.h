#pragma once
// English texts of the camera program's windows and controls (see capture/devices/uTxtCore.h).

#include "capture/devices/uTxtCore.h"

namespace capture::utxtui
{
extern TResourceString rsarrowsstep10msupto;
extern TResourceString rsrightbuttonpresettimes;
const std::vector<TResourceString*>& Table();
} // namespace capture::utxtui
