/*
 * Supplies the starting records of a measurement, the report names of two enumerations and the
 * factor that scales a wavefront by test type.
 */
#include "interferogram/model/IFModel.h"

namespace interferogram
{

TIFOptics DefaultIFOptics()
{
    return TIFOptics{};
}

TIFOptions DefaultIFOptions()
{
    return TIFOptions{};
}

TIFImageItem InitIFImageItem(const std::string& fileName)
{
    TIFImageItem item;
    item.File = fileName;
    item.Enabled = true;
    // NaN marks a step that was not entered; 0 would read as a real step of 0 degrees.
    item.PsiStepDeg = std::numeric_limits<double>::quiet_NaN();
    item.Group = 1;
    return item;
}

std::string IFTestTypeName(TIFTestType testType)
{
    switch (testType)
    {
    case TIFTestType::ttAutocollimation:
        return "Autocollimation (double pass)";
    case TIFTestType::ttCenterOfCurvature:
        return "Centre of curvature";
    // ttSinglePass and values outside the enumeration end here.
    default:
        return "Single pass";
    }
}

std::string IFReliabilityName(TIFReliability reliability)
{
    switch (reliability)
    {
    case TIFReliability::irLimited:
        return "LIMITED";
    case TIFReliability::irNormal:
        return "NORMAL";
    case TIFReliability::irHigh:
        return "HIGH";
    default:
        return "LOW";
    }
}

double TestTypeFactor(TIFTestType testType)
{
    return testType == TIFTestType::ttAutocollimation ? 0.5 : 1.0;
}

} // namespace interferogram
