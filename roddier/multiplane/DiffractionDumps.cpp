/*
 * Writes the state of a solver to a folder for inspection: for each plane the prepared data, the
 * fitted model and their residual as 64-bit FITS images, then a text file with geometry and
 * coefficients. WritePlaneDumps drives it, simulating each plane at the solver's current
 * coefficients and handing the images to WriteFitsDouble. The solver must already hold its
 * prepared planes, propagator and objective, since all three are dereferenced unchecked.
 */
#include "roddier/multiplane/DiffractionDumps.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace roddier
{
namespace
{

void WriteDurable(const std::string& fileName, const std::string& bytes)
{
    // The || chain stops at the first failure, so Commit runs only after a successful open and
    // write.
    platform::TDurableFile file(fileName);
    if (!file.IsOpen() || !file.Write(bytes) || !file.Commit())
        throw platform::EInOutError(file.Error());
}

} // namespace

void AddFitsCard(std::string& header, const std::string& card)
{
    header += framework::FitsCard(card);
}

void WriteFitsDouble(const std::string& fileName, const framework::TDoubleImage& image)
{
    framework::TFitsCardWriter header;
    header.AddBool("SIMPLE", true, "");
    header.AddInt("BITPIX", -64, "");
    header.AddInt("NAXIS", 2, "");
    header.AddInt("NAXIS1", image.Width(), "");
    header.AddInt("NAXIS2", image.Height(), "");
    // FITS itself fixes no display direction and many readers put the first row at the bottom;
    // this card keeps the image upright.
    header.AddRaw("ROWORDER= 'TOP-DOWN'           / first row = top of the image");
    header.Finish();
    const double* values = image.Data();
    // The lambda reads the pixels through a raw pointer, so image must stay alive and unchanged
    // during the call. Its first argument is ignored because there is one plane.
    framework::WriteFitsImage(fileName, header.Text(), -64, 1, image.Size(),
                              [values](size_t, size_t e) { return values[e]; });
}

void WritePlaneDumps(const std::string& folder, TSolver& solver, const TMeasurementPlaneArray& planes,
                     const TMpIntArray& inUse)
{
    if (!platform::ForceDirectories(folder))
        throw platform::EInOutError("cannot create folder " + folder);
    const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> lines;
    using platform::FloatToStr;
    const TPreparedPlaneArray& prepared = *solver.Planes;
    for (int32_t k = 0; k < solver.Propagator->PlaneCount() && size_t(k) < prepared.size(); ++k)
    {
        framework::TDoubleImage m;
        double alpha = 0, b = 0;
        solver.Objective->SimulatePlane(k, solver.Coefficients, m, alpha, b);
        const TPreparedPlane& p = prepared[size_t(k)];
        framework::TDoubleImage model(m.Height(), m.Width(), 0.0), residual(m.Height(), m.Width(), 0.0);
        for (size_t e = 0; e < m.Size(); ++e)
        {
            // alpha and b bring the simulated plane to the level of the data: alpha 2, pixel 3 and
            // b 5 give 11, so a data value of 12 leaves a residual of 1. Unusable pixels become
            // NaN, which keeps them distinct from a perfect fit of 0. Data and Valid are indexed
            // by e and must match m in size.
            model.Data()[e] = alpha * m.Data()[e] + b;
            residual.Data()[e] =
                p.Valid.Data()[e] ? p.Data.Data()[e] - model.Data()[e] : std::numeric_limits<double>::quiet_NaN();
        }
        const std::string number = std::to_string(k + 1);
        WriteFitsDouble(dir + "plane" + number + "_data.fits", p.Data);
        WriteFitsDouble(dir + "plane" + number + "_model.fits", model);
        WriteFitsDouble(dir + "plane" + number + "_residual.fits", residual);
        const TPlaneGeometry& g = solver.Propagator->PlaneGeometry(k);
        // File numbers follow the prepared order, while names come from the measured list: with
        // inUse {0, 2}, k = 1 writes plane2_* but takes the name of planes[2].
        const int32_t source = size_t(k) < inUse.size() ? inUse[size_t(k)] : k;
        const std::string name = source >= 0 && size_t(source) < planes.size() ? planes[size_t(source)].Name : "";
        lines.push_back("plane" + number + " " + name + " z=" + FloatToStr(g.ZMm) + " axis=" + FloatToStr(g.CentreX) +
                        "," + FloatToStr(g.CentreY) + " pitch=" + FloatToStr(g.PitchXUm) + " alpha=" +
                        FloatToStr(alpha) + " b=" + FloatToStr(b) + " lambda=" + FloatToStr(g.WavelengthNm));
    }
    lines.push_back("coefficients:");
    for (size_t k = 0; k < solver.Coefficients.size() && k < solver.ModeN.size(); ++k)
        lines.push_back(
            platform::Format("Z(%d,%d) %s", {solver.ModeN[k], solver.ModeM[k], FloatToStr(solver.Coefficients[k])}));
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // Comes last, so an exception further up leaves no new geometry.txt.
    WriteDurable(dir + "geometry.txt", text);
}

} // namespace roddier
