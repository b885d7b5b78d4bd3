#pragma once
// The dialog "Synchronized sequence of several cameras (Alpaca)": the camera list and the
// sequence parameters, kept in [MultiCam] of the settings file, a run in a thread of its own while
// the dialog stays responsive, the run's log, and Stop. The run thread never touches a control:
// its log lines wait in a locked list that a queued call to the dialog empties, and the dialog
// joins the thread before it goes, so no queued call outlives it.

#include "capture/panels/core/uMultiCam.h"
#include "platform/os/Threads.h"

#include <QDialog>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace capture
{

class TFlatButton;

// Shows the dialog modally; `settingsFile` empty: nothing is loaded or saved.
void ShowMultiCamDialog(QWidget* owner, const std::string& settingsFile, const std::string& defaultFolder);

class TfrmMultiCam : public QDialog
{
    Q_OBJECT
public:
    TfrmMultiCam(QWidget* owner, const std::string& settingsFile, const std::string& defaultFolder);
    ~TfrmMultiCam() override;

    QLabel* lblCameras = nullptr;
    QPlainTextEdit* memCameras = nullptr;
    QDoubleSpinBox* seExposure = nullptr;
    QSpinBox* seCount = nullptr;
    QCheckBox* chkDark = nullptr;
    QLineEdit* edFolder = nullptr;
    TFlatButton* btnFolder = nullptr;
    QLineEdit* edPrefix = nullptr;
    QLineEdit* edTarget = nullptr;
    QPlainTextEdit* memLog = nullptr;
    TFlatButton* btnStart = nullptr;
    TFlatButton* btnStop = nullptr;
    TFlatButton* btnClose = nullptr;

    void StartClick();
    void StopClick();
    void CloseClick();
    void FolderClick();
    void LoadSettings();
    void SaveSettings();
    void AppendLog(const std::string& text);
    void SetRunning(bool running);
    void FlushLog();
    void RunFinished();
    bool Running() const { return running_; }
    // The run of the sequence in progress (for tests: its camera factory, its deadline).
    TMultiCamRun* Run() const { return run_.get(); }
    // Called with every new run before its thread starts.
    std::function<void(TMultiCamRun&)> OnRunCreated;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void LogLine(const std::string& text); // the run's thread

    std::string settingsFile_;
    std::unique_ptr<TMultiCamRun> run_;
    platform::TThread thread_;
    bool running_ = false;
    TMultiCamResult result_;
    std::mutex logLock_;
    std::vector<std::string> pendingLog_;
};

} // namespace capture
