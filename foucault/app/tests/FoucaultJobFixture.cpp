// Writes the set of one job case of the controller script, with what the program's outputs are
// checked against.
//
//   foucault_job_fixture CASE FOLDER   FOLDER/set.txt names the set file written for the case;
//                                      FOLDER/expect.ini holds the truth and the engine's figures
//
// CASE: typed (readings on both axes with astigmatism, the set in a folder whose name has blanks
// and non-ASCII letters), series (a Foucaultgram series of a mirror of conic -0.8 as FITS files,
// no typed runs), single (one Foucaultgram near the nulls with four calibration images and one
// with the knife out of the beam, automatic calibration), failing (a run without readings).
#include "foucault/app/FoucaultWindowRules.h"
#include "foucault/engine/tests/FoucaultTestFits.h"
#include "foucault/engine/FoucaultSet.h"
#include "foucault/engine/tests/FoucaultTruth.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace foucault;

namespace
{

std::string F(double v)
{
    return platform::FloatToStr(v);
}

// The mirror of the renderer with six equal-area zones.
TFoucaultMeasurement RenderedMirror(TSynthMirror& synth)
{
    synth.ActualConic = -0.8;
    synth.ImageSize = 200;
    synth.PupilRadiusPx = 80;
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Title = "rendered mirror";
    m.Mirror = synth.Mirror;
    MakeEqualAreaZones(m.Zones, 6, synth.Mirror.DiameterMm, 10);
    m.Runs.clear();
    return m;
}

void AddImage(TFoucaultMeasurement& m, const TSynthMirror& synth, const std::string& file, double knife, double lateral)
{
    TDoubleImage image;
    RenderSynthFoucaultgram(image, synth, knife, lateral);
    foucault_test::WriteFits(file, image);
    TFoucaultImageItem item;
    item.FileName = file;
    item.KnifeMm = knife;
    m.Images.push_back(item);
}

std::string ZoneTruth(const TFoucaultMeasurement& m, const TSynthMirror& synth)
{
    std::string text;
    for (size_t z = 0; z < m.Zones.size(); ++z)
        text +=
            "Zone" + std::to_string(z + 1) + "=" + F(SynthZoneReading(synth, ZoneCentre(m.Mirror, m.Zones[z]))) + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: foucault_job_fixture CASE FOLDER\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string folder = platform::IncludeTrailingPathDelimiter(argv[2]);
    try
    {
        std::string expect = "[Expect]\n";
        std::string set;
        if (kind == "typed" || kind == "failing")
        {
            const nlohmann::json& c = foucault_test::Case(kind == "typed" ? "astig_moving" : "parab_moving_8z_3r");
            const foucault_test::TCaseData d = foucault_test::Data(c);
            TFoucaultMeasurement m = DefaultFoucaultMeasurement();
            m.Title = "job mirror";
            m.Mirror = d.Mirror;
            m.Zones = d.Zones;
            m.Runs = kind == "typed" ? d.Runs : TReadingRuns{NewReadingRun("empty", int32_t(d.Zones.size()))};
            const std::string dir = folder + (kind == "typed" ? "Spiegel für 8 Zoll/" : "");
            platform::ForceDirectories(dir);
            set = dir + "mirror set.foucaultset";
            SaveFoucaultSet(m, set);
            if (kind == "typed")
            {
                const TFoucaultResult r = EvaluateFoucault(m.Mirror, m.Zones, m.Runs);
                expect += "EngineRmsNm=" + F(r.TotalRmsNm) + "\nEnginePvNm=" + F(r.TotalPvNm) +
                          "\nEngineStrehl=" + F(r.TotalStrehl) +
                          "\nEngineRmsUncNm=" + F(JobContractResult(r, m.Mirror, "", set).RmsUncNm) + "\n";
                const auto& t = c["truth"];
                expect += "TruthRmsNm=" + F(t["wavefront_rms"].get<double>()) +
                          "\nDiameterMm=" + F(m.Mirror.DiameterMm) + "\nRocMm=" + F(m.Mirror.RocMm) +
                          "\nRoc90Mm=" + F(t["R90"].get<double>()) + "\nWavelengthNm=" + F(m.Mirror.WavelengthNm) +
                          "\n";
            }
        }
        else if (kind == "series" || kind == "single")
        {
            TSynthMirror synth;
            TFoucaultMeasurement m = RenderedMirror(synth);
            platform::ForceDirectories(folder);
            if (kind == "series")
            {
                int k = 0;
                for (double a = -0.2; a <= 2.2 + 1e-9; a += 0.2, ++k)
                    AddImage(m, synth, folder + "series " + std::to_string(k) + ".fits", a, 0);
                expect += "Conic=-0.8\n";
            }
            else
            {
                synth.ShadowWidthMm = 0.1;
                synth.NoiseSigma = 0.005;
                int k = 0;
                for (const double a : {1.0, 0.9, 1.1, 0.8, 1.2})
                    AddImage(m, synth, folder + "single " + std::to_string(k++) + ".fits", a, 0);
                AddImage(m, synth, folder + "knife out.fits", 1.0, -5);
                m.ImageOptions.SingleImage = 0;
                m.ImageOptions.SingleCalib = TSingleCalibration::scAuto;
                TReadingRun run = NewReadingRun("single Foucaultgram", int32_t(m.Zones.size()));
                run.FromSingle = true;
                m.Runs.push_back(run);
                expect += ZoneTruth(m, synth);
            }
            set = folder + "images.foucaultset";
            SaveFoucaultSet(m, set);
        }
        else
        {
            std::fprintf(stderr, "foucault_job_fixture: unknown case %s\n", kind.c_str());
            return 2;
        }
        orvo::testing::WriteTextFile(folder + "set.txt", set);
        orvo::testing::WriteTextFile(folder + "expect.ini", expect);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "foucault_job_fixture: %s\n", e.what());
        return 1;
    }
}
