#pragma once
// The main window's rules that need no window: the command line of the program, the lenient
// number edits, the texts the settings give, the action states, the solver's disc-edge choice and
// the layout arithmetic of the pages. The window (MainUnit.h) calls them; tests reach them alone.

#include "roddier/shared/InstrumentCalibration.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

inline constexpr const char* RoddierProgramName = "OrvoRoddier";
inline constexpr const char* RoddierSetExtension = ".roddierset";
inline constexpr const char* RoddierWisdomName = "RoddierFFTW.wisdom";
// The settings folder of an older version beside the suite's configuration folder.
inline constexpr const char* RoddierLegacySiblingFolder = "Kelvaro";

// ---- command line ---------------------------------------------------------------------------

// An argument that does not begin with "-" whose extension (from the last "." after the last
// "/") is ".roddierset" in any ASCII letter case.
bool IsRoddierSetArgument(const std::string& argument);
// The set file to open: the last such argument, or empty.
std::string RoddierSetFileArgument(const std::vector<std::string>& arguments);

// The seven instrument texts of the multi-frame self test ("a;b;c;..."): the parts when there are
// more than six, else none.
std::vector<std::string> SelfTestInstrumentTexts(const std::string& value);

// ---- number edits ---------------------------------------------------------------------------

// Trimmed; every "," and every "." read as the decimal point; NaN, the infinities, overflow and
// anything else unreadable give the default. Independent of the process locale.
double ParseFloatDefault(const std::string& text, double defaultValue);
// Trimmed; a 32-bit integer as the class library reads one; anything else gives the default.
int32_t ParseIntDefault(const std::string& text, int32_t defaultValue);
// For an edit whose text is there but is no number as ParseFloatDefault reads one:
// Name: "text" is not a number. Empty for a number or an empty edit.
std::string NotANumberText(const std::string& name, const std::string& text);

// ---- texts ----------------------------------------------------------------------------------

// "Derived values: f/%.3f, effective pixel %.3f um, wavelength %.1f nm." or the request for
// valid parameters.
std::string DerivedValuesText(bool instrumentValid, const TRoddierInstrument& instrument);
// Every line break (CR LF, LF or CR) a blank.
std::string LineBreaksAsBlanks(const std::string& text);
// What an unattended run keeps of a refused action: caption + ": " + message, every line break
// (CR LF, LF or CR) a blank.
std::string BatchMessageText(const std::string& caption, const std::string& message);
// The SOR stop tolerance in force: negative or NaN 0, above 0.1 0.1.
double ClampSorTolerance(double value);
// The caption's wait note while an action runs.
std::string WithWaitNote(const std::string& caption, const std::string& note);

// ---- the solver's disc edge -----------------------------------------------------------------

// 0 Legacy (folding off), 1 Advanced, 2 Robust.
int32_t SorEdgeIndexOf(bool folding, bool robust);
void SorEdgeSwitchesOf(int32_t index, bool& folding, bool& robust);

// ---- action states --------------------------------------------------------------------------

struct TActionInputs
{
    bool IntraLoaded = false;
    bool ExtraLoaded = false;
    bool EqualSizes = false;  // the loaded images have equal sizes
    bool RegisterOn = false;  // cbZarovnat
    bool PairProblem = false; // the calculation's pair check found something
    bool ResultWithoutImages = false; // a result without a loaded pair (read from a set, a series)
};
struct TActionStates
{
    bool LoadExtra = false;
    bool Register = false;
    bool CalculateWavefront = false;
    bool ToolButtonRegister = false;
    // Evaluate: a pair that can be calculated, or a result without images to filter again.
    bool SolveResult = false;
};
TActionStates ComputeActionStates(const TActionInputs& in);
// The file name without folder, or "not loaded".
std::string FileLabelText(const std::string& fileName);

// ---- layout ---------------------------------------------------------------------------------

enum class TSplitKind
{
    skExtraImage, // the EXTRA image panel of page 2
    skWavefront,  // the wavefront panel of page 3 (beside the coefficient grid)
    skRonchigram  // the Ronchigram panel of page 4
};
// round(available x ratio) clamped by the panel's rules (gridNeed: the width the coefficient
// grid needs, for the wavefront panel only).
int32_t SplitPanelWidth(TSplitKind kind, int32_t available, double ratio, int32_t gridNeed);
// The upper half of page 4: round(h x 322 / 604), at least 180 and at most h - 200.
int32_t Page4UpperHeight(int32_t pageHeight);
// The side of a square picture in a panel, at least 32.
int32_t SquareSide(int32_t width, int32_t height);
// round(wavefront panel width x 305 / 710).
int32_t InterferogramWidth(int32_t wavefrontPanelWidth);

// ---- FFTW wisdom and version ----------------------------------------------------------------

// The wisdom files of earlier installations, in the order they are taken over: the program
// folder, the class library's per-user folder of the program, the sibling settings folder.
std::vector<std::string> WisdomLegacyCandidates();
// FileVersion trimmed, else ProductVersion trimmed, else "not specified"; at most 255 characters.
std::string VersionTextOf(const std::string& fileVersion, const std::string& productVersion);

} // namespace roddier
