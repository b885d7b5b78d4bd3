/*
 * Defines display texts as global resource strings and lists them in one table. Each pairs a key
 * with its built-in text; code can use a string by its name, or go through all of them by way of
 * Table.
 */
#include "capture/core/uTxtCore.h"

namespace capture::utxtcore
{

// Each key is the namespace, a point and the variable's name, so renaming a variable means
// changing its key as well.
TResourceString rsidle{"utxtcore.rsidle", "Idle"};
TResourceString rswaiting{"utxtcore.rswaiting", "Waiting"};
TResourceString rsexposing{"utxtcore.rsexposing", "Exposing"};
TResourceString rsreading{"utxtcore.rsreading", "Reading"};
TResourceString rsdownloading{"utxtcore.rsdownloading", "Downloading"};
TResourceString rserror{"utxtcore.rserror", "Error"};
TResourceString rscameradoesnotsupportvideostream{"utxtcore.rscameradoesnotsupportvideostream",
                                                  "Camera does not support video stream"};
TResourceString rscamera{"utxtcore.rscamera", "Camera"};
TResourceString rsmount{"utxtcore.rsmount", "Mount"};
TResourceString rsfilterwheel{"utxtcore.rsfilterwheel", "Filter wheel"};
TResourceString rsfocuser{"utxtcore.rsfocuser", "Focuser"};
// The text is a lone en dash, not a word.
TResourceString rstext{"utxtcore.rstext", "\u2013"};
TResourceString rseast{"utxtcore.rseast", "east"};
TResourceString rswest{"utxtcore.rswest", "west"};
TResourceString rscameradidnotdeliveraframe{"utxtcore.rscameradidnotdeliveraframe",
                                            "Camera did not deliver a frame (timeout)"};

// The vector is constant but the strings it points to are not, so a caller can change a text
// through it and users of the global see the change.
const std::vector<TResourceString*>& Table()
{
    // Built at the first call and kept for the rest of the program. It holds addresses of the
    // globals above and owns nothing. A new string must be entered here too, or code that walks
    // the table will miss it.
    static const std::vector<TResourceString*> table = {&rsidle,
                                                        &rswaiting,
                                                        &rsexposing,
                                                        &rsreading,
                                                        &rsdownloading,
                                                        &rserror,
                                                        &rscameradoesnotsupportvideostream,
                                                        &rscamera,
                                                        &rsmount,
                                                        &rsfilterwheel,
                                                        &rsfocuser,
                                                        &rstext,
                                                        &rseast,
                                                        &rswest,
                                                        &rscameradidnotdeliveraframe};
    return table;
}

} // namespace capture::utxtcore
