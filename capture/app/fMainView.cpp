// TfrmMain: the display steps the timer and the construction call: a new live frame, the shown
// frame, the colour controls, the stretch label, the zoom caption, the preview's size, the object
// name, the reticle and the window modes.

#include "capture/app/fMain.h"

#include <QLineEdit>
#include <algorithm>

namespace capture
{

void TfrmMain::NewLiveFrame()
{
    ++NewFrames;
    CollimationFrame();
}

void TfrmMain::ShowFrame(TQVFrame* frame)
{
    DisplayedFrame = frame;
}

void TfrmMain::SetObjectName(const std::string& name)
{
    if (edObject)
        edObject->setText(QString::fromStdString(name));
}

void TfrmMain::SetReticleMode(int32_t mode)
{
    Settings.Reticle = std::clamp(mode, 0, 3);
}

// The stretch, zoom and colour controls and the window modes come with the display features.
void TfrmMain::UpdateColorControls() {}
void TfrmMain::RefreshStretchLabel() {}
void TfrmMain::RefreshZoomCaption() {}
void TfrmMain::PreviewResize() {}
void TfrmMain::LeaveFullScreenModes() {}

} // namespace capture
