#pragma once
// The Jobs page of the controller's main window: the one open job with its instrument profile,
// its analysis module and its image list, and the module runs of the job (open, setup, batch)
// with their result. The run logic and the page's rules are Qt-free (OrvoJobRuns, OrvoJobPage);
// this frame moves texts in and out of its controls, asks its questions through the dialog
// service and is polled by the main window every 500 ms. GUI thread only.

#include "platform/gui/ImageControl.h"
#include "suite/controller/OrvoJobCapture.h"
#include "suite/controller/OrvoJobRuns.h"
#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/job/OrvoJob.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace suite
{

class TJobFrame : public QWidget
{
public:
    explicit TJobFrame(QWidget* parent);
    ~TJobFrame() override;

    // ---- controls ----
    QLineEdit* edJobName;
    QPushButton *btJobNew, *btJobOpen, *btJobFromSet, *btJobSave;
    QLabel* lbJobFolder;
    QGroupBox* gbProfile;
    QComboBox* cbProfile;
    QPushButton* btProfileSave;
    std::array<QLineEdit*, 7> ProfileEdits; // edDiameter .. edPixel
    QLineEdit *edDiameter, *edFocal, *edRoc, *edConic, *edObstruction, *edWave, *edPixel;
    QComboBox* cbTestType;
    QComboBox* cbChannel;
    QGroupBox* gbRun;
    QComboBox* cbJobModule;
    QPushButton *btRunOpen, *btRunBatch, *btRunTakeOver;
    QLabel* lbRunState;
    QSpinBox* seMeasureCount;
    QPushButton* btMeasure;
    QGroupBox* gbCapture;
    QLineEdit* edCaptureDir;
    QPushButton* btCaptureDir;
    QCheckBox* cbWatch;
    QPushButton* btCaptureStart;
    QLabel* lbCaptureArgs;
    QLineEdit* edCaptureArgs;
    QPushButton *btImgAdd, *btImgRemove, *btImgClear, *btImgRemap;
    QLabel* lbImgCount;
    // The preparation row.
    QWidget* pnImgQuality;
    QPushButton* btImgQuality;
    QLabel *lbImgKeep, *lbImgKeepPct, *lbStackMethod;
    QSpinBox* seImgKeep;
    QPushButton *btImgKeep, *btImgUse, *btImgStack;
    QComboBox* cbStackMethod;
    QPushButton* btImgCalib;
    QCheckBox* chkStackTrails;
    QPushButton* btImgCameras;
    QTreeWidget* lvJobImages;
    QPlainTextEdit* mmJobResult;
    platform::TImage* imgJobMap;
    platform::TImage* imgJobFrame;

    // ---- what the main window calls ----
    void Init(TOrvoSettings* settings, TOrvoRunner* runner, TOrvoLogEvent log);
    void Done();
    // Before the window closes: the open job saved, or the user's word that what job.ini did not
    // take may go. A close nobody attends (`unattended`) asks nothing and logs what is lost.
    // True to close.
    bool MayClose(bool unattended);
    void SetAdvanced(bool advanced);
    bool Advanced() const { return advanced_; }
    bool Busy() const { return busy_; }
    bool IsBusy() const { return busy_; }
    void SetBusy(bool busy);
    void BeginBusy() { SetBusy(true); }
    void EndBusy() { SetBusy(false); }
    // The page's part of the 500 ms poll: the camera program, the module run, the folder watch.
    void PollStep();
    // The state line of the runs: wrapped onto the lines its text needs, the Evaluation group
    // growing by them and the capture group below moving down with it.
    void ShowStateLine(const std::string& text);
    QAbstractButton* Button(const std::string& name) const;

    // ---- handlers ----
    void btJobNewClick();
    void btJobOpenClick();
    void btJobFromSetClick();
    void btJobSaveClick();
    void cbProfileSelect();
    void btProfileSaveClick();
    void ProfileFieldChange();
    void cbJobModuleChange();
    void btImgAddClick();
    void btImgRemoveClick();
    void btImgClearClick();
    void btImgRemapClick();
    void lvJobImagesColumnClick(int column);
    void lvJobImagesSelectItem();
    // The image ShownIndex in the preview.
    void ShowPreview();
    void btRunOpenClick();
    void btRunBatchClick();
    void btRunTakeOverClick();
    // Space in the list: Use / reject.
    void lvJobImagesKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void pnImgQualityResize();
    // The preparation row (JobFramePrep.cpp).
    void btImgQualityClick();
    void btImgKeepClick();
    void btImgUseClick();
    void btImgStackClick();
    void btImgCalibClick();
    void btImgCamerasClick();
    // The capture group and the measurement (JobFrameCapture.cpp).
    void btCaptureDirClick();
    void edCaptureDirEditingDone();
    void CaptureFieldChange(bool folderEdit);
    void cbWatchChange();
    void btCaptureStartClick();
    void btMeasureClick();

    // ---- shared operations ----
    void Log(const std::string& text);
    bool NeedJob();
    bool StoreJob(bool quiet);
    void SetJob(std::unique_ptr<TOrvoJob> job);
    void RefreshAll();
    void ShowProfile(const TOrvoProfile& profile);
    bool ReadProfileFields(TOrvoProfile& profile, std::string& error) const;
    // A profile refused by ReadProfileFields: the one box, then the field its error names in front
    // with the focus and its text selected.
    void RefuseProfile(const std::string& title, const std::string& text, const std::string& error);
    void ShowImages();
    // Checks the job's image files and, when some are missing or changed, shows them and warns.
    void WarnOfImagesNotOk(const char* title);
    void UpdateButtons();
    void ShowResult();
    // The module of the selected row; false (and omRonchi) without one.
    bool SelectedModule(TOrvoModuleId& module) const;
    void SelectModuleByName(const std::string& name);
    void FillProfileList();

    TOrvoJob* Job() const { return job_.get(); }
    const TOrvoRunState& RunState() const { return runState_; }
    const TOrvoCaptureState& CaptureState() const { return capture_; }
    bool Measuring() const { return capture_.Measuring; }
    // The camera program's instance and settings files ('' = their usual places), for tests.
    std::string CaptureInstanceFile;
    std::string CaptureCfgFile;
    int32_t SortColumn = -1;
    int32_t ShownIndex = -1;
    // What the preview shows: its caption, or the load error; and its block factor.
    std::string PreviewText;
    int32_t PreviewBin = 0;
    bool SortDescending = false;
    // The set adapters the runs and "From set" use.
    TOrvoSetAdapters SetAdapters;
    // The clock of the runs (the process tick by default).
    std::function<uint64_t()> TickMs{};
    // Told after each save of the open job: '' when job.ini took it, else why not (the main window
    // says it in its status bar).
    std::function<void(const std::string& error)> OnSaveState{};
    // Why the open job's last save failed; '' once it is saved.
    const std::string& UnsavedReason() const { return unsaved_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOrvoRunContext& Context();
    TOrvoCaptureContext& CaptureContext();
    void BuildPrepRow();
    void BuildCaptureGroup();
    // Anchors the image list, the pictures and the result to the frame's sides.
    void AnchorToGrow();
    // Takes the outcome of a save of the job: the folder label marks a job job.ini did not take
    // (in front, where a long folder name cannot push the mark out of sight).
    void MarkSaved(const std::string& error);
    // Before another job takes the page's place: the open job saved, or the user's word that what
    // job.ini did not take may go. True to go on.
    bool LeaveJob(const std::string& title);
    // The question of LeaveJob and MayClose: `lostWhen` says what drops the unsaved job.
    bool AskDropUnsaved(const std::string& title, const std::string& lostWhen);
    void ShowJobFolder();

    TOrvoSettings* settings_ = nullptr;
    TOrvoRunner* runner_ = nullptr;
    TOrvoLogEvent log_;
    std::unique_ptr<TOrvoJob> job_;
    // The job's profile as last saved or opened: what a save keeps while a field holds no number
    // (the field's keystrokes before it went bad must not reach the file).
    TOrvoProfile storedProfile_;
    TOrvoRunState runState_;
    TOrvoRunContext ctx_;
    TOrvoCaptureState capture_;
    TOrvoCaptureContext captureCtx_;
    std::string unsaved_; // why the last save of the job failed; '' when saved
    bool updating_ = false;
    bool busy_ = false;
    bool advanced_ = true;
};

} // namespace suite
