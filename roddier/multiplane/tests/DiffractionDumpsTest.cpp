// The diagnostic FITS dumps: fitsverify and astropy read every file, the block sizes, the text
// file and the overwrite of a second dump.

#include "roddier/multiplane/DiffractionDumps.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using orvo::testing::TScopedEnv;
using testing::Plane;
using testing::TMpCase;

struct TDumpSetup
{
    TMpCase Case;
    TSolver Solver;
    TMeasurementPlaneArray Planes;

    TDumpSetup()
    {
        Case.Planes = {Plane(-1.0, 40, 36, 19.3, 17.8), Plane(1.2, 40, 36, 20.1, 17.2)};
        for (TPlaneGeometry& g : Case.Planes)
            g.PitchXUm = g.PitchYUm = 7.52;
        Case.MinPad = 2;
        Case.N = 0;
        const TScopedEnv cpu("RODDIER_MP_GPU", "0");
        Solver.Pupil = Case.Pupil();
        Solver.Propagator = std::make_unique<TMultiPlanePropagator>(Solver.Pupil, Case.Planes, Case.Plan());
        auto prepared = std::make_shared<TPreparedPlaneArray>();
        for (int32_t i = 0; i < 2; ++i)
        {
            TPreparedPlane p;
            p.Data = TDoubleImage(36, 40, 0.0);
            for (size_t e = 0; e < p.Data.Size(); ++e)
                p.Data.Data()[e] = 100 + double((e * 7919) % 101) * 0.37;
            p.Valid = framework::TByteMask(36, 40, 1);
            p.Valid[3][4] = p.Valid[10][11] = 0;
            p.Variance = TDoubleImage(36, 40, 1.0);
            p.ValidCount = 36 * 40 - 2;
            p.Weight = 1;
            prepared->push_back(std::move(p));
            TMeasurementPlane m;
            m.Name = i == 0 ? "intra" : "extra";
            Planes.push_back(std::move(m));
        }
        Solver.Planes = prepared;
        Solver.RebuildObjective(3);
        Solver.Coefficients = {20, -30, 10, 15, -10, 5, 8.125};
    }
};

