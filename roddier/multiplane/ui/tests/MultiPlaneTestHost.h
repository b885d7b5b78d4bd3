#pragma once
// The test host: what the main window does with the multi-plane window. It hands over the
// instrument (its defaults outside job mode), the solver switches, the obstruction, an image
// loader over the FITS loader and a title; it starts the unattended run with the task of
// RODDIER_TEST_MULTIPLANE (or a given task) and an optional stop file, runs the window modally
// and takes the result after OK.

#include "framework/image/FitsSimple.h"
#include "platform/os/System.h"
#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"

#include <QTimer>
#include <string>

namespace roddier::testing
{

// Loads the first plane of a FITS file; false with a message otherwise.
inline bool HostImageLoader(const std::string& fileName, framework::TDoubleImage& image, std::string& message)
{
    framework::TFitsHeader header;
    try
    {
        if (framework::LoadFitsPlane(fileName, image, header))
            return true;
        message = "Cannot load " + fileName;
    }
    catch (const std::exception& e)
    {
        message = e.what();
    }
    return false;
}

struct TMultiPlaneHostRun
{
    int Result = -1;
    bool ResultValid = false;
    TDiffractionTaskData Task;
    TWavefrontResult Wavefront;
    TDiffractionDiagnostics Diagnostics;
    std::string Protocol;
    std::string Status;
};

// The instrument of the main window and its switches, as handed over before the window shows.
inline void SetupHostInstrument(TMultiPlaneForm& form)
{
    form.SetupFromInstrument(200, 1000, 3.76, 1, 550, 8, false, true, true, false, false, false, 0, HostImageLoader,
                             "Test host");
}

// The modal unattended run; `prepare` may adjust the window before it starts. A safety timer
// stops a run that would hang the test (and closes the window after another minute).
template <typename TPrepare>
TMultiPlaneHostRun RunMultiPlaneHost(const std::string& taskPath, const std::string& stopFile, TPrepare&& prepare)
{
    TMultiPlaneForm form;
    SetupHostInstrument(form);
    form.StopFilePath = stopFile;
    prepare(form);
    const std::string task = taskPath.empty() ? platform::GetEnv("RODDIER_TEST_MULTIPLANE").value_or("") : taskPath;
    form.StartTestRun(task);
    QTimer safety;
    int ticks = 0;
    QObject::connect(&safety, &QTimer::timeout, &form,
                     [&]
                     {
                         if (++ticks == 1)
                             form.btnStopClick();
                         else if (!form.Running())
                             form.done(QDialog::Rejected);
                     });
    safety.start(60000);
    TMultiPlaneHostRun run;
    run.Result = form.exec();
    run.ResultValid = run.Result == QDialog::Accepted && form.ResultValid;
    if (run.ResultValid)
    {
        run.Task = form.Task;
        run.Wavefront = std::move(form.Result);
        run.Diagnostics = std::move(form.Diagnostics);
    }
    run.Protocol = form.ProtocolText;
    run.Status = form.StatusText();
    return run;
}

} // namespace roddier::testing
