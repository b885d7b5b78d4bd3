// The capture group of the job page ("Capture (OrvoCapture)") and the camera measurement
// ("Measure"): the controls and their handlers. The folder, the watch and the measurement are
// OrvoJobCapture's; this part only connects them to the controls.

#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "suite/controller/OrvoJobCapture.h"
#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"

namespace suite
{

void TJobFrame::BuildCaptureGroup()
{
    gbCapture = new QGroupBox("Capture (OrvoCapture)", this);
    gbCapture->setObjectName("gbCapture");
    platform::SetBounds(gbCapture, 8, 506, 300, 108);
    auto* label = new QLabel("Folder:", gbCapture);
    platform::SetBounds(label, 8, 24, 50, 20);
    edCaptureDir = new QLineEdit(gbCapture);
    edCaptureDir->setObjectName("edCaptureDir");
    edCaptureDir->setToolTip("Folder where OrvoCapture saves the images (its subfolders are watched too)");
    platform::SetBounds(edCaptureDir, 60, 20, 200, 24);
    btCaptureDir = new QPushButton("...", gbCapture);
    btCaptureDir->setObjectName("btCaptureDir");
    platform::SetBounds(btCaptureDir, 264, 19, 28, 26);
    cbWatch = new QCheckBox("Add new images", gbCapture);
    cbWatch->setObjectName("cbWatch");
    cbWatch->setToolTip("New complete images in the folder are added to the job");
    platform::SetBounds(cbWatch, 8, 50, 130, 22);
    btCaptureStart = new QPushButton("Start OrvoCapture", gbCapture);
    btCaptureStart->setObjectName("btCaptureStart");
    platform::SetBounds(btCaptureStart, 142, 48, 150, 26);
    lbCaptureArgs = new QLabel("Parameters:", gbCapture);
    lbCaptureArgs->setObjectName("lbCaptureArgs");
    platform::SetBounds(lbCaptureArgs, 8, 80, 72, 20);
    edCaptureArgs = new QLineEdit(gbCapture);
    edCaptureArgs->setObjectName("edCaptureArgs");
    edCaptureArgs->setToolTip("Parameters of OrvoCapture, e.g. -connect sim -live, -profile NAME, -sequence FILE");
    platform::SetBounds(edCaptureArgs, 82, 78, 210, 24);

    // The lambdas are connected with this as context object, so Qt drops the connections when the
    // frame is destroyed.
    connect(btCaptureDir, &QPushButton::clicked, this, [this] { btCaptureDirClick(); });
    connect(edCaptureDir, &QLineEdit::editingFinished, this, [this] { edCaptureDirEditingDone(); });
    // textChanged also fires when code calls setText, which is why CaptureFieldChange looks at
    // updating_ first. The argument tells the two fields apart: true for the folder, false for the
    // parameters.
    connect(edCaptureDir, &QLineEdit::textChanged, this, [this] { CaptureFieldChange(true); });
    connect(edCaptureArgs, &QLineEdit::textChanged, this, [this] { CaptureFieldChange(false); });
    connect(cbWatch, &QCheckBox::toggled, this, [this] { cbWatchChange(); });
    connect(btCaptureStart, &QPushButton::clicked, this, [this] { btCaptureStartClick(); });
}

// Hands out the one context that the capture functions work with. The plain fields are copied in
// again at every call, because SetJob and Done replace or drop job_ and a pointer kept from an
// earlier call would dangle; so call this anew for each operation. The callbacks capture only this
// and read the controls when they run, so they are built once.
TOrvoCaptureContext& TJobFrame::CaptureContext()
{
    TOrvoCaptureContext& c = captureCtx_;
    c.Job = job_.get();
    c.Runner = runner_;
    c.Settings = settings_;
    c.TickMs = TickMs;
    c.InstanceFile = CaptureInstanceFile;
    c.CfgFile = CaptureCfgFile;
    // Log is the first callback to be set, so a filled Log means that the others are there too. A
    // callback added above this test would be rebuilt at each call.
    if (c.Log)
        return c;
    c.Log = [this](const std::string& text) { Log(text); };
    c.Message = [this](TOrvoRunMessage kind, const std::string& title, const std::string& text)
    {
        platform::ShowMessageBox(kind == TOrvoRunMessage::rmError     ? platform::TMessageKind::mtError
                                 : kind == TOrvoRunMessage::rmWarning ? platform::TMessageKind::mtWarning
                                                                      : platform::TMessageKind::mtInformation,
                                 title, text, this);
    };
    c.SetStateLine = [this](const std::string& text) { ShowStateLine(text); };
    c.FolderText = [this] { return edCaptureDir->text().toStdString(); };
    c.ArgsText = [this] { return edCaptureArgs->text().toStdString(); };
    c.ShowFolder = [this](const std::string& folder)
    {
        // The old value is put back instead of false, so a call from inside a block that already
        // holds updating_ does not end that block's protection.
        const bool was = updating_;
        updating_ = true;
        edCaptureDir->setText(QString::fromStdString(folder));
        updating_ = was;
    };
    c.WatchChecked = [this] { return cbWatch->isChecked(); };
    c.SetWatchBox = [this](bool checked, bool runHandler)
    {
        // With runHandler false, updating_ is true while setChecked emits toggled, and
        // cbWatchChange returns at once. With runHandler true it is lowered even inside an outer
        // updating_ block, so the handler does run. If the box already has the wanted state, Qt
        // emits nothing and no handler runs either way.
        const bool was = updating_;
        updating_ = !runHandler;
        cbWatch->setChecked(checked);
        updating_ = was;
    };
    c.ShowRunning = [this](bool running)
    {
        edCaptureDir->setReadOnly(running);
        btCaptureDir->setEnabled(!running);
    };
    c.ShowImages = [this]
    {
        ShowImages();
        UpdateButtons();
    };
    c.UpdateButtons = [this] { UpdateButtons(); };
    // The evaluation after a measurement is an ordinary run: it uses Context() and runState_ as
    // btRunBatchClick does, so PollStep follows it and the same buttons stop it.
    c.StartEvaluation = [this]
    {
        TOrvoModuleId module;
        const bool valid = SelectedModule(module);
        RunBatchOrSetup(Context(), runState_, valid, module);
        UpdateButtons();
    };
    return c;
}

void TJobFrame::btCaptureDirClick()
{
    std::string folder = platform::Trim(edCaptureDir->text().toStdString());
    if (!AskFolder(this, "Capture folder", folder))
        return;
    // setText emits textChanged but not editingFinished, so the chosen folder has to be pushed
    // here; edCaptureDirEditingDone will not do it.
    edCaptureDir->setText(QString::fromStdString(folder));
    PushCaptureDir(CaptureContext(), capture_);
}

void TJobFrame::edCaptureDirEditingDone()
{
    if (!updating_)
        PushCaptureDir(CaptureContext(), capture_);
}

void TJobFrame::CaptureFieldChange(bool folderEdit)
{
    // The prefix suite:: is needed: without it the name would find this method, which hides the
    // free function. settings_ is null until Init has run.
    if (!updating_ && settings_)
        suite::CaptureFieldChange(CaptureContext(), capture_, folderEdit);
}

void TJobFrame::cbWatchChange()
{
    if (!updating_ && settings_)
        WatchChange(CaptureContext(), capture_, cbWatch->isChecked());
}

void TJobFrame::btCaptureStartClick()
{
    if (settings_)
        StartCapture(CaptureContext(), capture_, {});
}

// One button with three meanings, tested in this order: a measurement in progress is stopped, else
// a running batch is stopped, else a new measurement starts if a job is open. The measurement has
// to be tested first, since it has its own stop with its own state line.
void TJobFrame::btMeasureClick()
{
    if (!settings_ || busy_)
        return;
    if (capture_.Measuring)
        StopMeasure(CaptureContext(), capture_, "Measure stopped");
    else if (runState_.RunKind == TOrvoRunKind::rkBatch)
        StopRun(Context(), runState_);
    else if (NeedJob())
    {
        TOrvoModuleId module;
        const bool valid = SelectedModule(module);
        StartMeasure(CaptureContext(), capture_, valid, module, seMeasureCount->value());
    }
    UpdateButtons();
}

} // namespace suite
