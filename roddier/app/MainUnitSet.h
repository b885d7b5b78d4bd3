#pragma once
// The .roddierset set file in the main window: reading a set into the controls and the window's
// state, writing them back, and the "Open set" and "Save set" commands. The file-level rules are
// those of roddier/shared/RoddierSetFile.h.

#include "roddier/app/MainUnit.h"
#include "roddier/shared/RoddierSetFile.h"

#include <string>

namespace roddier
{

// Opens a set into the window; false with the error text, the window then unchanged (or reset
// when an image of the set could not be loaded).
bool ReadSetFile(TMainForm& form, const std::string& path, std::string& error);
// Writes the window into a set through the ".tmp" file beside it; false with the error text, the
// old file then untouched.
bool WriteSetFile(TMainForm& form, const std::string& path, std::string& error);
// The method a save would write.
TRoddierSetMethod CurrentSetMethod(const TMainForm& form);
// The method of the set last read (smPair before any).
TRoddierSetMethod RememberedSetMethod(const TMainForm& form);
// The task file made when the multi-plane set last read was opened; empty for other sets.
const std::string& RememberedSetTaskFile(const TMainForm& form);
// The INTRA and EXTRA paths of the field-star set last read; empty for other sets.
void RememberedSetFieldImages(const TMainForm& form, std::string& intra, std::string& extra);

// Routes the window's OpenSetHook to ReadSetFile and binds the "Save set" command.
void InstallSetCommands(TMainForm& form);
void OpenSetClick(TMainForm& form);
void SaveSetClick(TMainForm& form);

} // namespace roddier
