#pragma once
// The texts of a pair evaluation's report: the scales of the solver input, the SOR run and the
// astigmatism note (CR LF line ends).

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <cstdint>
#include <string>

namespace roddier
{

struct TScaleTextInput
{
    int32_t IntraWidth = 0, IntraHeight = 0, ExtraWidth = 0, ExtraHeight = 0; // loaded images
    bool RegisterOn = true;
    TRegistrationMethod Method = TRegistrationMethod::rmDiscCentroid;
    bool RotateExtra = true;
    int32_t InputIntraWidth = 0, InputIntraHeight = 0, InputExtraWidth = 0, InputExtraHeight = 0;
    double IntraScale = 1, ExtraScale = 1;
    std::string IntraInfo, ExtraInfo;
    std::string HeaderWarnings;
};
// The first block of the calculation report, CR LF line ends.
std::string ScaleText(const TScaleTextInput& in);

struct TSorReportInput
{
    int32_t Width = 0, Height = 0;
    double EffectivePixelUm = 0, PixelSizeUm = 0, Binning = 1;
    double PupilDiameterPx = 0, MaskSamples = 0;
    int32_t ZernikeOrder = 0, CoefficientCount = 0;
    int32_t Iterations = 0;
    std::string Backend;
    double Omega = 0;
    double Residual = 0, SourceMean = 0, SweepChange = 0;
    TRoddierSolverSettings Settings; // the settings the solve ran with
};
// The four lines of the SOR report (with the omega text of the solve's settings and the
// convergence text).
std::string SorReportText(const TSorReportInput& in);
// FloatToStrF(value, ffExponent, 3, 2): "1.23E-05", "Nan".
std::string ExponentText(double value);
// "  Astigmatism ..." of the astigmatism (doubled for a double pass) and its edge ellipticity.
std::string AstigmatismNoteText(double astigmatismNm, bool doublePass, double ellipticityPx);

} // namespace roddier
