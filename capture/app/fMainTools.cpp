// TfrmMain: the steps of the calibration masters, the simulator mask controls and the sensor
// analysis that the main timer calls; they come with those features.

#include "capture/app/fMain.h"

namespace capture
{

void TfrmMain::MasterTick() {}
void TfrmMain::UpdateCalibrationUi() {}
void TfrmMain::UpdateSimMaskControls() {}
void TfrmMain::SensorDialogTick() {}
void TfrmMain::OpenSensorAnalysis() {}

} // namespace capture
