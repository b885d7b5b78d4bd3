// The numeric core of the Roddier analyser from the command line, for the end-to-end tests: a
// pair of FITS files (EXTRA as recorded) and the instrument in, the chain of RunRoddierChain,
// and the numbers out, one "name value" line each.
//
// usage: roddier_endtoend INTRA.fits EXTRA.fits --aperture-mm A --focal-mm F --pixel-um P
//        --wavelength-nm L --defocus-mm D [--obstruction O] [--star-distance-m S] [--disc-px D] [--order N]
//        [--dm | --dm-adaptive] [--dm-grid G] [--dm-passes N]
// Exit code 0 when the chain ran (each step's failure is printed as its reason), 2 for bad
// arguments or unreadable files.

#include "framework/image/FitsSimple.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/tests/RoddierChain.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{

using roddier::testing::ChainTerm;

// The whole text has to be a number: "2.2" passes, while "2.2mm" leaves end at the "m" and an
// empty text leaves it at the start, and both raise. The message names the option.
double NumberArg(const std::string& name, const char* text)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0')
        throw std::runtime_error("not a number for " + name + ": " + text);
    return v;
}

// The failed flag comes first in either case; after a failure only the reason follows, so a reader
// must test the flag before it looks for the numbers.
void PrintPair(const char* stage, const roddier::TRoddierPairResult& pair)
{
    std::printf("%s.failed %d\n", stage, pair.Failed ? 1 : 0);
    if (pair.Failed)
    {
        std::printf("%s.reason %s\n", stage, pair.RejectionReason.c_str());
        return;
    }
    const roddier::TWavefrontResult& w = pair.Wavefront;
    std::printf("%s.rms_nm %.4f\n%s.pv_nm %.4f\n%s.strehl %.5f\n", stage, pair.RmsNm, stage, pair.PvNm, stage,
                pair.Strehl);
    // The indices become part of the name: N = 3, M = 1 in the stage "geometric" prints as
    // geometric.z3_1.
    for (const roddier::TZernikeCoefficient& c : w.Coefficients)
        std::printf("%s.z%d_%d %.4f\n", stage, c.N, c.M, ChainTerm(w, c.N, c.M));
    std::printf("%s.sor_residual %.3e\n%s.artificial_star_nm %.4f\n%s.backend %s\n", stage, pair.SorResidual, stage,
                pair.ArtificialStarCorrectionNm, stage, pair.Backend.c_str());
    std::printf("%s.pupil_radius_px %.4f\n", stage, pair.Calibration.DiscRadiusPx);
    std::printf("%s.shift_px %.3f %.3f\n%s.disc_px %.3f\n", stage, pair.Mapping.ShiftX, pair.Mapping.ShiftY, stage,
                pair.MeanDiscPx);
}

int Run(int argc, char** argv)
{
    roddier::InitRoddierCoreSettings();
    roddier::InitAdvancedSettings();
    roddier::testing::TChainInput in;
    // The zeros wait for the options to fill them; 550 is the wavelength in nm that holds when
    // --wavelength-nm is not given.
    in.Instrument = {0, 0, 0, 1, 550, 0};
    std::string intraFile, extraFile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // These two take no value, so they are handled before the code below that would consume
        // the next argument as one.
        if (a == "--dm" || a == "--dm-adaptive")
        {
            in.DmFit = true;
            // The adaptive search stays on once asked for, so --dm and --dm-adaptive may be given
            // together in either order.
            in.DmAdaptive = in.DmAdaptive || a == "--dm-adaptive";
            continue;
        }
        // An argument without the leading "--" is a file name: the first fills INTRA, the next
        // EXTRA.
        if (a.rfind("--", 0) != 0)
        {
            (intraFile.empty() ? intraFile : extraFile) = a;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("missing value for " + a);
        // Taking the value here moves i past it, so a negative one such as "-3" is not mistaken
        // for a file name. It is parsed before the option's name is checked: "--foo bar" is
        // reported as a bad number, "--foo 1" as an unknown option.
        const double v = NumberArg(a, argv[++i]);
        // The order, grid and passes are cut to whole numbers: --order 8.9 gives 8.
        if (a == "--aperture-mm")
            in.Instrument.ApertureMm = v;
        else if (a == "--focal-mm")
            in.Instrument.FocalLengthMm = v;
        else if (a == "--pixel-um")
            in.Instrument.PixelSizeUm = v;
        else if (a == "--wavelength-nm")
            in.Instrument.WavelengthNm = v;
        else if (a == "--defocus-mm")
            in.Instrument.DefocusMm = v;
        else if (a == "--obstruction")
            in.Obstruction = v;
        else if (a == "--star-distance-m")
            in.StarDistanceM = v;
        else if (a == "--disc-px")
            in.DiscDiameterPx = v;
        else if (a == "--order")
            in.ZernikeOrder = int32_t(v);
        else if (a == "--dm-grid")
            in.DmGrid = int32_t(v);
        else if (a == "--dm-passes")
            in.DmPasses = int32_t(v);
        else
            throw std::runtime_error("unknown option " + a);
    }
    // Testing EXTRA covers both files, since it is filled only once INTRA has a name.
    if (extraFile.empty())
        throw std::runtime_error("two FITS files are needed (INTRA, EXTRA)");
    // Both loads write to this header and nothing reads it afterwards; the instrument comes from
    // the options alone.
    framework::TFitsHeader header;
    framework::LoadFitsPlane(intraFile, in.Intra, header);
    framework::LoadFitsPlane(extraFile, in.Extra, header);

    const roddier::testing::TChainOutput out = roddier::testing::RunRoddierChain(in);
    PrintPair("geometric", out.Geometric);
    if (in.DmFit)
        PrintPair("dm", out.Dm);
    if (in.DmFit && !out.Dm.Failed)
    {
        std::string text;
        roddier::AdvancedDiagnosticsText(text, out.Dm.Diagnostics, "");
        // The markers let a reader cut out the free text between them, which does not follow the
        // "name value" form.
        std::printf("diagnostics.begin\n%sdiagnostics.end\n", text.c_str());
    }
    std::printf("verdict.grade %s\n", roddier::ReliabilityGradeText(out.Grade).c_str());
    // The name repeats for each line of the verdict, so a reader has to collect them rather than
    // keep the last.
    for (const std::string& line : out.VerdictLines)
        std::printf("verdict.line %s\n", line.c_str());
    // The markers are printed even when the final pair failed and there is no report between them.
    std::printf("report.begin\n%sreport.end\n", out.MapsReport.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Bad arguments raised in Run end here as exit code 2, with the message on stderr, apart from
    // the results on stdout.
    try
    {
        return Run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "roddier_endtoend: %s\n", e.what());
        return 2;
    }
}
