#pragma once
// Planetary stacks from recorded material: SER files, AVI and other videos, FITS files and
// pictures, read frame by frame through TMediaReader. A first pass grades the disc sharpness of
// every frame; the best BestPercent are kept, the sharpest is the reference; with alignment points
// and a local selection a second pass measures every point's sharpness in the kept frames and
// fixes per-point thresholds; the kept frames are then fed to a TPlanetStacker in file order, so
// that videos are decoded forward. Frames are read again in each pass rather than held in memory.

#include "capture/pipeline/uCalibration.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uPlanetStack.h"

namespace capture
{

// Fills Info for the planetary file list from a media reader (size, frame count, description; for
// FITS files the filter, time, exposure and a calibration-frame note; for SER files the time of
// frame 0); errors of the reader propagate.
void InspectMediaFile(TColorFileInfo& Info, const std::string& FileName);

// Stacks the usable files into Result (the stacker's preview); true when Result holds a picture.
bool PlanetStackFromFiles(const TColorFileInfos& Files, const TPlanetSettings& Settings, TQVFrame& Result,
                          TFilesLog& Log, const TColorFilesProgress& Progress, TCalibration* Calibration);

namespace uplanetfiles
{
extern TResourceString rsskipped;
extern TResourceString rscalibrationframe;
extern TResourceString rsnofile;
extern TResourceString rsframeerror;
extern TResourceString rscalibrationsize;
extern TResourceString rsinterruptedmeasuring;
extern TResourceString rsnodisc;
extern TResourceString rsmeasured;
extern TResourceString rsnodiscd;
extern TResourceString rsquality;
extern TResourceString rsreference;
extern TResourceString rsreferenceframe;
extern TResourceString rsselectionperap;
extern TResourceString rsselectionshare;
extern TResourceString rsmultipoint;
extern TResourceString rsmultipointnone;
extern TResourceString rsmultipointnonetail;
extern TResourceString rsconverted;
extern TResourceString rsinstack;
extern TResourceString rsinterruptedafter;
const std::vector<TResourceString*>& Table();
} // namespace uplanetfiles

} // namespace capture
