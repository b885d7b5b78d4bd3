#pragma once
// The rules of the OrvoRonchi window that need no window: the number texts of the edits, the
// texts of the image grid, the grey-level renderer every picture of the window uses, the texts of
// the progress line, the banner colours and the layout arithmetic. Tests reach them directly.

#include "platform/gui/Graphics.h"
#include "roddier/shared/ResultsPicture.h"
#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiValidation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ronchi
{

inline constexpr const char* RonchiProgramName = "OrvoRonchi";
// The settings file an older version kept beside the program.
inline constexpr const char* RonchiLegacySettingsName = "Marvesta.ini";

// ---- number texts ---------------------------------------------------------------------------

// Trimmed, every comma read as a point; false for anything but a finite number.
bool TryEditFloat(const std::string& text, double& value);
// The shortest text that reads back as the value, with a point.
std::string FloatToStrDot(double value);
// The number of an edit text within minimum .. maximum; raises platform::Exception with
// "NAME: "TEXT" is not a number." or "NAME must be between MIN and MAX." (MIN and MAX as %g).
double ReadNumberText(const std::string& text, const std::string& name, double minimum, double maximum);
// The obstruction edit (percent, 0 .. 90) as a fraction; 0 for anything else.
double ObstructionFromText(const std::string& text);

// ---- the image grid and its texts -------------------------------------------------------------

// The seven columns of one row of gridImages.
std::vector<std::string> ImageRowTexts(const TRonchiImageSet& set, int32_t index);
std::string UnanalysedImagesText(const TRonchiImageSet& set);
// Every used image analysed, at least one used, and the reference used.
bool AllUsedImagesAnalysed(const TRonchiImageSet& set);
// The caption of thumbnail `index` ("" for a slot without an image).
std::string ThumbCaption(const TRonchiImageSet& set, int32_t index, int32_t selected);

// ---- the grey-level renderer ------------------------------------------------------------------

struct TGrayOverlayInfo
{
    bool Overlay = false;
    double Low = 0;
    double High = 1;
    double CenterX = 0;
    double CenterY = 0;
    double Radius = 0;
    double LineNormal = 0; // degrees
    double AnalysedRadius = 0;
    double ObstructionRadius = 0;
};

inline constexpr roddier::TRgbColor RonchiPupilColour = 255;        // red
inline constexpr roddier::TRgbColor RonchiAnalysedColour = 41215;   // orange
inline constexpr roddier::TRgbColor RonchiLineNormalColour = 65535; // yellow

// A 24-bit picture of width x height (at least 1 x 1) of the image, centred, scaled to fit,
// downscaled by block means over the mask's pixels, with the pupil, analysed radius, obstruction
// and line-normal overlay. mask may be null.
roddier::TRgbImage RenderGrayPicture(const TDoubleImage& image, const TByteMask* mask, int32_t width, int32_t height,
                                     const TGrayOverlayInfo& info);
// The display levels and overlay of an entry's preview (ShowEntryPreview's rules); false when
// the entry is not loaded (the picture is cleared). `image` is the picture to render.
bool EntryPreviewInfo(const TRonchiImageEntry& entry, double obstruction, const TDoubleImage*& image,
                      TGrayOverlayInfo& info);

// ---- the analysis run -----------------------------------------------------------------------

// "m:ss" below an hour, else "h:mm:ss"; the span in days.
std::string FormatDuration(double days);
// What the progress timer shows after a tick. The state of one run's display.
struct TProgressDisplay
{
    std::string StageText;
    double StageStart = 0;    // days
    double ShownFraction = 0; // 0 .. 1
    double RunStart = 0;      // days
};
// One tick: updates the display and returns the status text ("" when the stage is still
// empty: nothing is shown). now in days.
std::string ProgressTick(TProgressDisplay& display, const std::string& stage, int32_t done, int32_t total,
                         int32_t jobsDone, int32_t jobsTotal, bool stopRequested, double now);
// The status line at the start of a run.
std::string FittingStatusText(int32_t unknownSides, const std::string& warning, const std::string& note,
                              const std::string& pupilWarning);

// ---- the result tabs -------------------------------------------------------------------------

platform::TColor ReliabilityBannerColour(TRonchiReliability grade);
// Mode, nm, +- nm, Status of GridModes row `index`.
std::vector<std::string> ModeRowTexts(const TRonchiFitResult& result, bool validated,
                                      const TRonchiValidationResult& validation, int32_t index);
// The lines of MemoSummary.
std::vector<std::string> ResultSummaryLines(const TRonchiObservations& observations, const TRonchiFitResult& result,
                                            bool validated, const TRonchiValidationResult& validation,
                                            double wavelengthNm);
// Width and height of the fit overview picture of n images (0 x 0 for none).
void FitOverviewSize(int32_t n, int32_t& width, int32_t& height);

// ---- layout ----------------------------------------------------------------------------------

// round(n x pixelsPerInch / designPixelsPerInch x fitScale).
int32_t ScaledPxFor(int32_t n, double pixelsPerInch, double designPixelsPerInch, double fitScale);
// The height of pnReliability for a text height and the tab's client height.
int32_t ReliabilityBarHeight(int32_t textHeight, int32_t tabClientHeight);
// The side of the PSF picture for the result body's height and width (design pixels already
// scaled: s186, s466, s40 are S(186), S(466), S(40)).
int32_t PsfSide(int32_t bodyHeight, int32_t bodyWidth, int32_t s186, int32_t s466, int32_t s40);

// ---- command states --------------------------------------------------------------------------

struct TCommandInput
{
    bool Busy = false;
    bool ProgressExists = false;
    bool StopRequested = false;
    int32_t Count = 0;
    int32_t Selected = -1;
    int32_t Reference = 0;
    bool SelectedLoaded = false;
    bool SelectedAnalysed = false;
    double SelectedTurn = 0;
    int32_t AnalysedCount = 0;
    bool AllUsedAnalysed = false;
    bool HasResult = false;
};

struct TCommandStates
{
    bool AddImages = false, RemoveImage = false, OpenSet = false, SaveSet = false, Analyze = false, Results = false,
         Stop = false, ImageUp = false, ImageDown = false, Reference = false, AutoOrient = false, Details = false,
         Settings = false, Pupil = false, Turn = false, Exit = false;
};

TCommandStates ComputeCommandStates(const TCommandInput& in);

} // namespace ronchi
