// Writes the set of one job case of the controller script from the seeded spot generator, with
// what the program's outputs are checked against.
//
//   sh_job_fixture CASE FOLDER      FOLDER/set.txt names the set file written for the case;
//                                   FOLDER/expect.ini holds the truth and the engine's figures
//   sh_job_fixture wftload FILE     prints the size of the map that LoadWft reads
//
// CASE: single (a reference image and three images, the set in a folder whose name has blanks and
// non-ASCII letters), coc (a paraboloid seen from its centre of curvature), calib (the reference
// as a calibration file made from the reference image), ideal (the ideal grid as the source),
// large (the images of single six times over), unreadable (every image unreadable). Every set
// takes the generator's pupil as entered by hand, so the figures compare with the truth of the
// pupil mask.
#include "framework/image/OrvoWft.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "shartman/engine/SHProtocol.h"
#include "shartman/engine/SHSet.h"
#include "shartman/tests/SHTestData.h"

#include <QImage>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace shartman;

namespace
{

int Fail(const std::string& text)
{
    std::fprintf(stderr, "sh_job_fixture: %s\n", text.c_str());
    return 1;
}

std::string F(double v)
{
    return platform::FloatToStr(v);
}

// A generator frame as a 16-bit PNG (for the scenes the generator writes no files of).
bool WritePng(const framework::TDoubleImage& frame, const std::string& file)
{
    QImage image(frame.Width(), frame.Height(), QImage::Format_Grayscale16);
    for (int32_t y = 0; y < frame.Height(); ++y)
    {
        auto* line = reinterpret_cast<uint16_t*>(image.scanLine(y));
        for (int32_t x = 0; x < frame.Width(); ++x)
            line[x] = uint16_t(std::clamp(frame[y][x], 0.0, 65535.0));
    }
    return image.save(QString::fromStdString(file), "PNG");
}

TSHMeasurement BaseSet()
{
    TSHMeasurement m;
    InitMeasurement(m);
    m.Title = "M1";
    m.Sensor = TSHSensor{165, 6.0, 5.5, 632.8};
    m.System.ObstructionPct = 25;
    const auto p = sh_test::SceneTruth("sref")["pupil"];
    m.Options.Pupil = {true, p["center_x"].get<double>(), p["center_y"].get<double>(), p["radius"].get<double>()};
    m.RefImageFile = sh_test::SceneDir("sref") + "sref.png";
    for (const char* name : {"simg1", "simg2", "simg3"})
    {
        TSHImageItem item;
        item.FileName = sh_test::SceneDir(name) + name + ".png";
        m.Images.push_back(std::move(item));
    }
    return m;
}

int PrintWftSize(const std::string& file)
{
    framework::TOrvoWftData data;
    const std::string error = framework::LoadWft(file, 0, 0, data);
    if (!error.empty())
        return Fail(file + ": " + error);
    std::printf("%d %d\n", data.Map.Width(), data.Map.Height());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && argv[1] == std::string("wftload"))
        return PrintWftSize(argv[2]);
    if (argc != 3)
        return Fail("usage: sh_job_fixture CASE FOLDER");
    const std::string kind = argv[1];
    const std::string folder = platform::IncludeTrailingPathDelimiter(argv[2]);
    if (!platform::ForceDirectories(folder))
        return Fail("cannot make " + folder);
    TSHMeasurement m = BaseSet();
    std::string setFile = folder + "set.shset";
    std::string expect = "[Expect]\r\n";
    if (kind == "single")
    {
        const std::string odd = folder + "Mirror set \xc3\xa4\xc3\xb6/";
        platform::ForceDirectories(odd);
        setFile = odd + "M1 \xc3\xa9.shset";
    }
    else if (kind == "coc")
    {
        const std::string file = folder + "cocp.png";
        if (!WritePng(sh_test::SceneFrame("cocp"), file))
            return Fail("cannot write " + file);
        m.Images.resize(1);
        m.Images[0].FileName = file;
        m.System.TestMode = TSHTestMode::tmCenterOfCurvature;
        m.System.FocalMm = 2400;
        m.System.ConicTarget = -1;
        expect += "Conic=-1\r\n";
    }
    else if (kind == "calib")
    {
        TSHReference ref;
        const TSHReference fromImage = [&]
        {
            TSHMeasurement copy = BaseSet();
            TSHReference r;
            BuildReference(copy, r);
            return r;
        }();
        if (!fromImage.Valid)
            return Fail("no reference: " + fromImage.Error);
        WriteCalibrationFile(folder + "sref_calibration.json", m.Sensor, fromImage);
        // The coefficients of the same set with the reference image.
        TSHMeasurement withImage = BaseSet();
        TSHResult r;
        if (!EvaluateMeasurement(withImage, ref, r))
            return Fail("reference image set: " + r.Message);
        for (int32_t j = 3; j < r.ModeCount; ++j)
            expect += "Coef" + std::to_string(j) + "=" + F(r.Annular[size_t(j)]) + "\r\n";
        m.CalSource = TSHCalSource::csFile;
        m.CalFile = folder + "sref_calibration.json";
    }
    else if (kind == "ideal")
    {
        m.CalSource = TSHCalSource::csIdealGrid;
        m.RefImageFile.clear();
        expect += "Reason=no reference image: ideal grid, the result depends on the nominal pitch and pixel size\r\n";
    }
    else if (kind == "large")
    {
        // The three images many times over: an analysis of some seconds, to be stopped in its
        // middle (nothing is evaluated in-process for it).
        const size_t three = m.Images.size();
        for (int32_t copy = 1; copy < 6; ++copy)
            for (size_t i = 0; i < three; ++i)
            {
                TSHImageItem item;
                item.FileName = m.Images[i].FileName;
                m.Images.push_back(std::move(item));
            }
    }
    else if (kind == "unreadable")
    {
        for (size_t i = 0; i < m.Images.size(); ++i)
        {
            m.Images[i].FileName = folder + "broken" + std::to_string(i) + ".png";
            platform::ReplaceFileContents(m.Images[i].FileName, "no picture");
        }
    }
    else
        return Fail("unknown case " + kind);

