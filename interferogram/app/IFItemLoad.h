#pragma once
// Loading one interferogram item for the evaluator window: the picture through the image loader,
// calibrated with the set's masters, reduced to the analysed colour channel; a .wft wavefront is
// read as its map instead. Errors stay in the item (Error) and are returned.

#include "interferogram/model/IFModel.h"

#include <string>

namespace interferogram
{

// True when the extension is ".wft" in any letter case.
bool IsWftFile(const std::string& fileName);

// "" on success (Loaded, Image, Info filled), else the error text (also in Error).
std::string LoadInterferogram(TIFImageItem& item, TOrvoChannel channel, const TOrvoCalibMasters& masters);

} // namespace interferogram
