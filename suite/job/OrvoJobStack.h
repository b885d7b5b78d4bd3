#pragma once
// Stacks of a measurement job's images: grouping by the images' extras, loading one image as a
// plane (optionally calibrated), aligning a group onto its reference (by stars, by the light
// centroid or not at all), stacking it and writing the stack with its rejected and coverage
// maps into the job's stack folder.

#include "services/OrvoStack.h"
#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

enum class TOrvoStackAlign
{
    osaAuto,
    osaNone,
    osaStars,
    osaCentroid
};

using TOrvoIndexList = std::vector<int32_t>;
using TOrvoIndexLists = std::vector<TOrvoIndexList>;

struct TOrvoGroupStack
{
    std::string FileName; // full path of the stack written
    int32_t Used = 0;
    int32_t Skipped = 0;
    TOrvoIndexList Indices; // job indices stacked, in stacking order
    TOrvoStackAlign Align = TOrvoStackAlign::osaAuto;
    TOrvoStackResult Result;
    std::string Note;
};

std::string AlignText(TOrvoStackAlign Align);

// The groups of the job's used and reference images, by their extras.
void JobStackGroups(TOrvoIndexLists& Groups, const TOrvoJob& Job);
// The grouping key of one image: its extras lower-cased, sorted, one per line.
void JobImageExtras(std::string& Key, const TOrvoJob& Job, int32_t Index);

// Loads one job image as the plane of the job's channel; with Calibrate and calibration files,
// calibrated by masters cached for the whole run. FullScale is the file's full-scale value
// (65535 for 16-bit samples, 255 for 8-bit ones), 0 when the file does not tell it.
bool LoadJobImage(const TOrvoJob& Job, int32_t Index, TDoubleMatrix& Image, double& FullScale, double& Exposure,
                  std::string& Error, bool Calibrate);
bool LoadJobImage(const TOrvoJob& Job, int32_t Index, TDoubleMatrix& Image, double& Exposure, std::string& Error,
                  bool Calibrate);
bool JobHasCalibration(const TOrvoJob& Job);
// The weighted mean position of the pixels more than 3 noise above the background.
bool ImageCentroid(const TDoubleMatrix& Image, double& X, double& Y);

// Aligns, stacks and writes one group; false with Error when fewer than 2 images can be used or
// the stack fails. Errors creating or writing the files raise.
bool StackJobGroup(const TOrvoJob& Job, const TOrvoIndexList& Indices, const TOrvoStackOptions& Options,
                   TOrvoStackAlign Align, bool AllowCentroid, TOrvoGroupStack& Group, std::string& Error);

// Adds the stack as a new image with the reference's extras and marks the group's images stacked.
int32_t AddGroupStackImage(TOrvoJob& Job, const TOrvoIndexList& Indices, const std::string& FileName);

} // namespace suite
