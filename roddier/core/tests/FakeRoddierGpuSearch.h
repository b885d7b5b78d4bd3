#pragma once
// What the fake Roddier GPU library holds of a context, handed to the search of the program that
// loaded it: the fake's optimiser looks up `roddier_fake_gpu_search` in that program and, when it
// is there, runs it on the copies of the data it was given, so that the result shows what crossed
// the library's interface. Plain C layout: the fake and the program share only this record.

#include "roddier/core/RoddierGpuLibrary.h"

#include <cstdint>

struct TFakeGpuPlaneUpload
{
    const double* DefocusPhase;                           // per pupil sample
    const int32_t *Index00, *Index10, *Index01, *Index11; // per detector sub-sample
    const double *FracX, *FracY;
};

struct TFakeGpuUpload
{
    int32_t GridN, Width, Height, SampleCount, Subsamples;
    double WavelengthNm;
    const int32_t *GridIndex, *MapX0, *MapY0; // per pupil sample
    const double *MapFracX, *MapFracY;
    TFakeGpuPlaneUpload Planes[2];
    const double *ObservedIntra, *ObservedExtra; // W x H, raster order
    int32_t PixelCount;
    const int32_t *Px, *Py;
    int32_t ModeCount;
    const double* Modes; // ModeCount x PixelCount, mode after mode
    double* Wavefront;   // W x H: the start map in, the searched map out
};

// Answers 1, or 0 with the reason written into `error` (at most `length` bytes with the zero).
using TFakeGpuSearch = int32_t (*)(const TFakeGpuUpload* upload, const roddier::TRoddierCudaOptimizeOptions* options,
                                   roddier::TRoddierCudaOptimizeResult* result, char* error, int32_t length);
