/*
 * Turns one snapshot of the program's state into a sparse table indexed by menu tag. Only the
 * fields assigned here hold a value; the rest stay empty optionals, which tells the window to
 * leave that property alone. The result depends on nothing but the record passed in.
 */
#include "capture/app/core/uMenuStates.h"

namespace capture
{

TMenuStates MenuCommandStates(const TMenuProgramState& s)
{
    TMenuStates m;
    // The index is not range-checked, so a tag must stay within 0..99.
    const auto enable = [&](int32_t tag, bool on) { m[tag].Enabled = on; };
    const auto check = [&](int32_t tag, bool on) { m[tag].Checked = on; };
    const bool anyDevice = s.CameraWorker || s.MountDevice || s.WheelDevice || s.FocuserDevice;

    enable(1, s.SnapshotEnabled);
    enable(2, s.CaptureEnabled && !s.SequenceRunning);
    check(2, s.CaptureRunning);
    // Both wordings are assigned, as an empty caption would leave the previous one standing after
    // the state flips.
    m[2].Caption = s.CaptureRunning ? "Stop capture" : "Start capture";
    enable(4, !s.SequenceRunning);
    enable(5, s.StackSaveEnabled);
    enable(6, s.StackExportEnabled);
    // Tags 10 to 17 form pairs driven by one flag, so exactly one of each pair is enabled.
    enable(10, !s.CameraWorker);
    enable(11, s.CameraWorker);
    enable(12, !s.MountDevice);
    enable(13, s.MountDevice);
    enable(14, !s.WheelDevice);
    enable(15, s.WheelDevice);
    enable(16, !s.FocuserDevice);
    enable(17, s.FocuserDevice);
    enable(18, anyDevice);
    // ReticleMode 0..3 maps to tags 24..27: mode 2 checks 26 and unchecks the other three.
    for (int32_t tag = 24; tag <= 27; ++tag)
        check(tag, tag - 24 == s.ReticleMode);
    enable(28, s.DebayerEnabled);
    check(28, s.DebayerDown);
    check(29, s.HideAll);
    check(31, s.FullScreen);
    check(34, s.Night);
    check(35, s.RedPreview);
    check(36, s.Advanced);
    enable(40, s.LiveEnabled);
    check(40, s.CameraReady && s.CameraLive);
    enable(41, s.CameraReady);
    check(41, s.LiveStacking);
    enable(42, s.MakeDarkEnabled);
    enable(43, s.MakeFlatEnabled);
    check(46, s.FocusDown);
    enable(47, !s.SequenceRunning);
    check(47, s.RoiDown);
    enable(48, s.CameraReady && !s.SequenceRunning);
    // Autofocus stays reachable during a run so that it can be aborted.
    enable(49, (s.FocuserConnected && s.CameraReady) || s.AutofocusActive);
    m[49].Caption = s.AutofocusActive ? "Abort autofocus" : "Autofocus";
    enable(50, !s.SolveBusy);
    enable(51, !s.SolveBusy);
    enable(53, !s.SolveBusy && s.MountConnected);
    enable(56, s.MountConnected);
    // A running sequence keeps this enabled even when the camera is no longer ready, so it can
    // still be stopped.
    enable(58, s.CameraReady || s.SequenceRunning);
    check(58, s.SequenceRunning);
    m[58].Caption = s.SequenceRunning ? "Stop sequence" : "Start sequence";
    check(71, s.Annotation);
    return m;
}

} // namespace capture