    SaveSHSetFile(m, setFile);
    if (kind == "large")
        return platform::ReplaceFileContents(folder + "set.txt", setFile) ? 0 : Fail("cannot write set.txt");
    // What the engine gives in-process on the same set, and the truth of the generator.
    TSHMeasurement read;
    std::string error;
    if (!LoadSHSetFile(setFile, read, error))
        return Fail(error);
    TSHReference ref;
    TSHResult r;
    const bool ok = EvaluateMeasurement(read, ref, r);
    expect += std::string("EngineValid=") + (ok ? "1" : "0") + "\r\n";
    if (ok)
    {
        expect += "EngineRmsNm=" + F(r.RmsNm) + "\r\nEnginePvNm=" + F(r.PvNm) + "\r\nEngineStrehl=" + F(r.Strehl) +
                  "\r\nEngineReliability=" + SHReliabilityName(r.Reliability) +
                  "\r\nEngineBestConic=" + F(r.BestConic) + "\r\n";
        ExportWft(folder + "engine.wft", r, read);
        const std::vector<double> truth =
            sh_test::SceneTruth(kind == "coc" ? "cocp" : "simg1")["annular_coefficients"].get<std::vector<double>>();
        double sq = 0;
        for (int32_t j = 3; j < r.ModeCount; ++j)
            if (!r.Excluded[size_t(j)] && size_t(j) < truth.size())
                sq += truth[size_t(j)] * truth[size_t(j)];
        expect += "TruthRmsNm=" + F(std::sqrt(sq)) + "\r\n";
    }
    if (!platform::ReplaceFileContents(folder + "expect.ini", expect) ||
        !platform::ReplaceFileContents(folder + "set.txt", setFile))
        return Fail("cannot write the expectations");
    return 0;
}
