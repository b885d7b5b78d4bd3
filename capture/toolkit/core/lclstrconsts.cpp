/*
 * Defines the standard button texts as global objects, each pairing a key with its English text,
 * and gathers their addresses in one table so that code can walk over them without naming each.
 */
#include "capture/toolkit/core/lclstrconsts.h"

namespace capture::lclstrconsts
{

TResourceString rsmbok{"lclstrconsts.rsmbok", "&OK"};
TResourceString rsmbcancel{"lclstrconsts.rsmbcancel", "Cancel"};
TResourceString rsmbyes{"lclstrconsts.rsmbyes", "&Yes"};
TResourceString rsmbno{"lclstrconsts.rsmbno", "&No"};
TResourceString rsmbabort{"lclstrconsts.rsmbabort", "Abort"};
TResourceString rsmbretry{"lclstrconsts.rsmbretry", "&Retry"};
TResourceString rsmbignore{"lclstrconsts.rsmbignore", "&Ignore"};
TResourceString rsmbclose{"lclstrconsts.rsmbclose", "&Close"};
TResourceString rsmbhelp{"lclstrconsts.rsmbhelp", "&Help"};
TResourceString rsmbyestoall{"lclstrconsts.rsmbyestoall", "Yes to &All"};
TResourceString rsmbnotoall{"lclstrconsts.rsmbnotoall", "No to all"};

// Holds pointers, so a change made through the table reaches the globals themselves. A new text
// must be added here too, or a walk over the table misses it.
const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsmbok,    &rsmbcancel,   &rsmbyes,    &rsmbno,
                                                        &rsmbabort, &rsmbretry,    &rsmbignore, &rsmbclose,
                                                        &rsmbhelp,  &rsmbyestoall, &rsmbnotoall};
    return table;
}

} // namespace capture::lclstrconsts
