#pragma once
// Job folders with a known result for the results tests and benchmarks: the job's map comes from
// known ANSI Zernike terms (nm) on the full pupil of an N x N grid (with an obstruction when
// asked), written through the suite's .wft writer, and job.ini carries the [Result] values the
// case chooses. What the map holds is the truth the tests compare against.

#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoWft.h"
#include "platform/classlib/Paths.h"
#include "suite/controller/OrvoResult.h"
#include "suite/job/OrvoJob.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace suite::testing
{

struct TResultJobCase
{
    std::string Folder = "job"; // below <data>/Jobs/
    std::string Name = "Mirror";
    std::string Module = "OrvoIF";
    std::string Time = "2026-03-01 10:00:00";
    int32_t MapSize = 256;
    std::vector<std::pair<int32_t, double>> Terms = {{4, 30.0}, {12, 20.0}}; // ANSI j, nm
    double LambdaNm = 632.8;                                                 // 0: none in the file
    double Obstruction = 0.0;
    double ObstructionX = 0.0;
    double ObstructionY = 0.0;
    // Moves the file's pupil outline sideways by this many file pixels: only the part of the pupil
    // that still lies on the file's samples is read (0: the outline of the map's size).
    double OutlineShiftX = 0.0;
    bool WriteMap = true;
    std::string WftEntry = "out/OrvoIF/wavefront.wft"; // the job's [Result] Wft; '' = none
    std::string ProtocolEntry = "out/OrvoIF/protocol.txt";
    // Further [Result] keys; RmsNm, PvNm and Strehl are written as they stand.
    std::vector<std::pair<std::string, std::string>> Values = {
        {"RmsNm", "25.5"}, {"PvNm", "120.25"}, {"Strehl", "0.912"}};
    TOrvoProfile Profile = DefaultProfile();
};

// The N x N map (nm) of the case's terms on its full pupil, and that pupil.
inline void MakeResultMap(const TResultJobCase& c, framework::TDoubleImage& map, framework::TByteMask& mask)
{
    mask = FullPupilMask(c.MapSize, c.Obstruction, c.ObstructionX, c.ObstructionY);
    framework::TDoubleVector coefs;
    for (const auto& [j, v] : c.Terms)
    {
        if (coefs.size() <= size_t(j))
            coefs.resize(size_t(j) + 1, 0.0);
        coefs[size_t(j)] = v;
    }
    framework::RenderZernikeMap(map, coefs, c.MapSize, mask, 0);
}

// Writes the job folder below <dataDir>/Jobs/ and answers it with a trailing delimiter.
inline std::string WriteResultJob(const std::string& dataDir, const TResultJobCase& c)
{
    TOrvoJob job;
    job.Folder = platform::IncludeTrailingPathDelimiter(dataDir) + "Jobs/" + c.Folder + "/";
    job.Name = c.Name;
    job.Module = c.Module;
    job.State = "done";
    job.Profile = c.Profile;
    job.Results = {{"Module", c.Module}, {"Time", c.Time}, {"ExitCode", "0"}};
    for (const auto& v : c.Values)
        job.Results.push_back(v);
    if (!c.WftEntry.empty())
        job.Results.push_back({"Wft", c.WftEntry});
    if (!c.ProtocolEntry.empty())
        job.Results.push_back({"Protocol", c.ProtocolEntry});
    std::string error;
    if (!job.Save(error))
        throw std::runtime_error("fixture job not saved: " + error);
    if (c.WriteMap && !c.WftEntry.empty())
    {
        const std::string wft = job.ResultPath("Wft");
        platform::ForceDirectories(platform::ExtractFileDir(wft));
        framework::TDoubleImage map;
        framework::TByteMask mask;
        MakeResultMap(c, map, mask);
        if (c.OutlineShiftX == 0.0)
            framework::SaveWft(wft, map, mask, false, c.LambdaNm, c.Profile.DiameterMm, EffectiveRocMm(c.Profile),
                               c.Obstruction, c.ObstructionX, c.ObstructionY);
        else
        {
            framework::TWftOutline o;
            o.CentreX = (c.MapSize - 1) * 0.5 + c.OutlineShiftX;
            o.CentreY = (c.MapSize - 1) * 0.5;
            o.RadiusX = o.RadiusY = c.MapSize * 0.5 - 0.5;
            framework::SaveWftWithOutline(wft, map, mask, false, c.LambdaNm > 0 ? c.LambdaNm : 632.8,
                                          c.Profile.DiameterMm, EffectiveRocMm(c.Profile), o);
        }
    }
    return job.Folder;
}

} // namespace suite::testing
