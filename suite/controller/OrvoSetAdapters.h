#pragma once
// The set adapters: how a job (profile, images, calibration masters, the settings taken over
// from an earlier set) maps onto the analysers' set files, and back. They validate the job
// against the module, write the set whole (a ".tmp" file moved into place), read a set that the
// user changed in the analyser back into the job, and merge it with the job's own bookkeeping.
// No state between calls; plain C++ for the GUI thread.

#include "services/OrvoModules.h"
#include "suite/controller/OrvoJobRuns.h"
#include "suite/job/OrvoJob.h"

#include <string>
#include <vector>

namespace platform
{
class TMemIniFile;
}

namespace suite
{

// The index of a channel name (framework::TOrvoChannel); trimmed, ASCII case ignored; 0 (auto)
// for an unknown text.
int32_t ChannelFromText(const std::string& text);
// "auto" for an index outside 0..4.
std::string ChannelToText(int32_t channel);
// "Set" for the Ronchi module, "Images" for the others.
std::string ImagesSectionOf(TOrvoModuleId module);
// "Image" (any case) followed by an integer.
bool IsImageSection(const std::string& section);

bool WriteJobModuleSet(TOrvoJob& job, TOrvoModuleId module, std::string& setPath, std::string& error);
bool WriteModuleSet(TOrvoJob& job, TOrvoModuleId module, const std::string& setPath, std::string& error);
void WriteProfileToSet(platform::TMemIniFile& ini, TOrvoModuleId module, const TOrvoProfile& profile);
void WriteCalibrationToSet(platform::TMemIniFile& ini, TOrvoModuleId module, const TOrvoJob& job,
                           const std::string& setFolder);
// Replaces the job's contents by what the set holds; the job is unchanged on failure.
bool ReadSetIntoJob(TOrvoJob& job, const std::string& setPath, std::string& error);
// The old images merged into the job's new list; the number of rejected or stacked ones kept.
int32_t MergeImagesAfterSet(TOrvoJob& job, const TOrvoJobImages& oldImages, const std::vector<std::string>& oldPaths);
TOrvoProfile MergeProfileFromSet(TOrvoModuleId module, const TOrvoProfile& old, const TOrvoProfile& read);
bool ModuleFromSetFile(const std::string& path, TOrvoModuleId& module);
// The job holds stored set sections that came from this module's set.
bool JobHasStoredSetFor(const TOrvoJob& job, TOrvoModuleId module);

// The record the job page's runs call.
TOrvoSetAdapters MakeSetAdapters();

} // namespace suite
