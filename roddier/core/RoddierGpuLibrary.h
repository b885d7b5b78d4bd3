/*
 * Only types and compile-time checks live here, so including it adds no code at run time. The
 * function-pointer types describe a context-based optimiser interface: one call hands out an
 * untyped context pointer, and the calls for geometry, images, modes, wavefront and optimisation
 * take it back as their first argument. The version, self-test, precision, free-memory and SOR
 * calls take no context. The options record goes in and the result record comes out of the
 * optimise call, so their byte layout is part of the interface and the assertions stop the build
 * when an edit moves a field.
 */
#pragma once
// The C interface of the outside Roddier GPU library (libroddier_cuda.so, libroddier_vulcan.so):
// the two records exchanged with its optimiser, with their byte layout fixed, and the signatures
// of its exports as this program calls them. Every export returns a 32-bit integer, non-zero for
// success, unless its signature says otherwise; texts are zero-terminated.

#include <cstddef>
#include <cstdint>

namespace roddier
{

// The layout adds up without hidden padding: four 32-bit integers take bytes 0 to 15, four doubles
// 16 to 47, Stall 48 to 51 and the seven reserved integers 52 to 79, which gives 80.
struct TRoddierCudaOptimizeOptions
{
    // The record states its own byte count, so this number and the asserted sizeof must change
    // together.
    int32_t Size = 80;
    int32_t Adaptive = 0; // 1 adaptive parabolic, 0 fixed step
    int32_t Passes = 0;
    // Fills bytes 12 to 15, so that the doubles start on a multiple of 8 and these bytes are zero
    // rather than undefined padding.
    int32_t Reserved0 = 0;
    double StartStep = 0;
    double MinStep = 0;
    double IntraTolerance = 0.0005;
    double ExtraTolerance = 0.0005;
    int32_t Stall = 2;
    // A new 32-bit field can take one of these slots without changing the total size or any
    // earlier offset.
    int32_t Reserved[7] = {};
};
static_assert(sizeof(TRoddierCudaOptimizeOptions) == 80);
static_assert(offsetof(TRoddierCudaOptimizeOptions, Adaptive) == 4);
static_assert(offsetof(TRoddierCudaOptimizeOptions, Passes) == 8);
static_assert(offsetof(TRoddierCudaOptimizeOptions, StartStep) == 16);
static_assert(offsetof(TRoddierCudaOptimizeOptions, MinStep) == 24);
static_assert(offsetof(TRoddierCudaOptimizeOptions, IntraTolerance) == 32);
static_assert(offsetof(TRoddierCudaOptimizeOptions, ExtraTolerance) == 40);
static_assert(offsetof(TRoddierCudaOptimizeOptions, Stall) == 48);
static_assert(offsetof(TRoddierCudaOptimizeOptions, Reserved) == 52);

// Five integers end at byte 20, three reserved ones reach 32, six doubles reach 80 and eight
// reserved doubles reach 144. The last two come from 6 * 8 = 48 and 8 * 8 = 64.
struct TRoddierCudaOptimizeResult
{
    int32_t Size = 144;
    int32_t Status = 0;
    int32_t PassesDone = 0;
    int32_t Evaluations = 0;
    int32_t Accepted = 0;
    int32_t Reserved0[3] = {};
    double StartObjective = 0;
    double FinalObjective = 0;
    double StartIntra = 0;
    double StartExtra = 0;
    double FinalIntra = 0;
    double FinalExtra = 0;
    double Reserved[8] = {};
};
// Size and the offsets are checked separately because swapping two fields of equal width would
// keep the total at 144 and still exchange their values.
static_assert(sizeof(TRoddierCudaOptimizeResult) == 144);
static_assert(offsetof(TRoddierCudaOptimizeResult, PassesDone) == 8);
static_assert(offsetof(TRoddierCudaOptimizeResult, Evaluations) == 12);
static_assert(offsetof(TRoddierCudaOptimizeResult, Accepted) == 16);
static_assert(offsetof(TRoddierCudaOptimizeResult, Reserved0) == 20);
static_assert(offsetof(TRoddierCudaOptimizeResult, StartObjective) == 32);
static_assert(offsetof(TRoddierCudaOptimizeResult, FinalObjective) == 40);
static_assert(offsetof(TRoddierCudaOptimizeResult, StartIntra) == 48);
static_assert(offsetof(TRoddierCudaOptimizeResult, StartExtra) == 56);
static_assert(offsetof(TRoddierCudaOptimizeResult, FinalIntra) == 64);
static_assert(offsetof(TRoddierCudaOptimizeResult, FinalExtra) == 72);
static_assert(offsetof(TRoddierCudaOptimizeResult, Reserved) == 80);

// C linkage is part of these pointer types, to match exports with a plain C interface. Pointers to
// const data are inputs; the other data pointers receive results, and each text buffer travels
// with its length.
extern "C"
{
    using TCudaGetAbiVersion = int32_t (*)();
    using TCudaIsAvailable = int32_t (*)();
    using TCudaSelfTest = int32_t (*)(char* buffer, int32_t length, double* memoryGB);
    using TCudaGetLastError = int32_t (*)(void* context, char* buffer, int32_t length);
    using TCudaCreateContext = void* (*)(int32_t gridN, int32_t width, int32_t height, int32_t sampleCount,
                                         double wavelengthNm);
    using TCudaDestroyContext = void (*)(void* context);
    using TCudaSetPupilGeometry = int32_t (*)(void* context, const int32_t* gridIndex, const int32_t* mapX0,
                                              const int32_t* mapY0, const double* mapFracX, const double* mapFracY);
    using TCudaSetPlaneParams = int32_t (*)(void* context, int32_t plane, const double* defocusPhase,
                                            const int32_t* index00, const int32_t* index10, const int32_t* index01,
                                            const int32_t* index11, const double* fracX, const double* fracY);
    using TCudaSetObservedImages = int32_t (*)(void* context, const double* intra, const double* extra);
    using TCudaSetActivePixels = int32_t (*)(void* context, int32_t count, const int32_t* px, const int32_t* py);
    using TCudaUploadModes = int32_t (*)(void* context, int32_t count, const double* modes);
    using TCudaSetWavefront = int32_t (*)(void* context, const double* wavefront);
    using TCudaGetWavefront = int32_t (*)(void* context, double* wavefront);
    using TCudaEvaluate = int32_t (*)(void* context);
    using TCudaOptimize = int32_t (*)(void* context, const TRoddierCudaOptimizeOptions* options,
                                      TRoddierCudaOptimizeResult* result);
    using TCudaGetPrecisionSupport = int32_t (*)();
    using TCudaSetPrecision = int32_t (*)(int32_t fp32);
    using TCudaGetPrecision = int32_t (*)();
    using TCudaSetPixelSubsamples = int32_t (*)(void* context, int32_t subsamples);
    using TCudaGetMemoryInfo = int32_t (*)(double* freeMiB, double* totalMiB);
    using TCudaGetContextMemory = int32_t (*)(void* context, double* contextMiB, double* fftWorkMiB);
    using TRoddierSorAbi = int32_t (*)();
    using TRoddierSorSolve = int32_t (*)(int32_t width, int32_t height, const double* rhs, const uint8_t* mask,
                                         int32_t maxIterations, int32_t checkEvery, double* phi, int32_t* iterations,
                                         double rhsScale, double omega, double stopTolerance, double* residual,
                                         char* buffer, int32_t length);
}

} // namespace roddier
