#pragma once
// OrvoIF's literals for the shared shell and job runner of framework/app: its program name, the
// settings file of its former name, the prefix of its self-test folders and the outcome codes of
// its GUI self-test.

#include "framework/runtime/OrvoContract.h"

#include <cstdint>

namespace interferogram
{

inline constexpr const char* IFProgramName = "OrvoIF";
// The settings file an older version kept beside the program.
inline constexpr const char* IFLegacySettingsName = "Bellmora.ini";
inline constexpr const char* IFSelfTestFolderPrefix = "orvoif-test-";
inline constexpr const char* IFSelfTestStatusFile = "if_gui_status.txt";

// The outcome codes of the self-test: the first three are the contract's.
enum TIFSelfTestOutcome : int32_t
{
    stDone = framework::coDone,
    stAnalysisFailed = framework::coAnalysisFailed,
    stSetNotOpened = framework::coSetNotOpened,
    stPrintFailed = 3,
    stOutlineEditingFailed = 4
};

} // namespace interferogram
