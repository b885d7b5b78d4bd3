// The menu's command states as a table of program states: each row changes a few fields of an
// idle program and names the commands whose state must follow (tag: enabled / checked / caption).
#include "capture/app/core/uMenuStates.h"

#include <functional>
#include <gtest/gtest.h>

using namespace capture;

namespace
{

struct TExpect
{
    int32_t tag;
    int enabled; // -1: not set by the table, else 0 / 1
    int checked;
    const char* caption; // nullptr: not looked at
};

struct TStateCase
{
    const char* name;
    std::function<void(TMenuProgramState&)> change;
    std::vector<TExpect> expect;
};

} // namespace

TEST(MenuStates, CommandsFollowTheProgramState)
{
    const TStateCase cases[] = {
        {"idle",
         [](TMenuProgramState&) {},
         {{2, 0, 0, "Start capture"},
          {10, 1, -1, nullptr},
          {11, 0, -1, nullptr},
          {18, 0, -1, nullptr},
          {24, -1, 1, nullptr},
          {25, -1, 0, nullptr},
          {48, 0, -1, nullptr},
          {49, 0, -1, "Autofocus"},
          {58, 0, 0, "Start sequence"},
          {33, -1, -1, nullptr},
          {7, -1, -1, nullptr}}},
        {"camera connecting",
         [](TMenuProgramState& s) { s.CameraWorker = true; },
         {{10, 0, -1, nullptr}, {11, 1, -1, nullptr}, {18, 1, -1, nullptr}, {40, 0, 0, nullptr}, {41, 0, 0, nullptr}}},
        {"camera live",
         [](TMenuProgramState& s)
         { s.CameraWorker = s.CameraReady = s.CameraLive = s.LiveEnabled = s.CaptureEnabled = true; },
         {{2, 1, 0, nullptr}, {40, 1, 1, nullptr}, {41, 1, 0, nullptr}, {48, 1, -1, nullptr}, {58, 1, 0, nullptr}}},
        {"capturing",
         [](TMenuProgramState& s) { s.CameraWorker = s.CameraReady = s.CaptureEnabled = s.CaptureRunning = true; },
         {{2, 1, 1, "Stop capture"}}},
        // While a sequence runs: capture, ROI, full chip and profiles off; the sequence command stops it.
        {"sequence running",
         [](TMenuProgramState& s)
         { s.CameraWorker = s.CameraReady = s.CaptureEnabled = s.SequenceRunning = s.RoiDown = true; },
         {{2, 0, 0, nullptr},
          {4, 0, -1, nullptr},
          {47, 0, 1, nullptr},
          {48, 0, -1, nullptr},
          {58, 1, 1, "Stop sequence"}}},
        {"sequence running, camera gone",
         [](TMenuProgramState& s) { s.SequenceRunning = true; },
         {{58, 1, 1, "Stop sequence"}}},
        // A running autofocus can be aborted even without a camera.
        {"autofocus running without a camera",
         [](TMenuProgramState& s) { s.AutofocusActive = true; },
         {{49, 1, -1, "Abort autofocus"}}},
        {"focuser and camera ready",
         [](TMenuProgramState& s) { s.FocuserConnected = s.FocuserDevice = s.CameraReady = true; },
         {{49, 1, -1, "Autofocus"}, {16, 0, -1, nullptr}, {17, 1, -1, nullptr}, {18, 1, -1, nullptr}}},
        {"mount connected, solver busy",
         [](TMenuProgramState& s) { s.MountDevice = s.MountConnected = s.SolveBusy = true; },
         {{12, 0, -1, nullptr},
          {13, 1, -1, nullptr},
          {50, 0, -1, nullptr},
          {51, 0, -1, nullptr},
          {53, 0, -1, nullptr},
          {56, 1, -1, nullptr}}},
        {"mount connected, solver idle", [](TMenuProgramState& s) { s.MountConnected = true; }, {{53, 1, -1, nullptr}}},
        {"modes",
         [](TMenuProgramState& s)
         {
             s.Night = s.RedPreview = s.Advanced = s.Annotation = s.HideAll = s.FullScreen = true;
             s.ReticleMode = 3;
             s.DebayerEnabled = s.DebayerDown = s.FocusDown = true;
         },
         {{34, -1, 1, nullptr},
          {35, -1, 1, nullptr},
          {36, -1, 1, nullptr},
          {71, -1, 1, nullptr},
          {29, -1, 1, nullptr},
          {31, -1, 1, nullptr},
          {24, -1, 0, nullptr},
          {27, -1, 1, nullptr},
          {28, 1, 1, nullptr},
          {46, -1, 1, nullptr}}},
        {"controls followed",
         [](TMenuProgramState& s)
         { s.SnapshotEnabled = s.StackSaveEnabled = s.StackExportEnabled = s.MakeDarkEnabled = true; },
         {{1, 1, -1, nullptr}, {5, 1, -1, nullptr}, {6, 1, -1, nullptr}, {42, 1, -1, nullptr}, {43, 0, -1, nullptr}}},
    };
    for (const TStateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TMenuProgramState s;
        c.change(s);
        const TMenuStates m = MenuCommandStates(s);
        for (const TExpect& e : c.expect)
        {
            SCOPED_TRACE("tag " + std::to_string(e.tag));
            const TMenuCommandState& st = m[e.tag];
            EXPECT_EQ(st.Enabled.has_value() ? int(*st.Enabled) : -1, e.enabled);
            EXPECT_EQ(st.Checked.has_value() ? int(*st.Checked) : -1, e.checked);
            if (e.caption)
            {
                EXPECT_EQ(st.Caption.value_or("(none)"), e.caption);
            }
        }
    }
}
