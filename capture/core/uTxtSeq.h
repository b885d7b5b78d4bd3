#pragma once
// English texts of the sequencer, one entry per identifier. The table is mutable so that the UI
// language can put its translation in place; code reads the texts through the entries at use time.

#include "capture/core/uTxtCore.h"

#include <vector>

namespace capture::utxtseq
{

extern TResourceString rshorizonnotform;
extern TResourceString rshorizoninvalid;
extern TResourceString rsfiledoesnotexist;
extern TResourceString rsfilenosequence;
extern TResourceString rsplantoolarge;
extern TResourceString rsuncover;
extern TResourceString rscover;
extern TResourceString rsflatpanel;
extern TResourceString rsnomeasuredpoint;
extern TResourceString rstoofewpoints;
extern TResourceString rssingular;
extern TResourceString rsnominimum;

const std::vector<TResourceString*>& Table();

} // namespace capture::utxtseq
