#pragma once
// The Roddier parts of the set adapters: the images the Roddier analyser cannot read (XISF and
// camera RAW) converted into float FITS copies in the set's "converted/" folder, cached by the
// source's path and modification time, and the pairing rules of a Roddier set (a PairId is kept
// only for a complete INTRA/EXTRA pair; more than one complete pair makes a multi-frame set).

#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <set>
#include <string>

namespace suite
{

// The path to put into a Roddier set for one image: the image itself, or its converted FITS copy
// (made once per source path and modification time). Empty with the error on failure.
std::string ConvertForRoddier(const std::string& sourcePath, const std::string& setFolder, std::string& error);
// The converted copy's path for a source (setFolder with its trailing delimiter).
std::string RoddierConvertedName(const std::string& sourcePath, const std::string& setFolder);
// How many sources ConvertForRoddier has loaded in this process: a cache hit loads none.
int32_t RoddierConversionLoads();

// The value of an image's extra "key=value" (key compared without regard to case); "" when absent.
std::string ImageExtraValue(const TOrvoJobImage& image, const std::string& key);
// The PairId texts of the complete pairs among the images that count, sides compared in lower case.
std::set<std::string> CompleteRoddierPairs(const TOrvoJob& job);

} // namespace suite
