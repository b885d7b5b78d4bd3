#pragma once
// Waiting in a test for the OrvoIF window's analysis run, which goes on on its worker thread.
#include "interferogram/app/IFMainFormUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace iftest
{

// Lets the window turn until its run has ended (at most 60 s).
inline void WaitForRunEnd(interferogram::TIFMainForm& form)
{
    QElapsedTimer clock;
    clock.start();
    while (form.FBusy && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(form.FBusy) << "the run did not end";
}

} // namespace iftest
