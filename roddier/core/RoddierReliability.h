#pragma once
// The reliability grade of a Roddier result and the reasons for it, from a small summary of the
// result: a single pair, a multi-frame series, a field-star set or a multi-plane fit. Nothing
// fails and nothing keeps state.

#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

// Ordered from worst to best.
enum class TRoddierReliability
{
    rrLow,
    rrLimited,
    rrNormal,
    rrHigh
};

enum class TRoddierResultKind
{
    rkNone,
    rkPair,
    rkMultiFrame,
    rkFullFrame,
    rkMultiPlane
};

struct TRoddierReliabilityInput
{
    TRoddierResultKind Kind = TRoddierResultKind::rkNone;
    int32_t Count = 0;     // pair: 1; multi-frame: accepted pairs; stars: solved; planes: fitted
    int32_t Total = 0;     // multi-frame: pairs analysed; field stars: stars selected
    int32_t Positions = 0; // multi-plane: distinct plane positions
    double MeanRmsNm = 0;
    double RmsSpreadNm = 0;
    double SorResidual = 0; // relative residual of a SOR solve; NaN when not solved by SOR
    double SorTolerance = 0;
    std::string Warning;       // the small-defocus warning of a pair
    std::string SecondWarning; // the caustics warning of a pair
    std::string InputNote;
    std::string AnalysisText; // multi-frame and multi-plane: the analysis' warnings
};

// Every field zero or empty, then the kind, MeanRmsNm, RmsSpreadNm and SorResidual NaN and
// SorTolerance 0.001.
void InitReliability(TRoddierReliabilityInput& in, TRoddierResultKind kind);
// The worst level of the warnings that apply; their texts are appended to `lines` when given.
TRoddierReliability BuildReliabilityVerdict(const TRoddierReliabilityInput& in, std::vector<std::string>* lines);
std::string ReliabilityGradeText(TRoddierReliability grade);
// The grade text, " - " and the lines joined by "; ", or " - repeatable measurement without
// warnings" when there is none.
std::string ReliabilityShortText(const TRoddierReliabilityInput& in);

} // namespace roddier
