// Prints the figures of the whole evaluation of interferogram or `.wft` files, so that a result
// can be checked by hand:
//
//   ifcore_figures [--lambda NM] [--diameter MM] [--obstruction RATIO] [--psi] FILE...
//
// Every file is one enabled item, evaluated as a single-pass test without artificial null. With
// --psi the files are one phase-shifting series without entered steps. Exit code 0 when a result
// was combined, 1 when not, 2 for a wrong command line.

#include "interferogram/engine/IFCore.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

using namespace interferogram;

namespace
{

// Each figure is one "key: value" line on standard output. The FiguresProgram test searches that
// output for texts such as "\nRMS nm: ", so a changed key or separator breaks it.
void Line(const std::string& key, const std::string& value)
{
    std::cout << key << ": " << value << "\n";
}

// The digit count is built into the format text: with 2 digits it is "%.2f", and 1.234 prints as
// 1.23.
std::string Fixed(double v, int32_t digits)
{
    return platform::Format("%." + std::to_string(digits) + "f", {v});
}

// Reads the arguments from left to right into m, which must already hold its defaults. False means
// an option without its number, an unknown option or no file at all; m may then be partly filled,
// and main only prints the usage.
bool ParseArgs(int argc, char** argv, TIFMeasurement& m)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        // One check serves the three options that take a number: it fails when the option is the
        // last argument or the next one is not a number, and otherwise leaves the number in value.
        if ((a == "--lambda" || a == "--diameter" || a == "--obstruction") &&
            !(hasValue && platform::TryStrToFloat(argv[i + 1], value)))
            return false;
        // The ++i steps over the number just used. In "--lambda 632.8 a.fits" the loop goes on at
        // a.fits instead of taking 632.8 for a file name.
        if (a == "--lambda")
            m.Optics.WavelengthNm = value, ++i;
        else if (a == "--diameter")
            m.Optics.DiameterMm = value, ++i;
        else if (a == "--obstruction")
            m.Optics.ObstructionRatio = value, ++i;
        else if (a == "--psi")
            m.Options.Method = TIFMethod::imPSI;
        else if (!a.empty() && a[0] == '-')
            return false;
        else
        {
            m.Items.push_back(InitIFImageItem(a));
            // NaN marks the step as not entered. 0 could not do so, being a real step in a series
            // such as 0, 90, 180, 270 degrees.
            if (m.Options.Method == TIFMethod::imPSI)
                m.Items.back().PsiStepDeg = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return !m.Items.empty();
}

void PrintItems(const TIFMeasurement& m, const TIFPhaseResults& phases)
{
    for (size_t i = 0; i < m.Items.size(); ++i)
    {
        const TIFImageItem& item = m.Items[i];
        Line("file", item.File);
        Line("  info", item.Info);
        Line("  outline", platform::Format("centre %.2f %.2f, radius %.2f, obstruction %.3f",
                                           {item.Pupil.CX, item.Pupil.CY, item.Pupil.R, item.Pupil.Obstruction}));
        // The index is checked first because phases may be shorter than the item list. An item
        // with neither an error nor a finished phase gets no line here.
        if (i < phases.size() && !phases[i].Error.empty())
            Line("  error", phases[i].Error);
        else if (i < phases.size() && phases[i].Ok)
            Line("  phase",
                 platform::Format("fringes %.1f, contrast %.3f, unwrap errors %d",
                                  {phases[i].CarrierFringes, phases[i].MeanContrast, phases[i].UnwrapErrors}));
    }
}

void PrintResult(const TIFResult& r, const TOpticsResult& optics, double lambda)
{
    Line("RMS nm", Fixed(r.RmsNm, 2));
    Line("PV nm", Fixed(r.PvNm, 2));
    Line("fit RMS nm", Fixed(r.FitRmsNm, 2));
    Line("fit PV nm", Fixed(r.FitPvNm, 2));
    // Both values are in nanometres, so 63.28 nm at 632.8 nm prints as 0.1000.
    Line("RMS waves", Fixed(r.RmsNm / lambda, 4));
    Line("Strehl", Fixed(r.Strehl, 4));
    Line("Strehl (Marechal)", Fixed(r.StrehlMarechal, 4));
    // The optics result has its own Ok flag; a dash keeps a figure that was not computed from
    // reading as a ratio of 0.
    Line("Strehl (PSF)", optics.Ok ? Fixed(optics.Strehl, 4) : std::string("-"));
    Line("reliability", IFReliabilityName(r.Reliability));
    for (size_t j = 0; j < r.Wavefront.Coefs.size(); ++j)
        Line(platform::Format("Z%d nm", {int32_t(j)}), Fixed(r.Wavefront.Coefs[j], 3));
    std::cout << "checks:\n" << r.Checks << "\nwarnings:\n" << r.Warnings << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    TIFMeasurement m;
    InitIFMeasurement(m);
    m.Optics.TestType = TIFTestType::ttSinglePass;
    m.Optics.ArtificialNull = false;
    if (!ParseArgs(argc, argv, m))
    {
        std::cerr << "usage: ifcore_figures [--lambda NM] [--diameter MM] [--obstruction RATIO] [--psi] FILE...\n";
        return 2;
    }
    try
    {
        std::string error;
        TIFPhaseResults phases;
        std::vector<TIFWavefront> wavefronts;
        TIFResult result;
        TOpticsResult optics;
        AnalyseMeasurement(error, m, phases, wavefronts, result, optics);
        // Comes before the error check, so the outline and error of each item are shown even when
        // no result was combined.
        PrintItems(m, phases);
        if (!error.empty())
        {
            Line("error", error);
            return 1;
        }
        PrintResult(result, optics, m.Optics.WavelengthNm);
        return 0;
    }
    catch (const platform::Exception& e)
    {
        Line("error", e.Message());
        return 1;
    }
}
