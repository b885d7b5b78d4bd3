#pragma once
// The minimisation machinery of the multi-plane fit: a limited-memory BFGS minimiser for any
// function with a gradient, the problem state TSolver (propagator, objective and every fitted
// parameter group), the evaluation functions over one flat parameter vector, the rounds at one
// radial order, the stop flag with its cancellation checks, the progress channel and the timing
// profile (RODDIER_MP_PROFILE), and a few small routines of the reconstruction.
//
// Threads: the minimiser and the rounds run in the reconstruction's worker thread. The stop flag
// is an atomic that any thread may set; progress goes to the report of the reconstruction's
// options, called in the worker thread.

#include "platform/classlib/Exception.h"
#include "platform/classlib/Progress.h"
#include "roddier/multiplane/DiffractionObjective.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace roddier
{

using TEvalFunction = std::function<double(const TDoubleVector& x, TDoubleVector& gradient)>;

class EDiffractionCancelled : public platform::Exception
{
public:
    EDiffractionCancelled() : Exception("Calculation stopped by the user.") {}
};

// The process-wide stop flag: set by a window, a stop file or a job timer, read by the worker.
extern std::atomic<bool> DiffractionStopFlag;

void CheckCancelled();
// A cancellation point that tells `report` the step; a stop (the flag or the report's answer)
// raises EDiffractionCancelled.
void ReportProgress(const platform::TProgressReport& report, const std::string& text);
void ProfileMark(const std::string& text);
// The monotonic clock of the profile in seconds (tests inject one); empty restores the default.
void SetProfileClock(std::function<double()> clock);
// Milliseconds on that clock: the elapsed times of a reconstruction (monotonic, so a run across
// midnight or a clock change never turns negative).
double DiffractionClockMs();

struct TStart
{
    std::string Name;
    TDoubleVector Coefficients;
    TDoubleVector Centres;
    double J = 0;
};

double MinimizeLbfgs(const TEvalFunction& fn, TDoubleVector& x, int32_t maxIterations, int32_t& iterations,
                     int32_t& evaluations, std::string& stopReason, double firstStep, double relativeTolerance,
                     double stepTolerance);

int32_t BuildModeList(int32_t order, TMpIntArray& modeN, TMpIntArray& modeM);

class TSolver
{
public:
    TSolver() = default;
    virtual ~TSolver();
    TSolver(const TSolver&) = delete;
    TSolver& operator=(const TSolver&) = delete;

    std::unique_ptr<TMultiPlanePropagator> Propagator;
    std::unique_ptr<TMultiPlaneObjective> Objective;
    TPupilModel Pupil;
    TSharedPreparedPlanes Planes;
    TObjectiveSettings Settings;
    TPlaneGeometryArray InitialGeometries;
    TDoubleVector Coefficients;
    TMpIntArray ModeN, ModeM;
    int32_t Evaluations = 0;
    bool FitCentres = false;
    TDoubleVector CentreScales;
    bool FitFocus = false;
    TDoubleVector FocusOffsets;
    TDoubleVector FocusSigmas;
    double FocusSigmaFactor = 0;
    bool FitBlur = false;
    TDoubleVector BlurParameters;
    std::vector<bool> BlurHeld;
    bool FitAmplitude = false;
    TMpIntArray AmplitudeN, AmplitudeM;
    TDoubleVector AmplitudeCoefficients;
    bool FitComa = false;
    TDoubleVector ComaSlopes{0, 0};
    double ComaScale = 1;

    void RebuildObjective(int32_t order);
    double PriorPenalty() const;
    double EvalCoefficients(const TDoubleVector& x, TDoubleVector& gradient);
    double EvalJoint(const TDoubleVector& x, TDoubleVector& gradient);
    double ValueWithPenalty();
    void SetPlaneCentres(const TDoubleVector& centres);
    TDoubleVector GetPlaneCentres() const;
    // The joint vector of the groups that are on, and its unpacking into the solver and the
    // objective.
    TDoubleVector PackJoint() const;
    void UnpackJoint(const TDoubleVector& x);
    bool AnyJointGroup() const;
    int32_t ComaCount() const { return FitComa ? 2 : 0; }
    int32_t AmplitudeCount() const { return FitAmplitude ? int32_t(AmplitudeCoefficients.size()) : 0; }
    int32_t BlurCount() const { return FitBlur ? int32_t(BlurParameters.size()) : 0; }
    int32_t FocusCount() const;

private:
    void ApplyGroups();
    bool Held(size_t plane) const { return plane < BlurHeld.size() && BlurHeld[plane]; }
};

double RunOrderRounds(TSolver& solver, int32_t order, int32_t maxIterations, int32_t rounds, std::string& stopReason);

bool BrightCentroid(const framework::TDoubleImage& image, double& x, double& y);
double PlaneWavelength(const TMeasurementPlane& plane, const TPupilModel& pupil);
double VectorDistance(const TDoubleVector& a, const TDoubleVector& b);
void AppendNote(std::string& text, const std::string& note);

} // namespace roddier