// The samples of a FITS file as astropy reads them, written out as little-endian doubles.
TDoubleImage ReadWithAstropy(const std::string& fits, const std::string& scratch)
{
    const orvo::testing::TToolResult r = orvo::testing::RunTool(
        {"/usr/bin/python3", "-c",
         "import sys, numpy as np\nfrom astropy.io import fits\nd = fits.getdata(sys.argv[1])\n"
         "open(sys.argv[2], 'w').write('%d %d\\n' % d.shape)\nd.astype('<f8').tofile(sys.argv[2] + '.bin')",
         fits, scratch});
    if (r.ExitCode != 0)
        throw std::runtime_error(r.Output);
    int32_t h = 0, w = 0;
    std::ifstream shape(scratch);
    shape >> h >> w;
    TDoubleImage image(h, w, 0.0);
    std::ifstream in(scratch + ".bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(image.Data()), std::streamsize(image.Size() * 8));
    return image;
}

bool SameSamples(const TDoubleImage& a, const TDoubleImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (size_t e = 0; e < a.Size(); ++e)
        if (!(a.Data()[e] == b.Data()[e] || (std::isnan(a.Data()[e]) && std::isnan(b.Data()[e]))))
            return false;
    return true;
}

TEST(PlaneDumps, PeersReadEveryFileAndTheTextHasItsFormat)
{
    TDumpSetup s;
    const orvo::testing::TTempDir tmp;
    const std::string dir = tmp.Path() + "a/b/dump";
    WritePlaneDumps(dir, s.Solver, s.Planes, {0, 1});
    for (int32_t k = 0; k < 2; ++k)
    {
        TDoubleImage m;
        double alpha = 0, b = 0;
        s.Solver.Objective->SimulatePlane(k, s.Solver.Coefficients, m, alpha, b);
        const TPreparedPlane& p = (*s.Solver.Planes)[size_t(k)];
        TDoubleImage model(36, 40, 0.0), residual(36, 40, 0.0);
        for (size_t e = 0; e < m.Size(); ++e)
        {
            model.Data()[e] = alpha * m.Data()[e] + b;
            residual.Data()[e] = p.Valid.Data()[e] ? p.Data.Data()[e] - model.Data()[e] : NAN;
        }
        const std::pair<const char*, const TDoubleImage*> files[] = {
            {"data", &p.Data}, {"model", &model}, {"residual", &residual}};
        for (const auto& [kind, expected] : files)
        {
            const std::string file = dir + "/plane" + std::to_string(k + 1) + "_" + kind + ".fits";
            const orvo::testing::TToolResult v = orvo::testing::RunTool({"fitsverify", "-q", file});
            EXPECT_EQ(v.ExitCode, 0) << v.Output;
            EXPECT_EQ(v.Output.rfind("verification OK: ", 0), 0u) << v.Output; // no error, no warning
            const TDoubleImage back = ReadWithAstropy(file, tmp.Path() + "read");
            EXPECT_TRUE(SameSamples(back, *expected)) << file;
            EXPECT_EQ(std::filesystem::file_size(file), 2880u + 11520u); // 40 x 36 x 8: 4 whole blocks
        }
        const TDoubleImage back =
            ReadWithAstropy(dir + "/plane" + std::to_string(k + 1) + "_residual.fits", tmp.Path() + "read");
        EXPECT_TRUE(std::isnan(back[3][4]));
        EXPECT_TRUE(std::isnan(back[10][11]));
    }
    const std::string text = orvo::testing::ReadTextFile(dir + "/geometry.txt");
    EXPECT_EQ(text.rfind("plane1 intra z=-1 axis=19.3,17.8 pitch=7.52 alpha=", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nplane2 extra z=1.2 axis=20.1,17.2 pitch=7.52 alpha="), std::string::npos);
    EXPECT_NE(text.find("\r\ncoefficients:\r\nZ(2,-2) 20\r\nZ(2,0) -30\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nZ(3,3) 8.125\r\n"), std::string::npos);
    TDoubleImage m;
    double alpha = 0, b = 0;
    s.Solver.Objective->SimulatePlane(0, s.Solver.Coefficients, m, alpha, b);
    EXPECT_NE(text.find(" alpha=" + platform::FloatToStr(alpha) + " b=" + platform::FloatToStr(b) + " lambda=0\r\n"),
              std::string::npos);
    size_t lf = 0, crlf = 0;
    for (size_t k = 0; k < text.size(); ++k)
        if (text[k] == '\n')
            ++lf, crlf += k > 0 && text[k - 1] == '\r';
    EXPECT_EQ(lf, crlf);

    // A second dump into the same folder overwrites the files of equal numbers.
    const std::string before = orvo::testing::ReadTextFile(dir + "/plane1_model.fits");
    s.Solver.Coefficients[1] = 40;
    WritePlaneDumps(dir, s.Solver, s.Planes, {0, 1});
    EXPECT_NE(orvo::testing::ReadTextFile(dir + "/plane1_model.fits"), before);
    EXPECT_NE(orvo::testing::ReadTextFile(dir + "/geometry.txt").find("Z(2,0) 40\r\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 7);
}

TEST(PlaneDumps, BlockSizesAndFolderErrors)
{
    const orvo::testing::TTempDir tmp;
    struct Row
    {
        int32_t W, H;
        uintmax_t Size;
    };
    for (const Row& r : {Row{100, 100, 2880 + 80640}, Row{36, 10, 2880 + 2880}, Row{1, 1, 2880 + 2880}})
    {
        const std::string file = tmp.Path() + "t.fits";
        WriteFitsDouble(file, TDoubleImage(r.H, r.W, 1.5));
        EXPECT_EQ(std::filesystem::file_size(file), r.Size) << r.W << " x " << r.H;
        const std::string bytes = orvo::testing::ReadTextFile(file);
        auto card = [](std::string text) { return text + std::string(80 - text.size(), ' '); };
        EXPECT_EQ(bytes.substr(0, 80), card("SIMPLE  =                    T"));
        EXPECT_EQ(bytes.substr(240, 80),
                  card("NAXIS1  = " + std::string(20 - std::to_string(r.W).size(), ' ') + std::to_string(r.W)));
        EXPECT_EQ(bytes.substr(400, 80), card("ROWORDER= 'TOP-DOWN'           / first row = top of the image"));
        EXPECT_EQ(bytes.substr(480, 80), card("END"));
        // 1.5 is 0x3FF8000000000000, most significant byte first.
        EXPECT_EQ(bytes.substr(2880, 8), std::string("\x3f\xf8\0\0\0\0\0\0", 8));
    }
    {
        // The whole file of varied values (NaN, infinities, -0, tiny and huge), as the writer has
        // always made it.
        TDoubleImage image(7, 5, 0.0);
        for (size_t e = 0; e < image.Size(); ++e)
            image.Data()[e] = (double(e) - 17.25) * 1e-3 * std::pow(10.0, double(e % 9) * 37.0 - 150.0);
        image.Data()[1] = std::numeric_limits<double>::quiet_NaN();
        image.Data()[2] = -std::numeric_limits<double>::infinity();
        image.Data()[3] = -0.0;
        const std::string file = tmp.Path() + "v.fits";
        WriteFitsDouble(file, image);
        EXPECT_EQ(orvo::testing::FileDigest(file), "8fa27d1344b8d146");
        EXPECT_EQ(orvo::testing::RunTool({"fitsverify", "-q", "-e", file}).ExitCode, 0);
    }
    std::string header;
    AddFitsCard(header, std::string(90, 'x'));
    AddFitsCard(header, "END");
    EXPECT_EQ(header.size(), 160u);
    EXPECT_EQ(header.substr(80), "END" + std::string(77, ' '));

    // A folder below a file cannot be created: the file error reaches the caller.
    orvo::testing::WriteTextFile(tmp.Path() + "file", "x");
    TDumpSetup s;
    EXPECT_THROW(WritePlaneDumps(tmp.Path() + "file/dump", s.Solver, s.Planes, {0, 1}), platform::EInOutError);
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "file/dump"));
}

} // namespace
} // namespace roddier
