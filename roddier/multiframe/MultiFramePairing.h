#pragma once
// Pairing of the frames of a multi-frame series: every INTRA frame matched with at most one EXTRA
// frame, or the user's pair numbers followed; the frames left over with the reason for each; the
// defocus sign checks over the frame list. Pairing raises nothing: what cannot be paired is
// reported in the unpaired list.

#include "roddier/multiframe/MultiFrameUnit.h"

#include <string>
#include <vector>

namespace roddier
{

struct TFramePairIndex
{
    int32_t IntraFrame = 0;
    int32_t ExtraFrame = 0;
    TPairKind Kind = TPairKind::pkSymmetric;
};
using TFramePairIndexArray = std::vector<TFramePairIndex>;

// One used frame of the pairing: its index, its position among the used frames of its kind, its
// defocus magnitude in mm and where that came from.
struct TPairingKey
{
    int32_t FrameIndex = 0;
    int32_t Order = 0;
    double Defocus = 0;
    TDefocusSource Source = TDefocusSource::dsUnknown;
    bool Taken = false;
};

// The defocus difference in mm of a possible pair, or -1 when the two may not pair; `asymmetric`
// tells whether it pairs only as an asymmetric pair.
double CandidateDifference(const TPairingKey& intra, const TPairingKey& extra, const TMultiFrameOptions& options,
                           bool& asymmetric);

using TPairingKeys = std::vector<TPairingKey>;

// The pairing of the used frames once their keys are built (one list per kind, in frame order):
// the warnings on frames paired by the disc-derived defocus or without any defocus, the candidates
// sorted stably by difference (equal within 1e-9), order distance and INTRA order, the greedy
// selection, the pairs sorted by INTRA frame, and the unpaired frames with the nearest free
// partner. Marks the keys taken.
void PairKeys(TPairingKeys& intra, TPairingKeys& extra, const TMultiFrameOptions& options, TFramePairIndexArray& pairs,
              TUnpairedFrameArray& unpaired, std::string& warnings);

// The defocus magnitude of one frame for the pairing and its source: the frame's, else the
// instrument's, else the one derived from the entered or measured disc (MeasureDisc with the
// obstruction), else 0 and unknown. FrameIndex and Order stay 0.
TPairingKey PairingDefocus(const TRoddierFrame& frame, const TRoddierInstrument& instrument, double obstruction);
// The pairing of a series: manual when the options say so, else the keys of the used frames in
// frame order through PairKeys. Pairs and unpaired frames are cleared first; warnings are appended.
void PairFrames(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument,
                const TMultiFrameOptions& options, double obstruction, TFramePairIndexArray& pairs,
                TUnpairedFrameArray& unpaired, std::string& warnings);

// Appends `message` to `text` with "; " in between; an empty message changes nothing.
void AppendMessage(std::string& text, const std::string& message);
// Follows the frames' pair numbers: exactly one used INTRA and one used EXTRA frame per number
// form a pair, in the order the numbers first occur; every other used frame is unpaired.
void PairFramesManually(const TRoddierFrameArray& frames, TFramePairIndexArray& pairs, TUnpairedFrameArray& unpaired);
// Frames whose defocus sign contradicts the majority sign of their kind, or mixed signs under
// one majority; empty when all is well.
std::string CheckDefocusSigns(const TRoddierFrameArray& frames);
// "<label>: <reason>" of every entry inside the array, joined by "; ".
std::string UnpairedFramesText(const TRoddierFrameArray& frames, const TUnpairedFrameArray& unpaired);

} // namespace roddier
