/*
 * Builds the job page, owns the open job and turns clicks, edits and poll steps into calls on the
 * job, the module runs and the capture. Init has to run before the page is used, as it supplies
 * the settings, the runner and the callbacks; Done stores the job and lets it go. What the user
 * enters goes from the controls into job_, and RefreshAll brings the job back into the controls,
 * with updating_ set so that the change signals do not write back. storedProfile_ holds the
 * profile last saved or loaded, and unsaved_ the reason of a failed save, empty when there is
 * none.
 */
#include "suite/controller/ui/JobFrameUnit.h"

#include "framework/image/OrvoWft.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FieldFocus.h"
#include "suite/controller/OrvoJobPage.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"
#include "suite/job/OrvoJobStack.h"
#include "suite/job/OrvoMultiCamera.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <unistd.h>

namespace suite
{

namespace
{

// The order is the row order of cbJobModule: SelectedModule turns a row into a module by this
// table and SelectModuleByName goes the other way. Both use the literal count 5, so a new entry
// needs these bounds changed as well.
const TOrvoModuleId kAnalysers[] = {TOrvoModuleId::omRonchi, TOrvoModuleId::omIF, TOrvoModuleId::omSH,
                                    TOrvoModuleId::omFoucault, TOrvoModuleId::omRoddier};

// The object name is what Button() searches for. The parent owns the button, so nobody deletes it
// by hand.
QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, const char* hint, int x, int y, int w)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    if (hint && *hint)
        b->setToolTip(hint);
    platform::SetBounds(b, x, y, w, 26);
    return b;
}

QLineEdit* Edit(QWidget* parent, const char* name, const char* hint, int x, int y, int w)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    if (hint && *hint)
        e->setToolTip(hint);
    platform::SetBounds(e, x, y, w, 24);
    return e;
}

// Sets no object name; the callers that need one, such as lbJobFolder, set it themselves.
QLabel* Label(QWidget* parent, const char* text, int x, int y, int w)
{
    auto* l = new QLabel(text, parent);
    platform::SetBounds(l, x, y, w, 20);
    return l;
}

platform::TMessageKind KindOf(TOrvoRunMessage kind)
{
    switch (kind)
    {
    case TOrvoRunMessage::rmError:
        return platform::TMessageKind::mtError;
    case TOrvoRunMessage::rmWarning:
        return platform::TMessageKind::mtWarning;
    default:
        return platform::TMessageKind::mtInformation;
    }
}

} // namespace

TJobFrame::TJobFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("JobFrame");
    resize(992, 620);
    edJobName = Edit(this, "edJobName", "Name of the job (part of the job folder name)", 72, 8, 136);
    Label(this, "Job name:", 8, 10, 62)->setBuddy(edJobName);
    btJobNew =
        AddButton(this, "btJobNew", "New",
                  "New job in the data folder (Jobs/RRMMDD-HHMM-name) with the profile and module below", 214, 7, 70);
    btJobOpen = AddButton(this, "btJobOpen", "Open...", "Open an existing job folder", 288, 7, 80);
    btJobFromSet = AddButton(this, "btJobFromSet", "From set...",
                             "New job from an existing set of a module (.ronchiset, .ifset, .shset, .foucaultset, "
                             ".roddierset): profile, images and method settings",
                             372, 7, 90);
    btJobSave = AddButton(this, "btJobSave", "Save", "Save the job (job.ini)", 466, 7, 70);
    lbJobFolder = Label(this, "no job", 544, 10, 440);
    lbJobFolder->setObjectName("lbJobFolder");

    gbProfile = new QGroupBox("Instrument profile", this);
    gbProfile->setObjectName("gbProfile");
    platform::SetBounds(gbProfile, 8, 40, 300, 300);
    cbProfile = new QComboBox(gbProfile);
    cbProfile->setObjectName("cbProfile");
    cbProfile->setEditable(true);
    cbProfile->setToolTip("Saved profiles; a new name + Save stores the values below");
    platform::SetBounds(cbProfile, 8, 20, 200, 24);
    btProfileSave =
        AddButton(gbProfile, "btProfileSave", "Save", "Save the values below as a profile of this name", 214, 19, 76);
    // Edit is the address of the member pointer, so the loop below can create each control and
    // store it in its named member and in ProfileEdits at once.
    struct TField
    {
        QLineEdit** Edit;
        const char* Name;
        const char* Label;
        const char* Hint;
        const char* Empty; // what an empty field means (nullptr: it must hold a number)
    };
    // The order of the rows is a contract: ProfileEdits, the texts of ReadProfileFields and
    // ProfileFieldTexts, and the number from ProfileFieldOfError all use the same index. Moving a
    // row here alone would mix up the values of the fields.
    const TField fields[7] = {
        {&edDiameter, "edDiameter", "Diameter [mm]:", "", nullptr},
        {&edFocal, "edFocal", "Focal [mm]:", "Focal length of the system", nullptr},
        {&edRoc, "edRoc", "ROC [mm]:", "Radius of curvature of the mirror; 0 = 2 x focal length", "2 x focal length"},
        {&edConic, "edConic", "Target conic:", "-1 = paraboloid, 0 = sphere", nullptr},
        {&edObstruction, "edObstruction", "Obstruct. [%]:", "Diameter of the central obstruction in % of the diameter",
         nullptr},
        {&edWave, "edWave", "Wavelength [nm]:", "", nullptr},
        {&edPixel, "edPixel", "Pixel [um]:", "Camera pixel (Shack-Hartmann sensor); 0 = unknown", "unknown"},
    };
    // The rows are 28 apart: the first field is at 50 and the last, i = 6, at 50 + 168 = 218. With
    // its height of 24 it ends at 242, just above the test type at 248.
    for (int i = 0; i < 7; ++i)
    {
        Label(gbProfile, fields[i].Label, 8, 52 + i * 28, 120);
        *fields[i].Edit = Edit(gbProfile, fields[i].Name, fields[i].Hint, 130, 50 + i * 28, 160);
        ProfileEdits[size_t(i)] = *fields[i].Edit;
        if (fields[i].Empty)
            (*fields[i].Edit)->setPlaceholderText(fields[i].Empty);
        connect(*fields[i].Edit, &QLineEdit::textChanged, this, [this] { ProfileFieldChange(); });
    }
    cbTestType = new QComboBox(gbProfile);
    cbTestType->setObjectName("cbTestType");
    cbTestType->addItems({"single pass (star, at the focus)", "autocollimation (double pass)", "centre of curvature"});
    Label(gbProfile, "Test:", 8, 250, 60)->setBuddy(cbTestType);
    platform::SetBounds(cbTestType, 70, 248, 220, 24);
    cbChannel = new QComboBox(gbProfile);
    cbChannel->setObjectName("cbChannel");
    cbChannel->addItems({"auto", "luminance", "red", "green", "blue"});
    cbChannel->setToolTip("Analysed colour channel (information of the profile)");
    Label(gbProfile, "Channel:", 8, 276, 60)->setBuddy(cbChannel);
    platform::SetBounds(cbChannel, 70, 274, 140, 24);
    // Connected after addItems, because the first item added to an empty combo box already changes
    // the current index.
    connect(cbTestType, &QComboBox::currentIndexChanged, this, [this] { ProfileFieldChange(); });
    connect(cbChannel, &QComboBox::currentIndexChanged, this, [this] { ProfileFieldChange(); });
    // activated comes when the user picks a row, not when code changes the list or the text, so
    // cbProfileSelect needs no test of updating_.
    connect(cbProfile, &QComboBox::activated, this, [this] { cbProfileSelect(); });

    gbRun = new QGroupBox("Evaluation", this);
    gbRun->setObjectName("gbRun");
    platform::SetBounds(gbRun, 8, 346, 300, 156);
    cbJobModule = new QComboBox(gbRun);
    cbJobModule->setObjectName("cbJobModule");
    for (TOrvoModuleId id : kAnalysers)
        cbJobModule->addItem(QString::fromStdString(ModuleTable(id).Caption));
    platform::SetBounds(cbJobModule, 8, 20, 282, 24);
    btRunOpen = AddButton(gbRun, "btRunOpen", "Open in module", "", 8, 50, 136);
    btRunBatch = AddButton(gbRun, "btRunBatch", "Evaluate (batch)", "", 154, 50, 136);
    btRunTakeOver = AddButton(gbRun, "btRunTakeOver", "Take over set", "", 8, 80, 136);
    Label(gbRun, "Measure:", 8, 108, 56);
    seMeasureCount = new QSpinBox(gbRun);
    seMeasureCount->setObjectName("seMeasureCount");
    seMeasureCount->setRange(1, 500);
    seMeasureCount->setValue(4);
    seMeasureCount->setToolTip("Number of new images from the capture folder; they replace the images of the job in "
                               "order and take over their settings of the method");
    platform::SetBounds(seMeasureCount, 64, 104, 52, 24);
    Label(gbRun, "images", 120, 108, 44);
    btMeasure = AddButton(gbRun, "btMeasure", "Measure",
                          "Measure: start OrvoCapture (parameters below, e.g. -sequence FILE), wait for the new images "
                          "in the capture folder, put them into the job and evaluate it (batch); Stop ends any step",
                          168, 103, 122);
    lbRunState = Label(gbRun, "", 8, 130, 282);
    lbRunState->setObjectName("lbRunState");
    lbRunState->setWordWrap(true);
    lbRunState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(cbJobModule, &QComboBox::currentIndexChanged, this, [this] { cbJobModuleChange(); });

    btImgAdd =
        AddButton(this, "btImgAdd", "Add images...", "Add images to the job (only linked, never copied)", 316, 40, 110);
    btImgRemove = AddButton(this, "btImgRemove", "Remove", "Remove the selected images from the job (the files stay)",
                            430, 40, 80);
    btImgClear = AddButton(this, "btImgClear", "Remove all", "", 514, 40, 90);
    btImgRemap =
        AddButton(this, "btImgRemap", "Find folder...", "The images were moved: choose their new folder", 608, 40, 100);
    lbImgCount = Label(this, "", 716, 43, 260);
    lbImgCount->setObjectName("lbImgCount");
    lvJobImages = new QTreeWidget(this);
    lvJobImages->setObjectName("lvJobImages");
    lvJobImages->setRootIsDecorated(false);
    lvJobImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvJobImages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvJobImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns are in the order of the cells from ImageRowTexts, and the column number of a
    // header click goes to NextImageSort. A column added here has to be added to both and to the
    // widths below.
    lvJobImages->setHeaderLabels(
        {"#", "Image", "State", "Use", "Stars", "HFR", "FWHM", "Ecc.", "Sharpness", "Score", "Settings of the method"});
    const int widths[] = {40, 220, 64, 120, 50, 55, 62, 50, 84, 55, 400};
    for (int i = 0; i < 11; ++i)
        lvJobImages->setColumnWidth(i, widths[i]);
    // The header sends sectionClicked only when its sections are clickable. Qt's own sorting is
    // left off, as ShowImages fills the rows in the order of ImageSortOrder.
    lvJobImages->header()->setSectionsClickable(true);
    connect(lvJobImages->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvJobImagesColumnClick(c); });
    platform::SetBounds(lvJobImages, 316, 134, 420, 360);
    lvJobImages->installEventFilter(this);
    imgJobFrame = new platform::TImage(this, "imgJobFrame");
    imgJobFrame->setToolTip("Selected image (Space = use / reject)");
    platform::SetBounds(imgJobFrame, 742, 134, 242, 360);
    connect(lvJobImages, &QTreeWidget::itemSelectionChanged, this, [this] { lvJobImagesSelectItem(); });
    mmJobResult = new QPlainTextEdit(this);
    mmJobResult->setObjectName("mmJobResult");
    mmJobResult->setReadOnly(true);
    platform::SetBounds(mmJobResult, 316, 500, 540, 112);
    imgJobMap = new platform::TImage(this, "imgJobMap");
    platform::SetBounds(imgJobMap, 862, 500, 122, 112);
    // Both groups have to exist before UpdateButtons at the end, which sets the state of their
    // buttons through the member pointers.
    BuildPrepRow();
    BuildCaptureGroup();
    AnchorToGrow();

    connect(btJobNew, &QPushButton::clicked, this, [this] { btJobNewClick(); });
    connect(btJobOpen, &QPushButton::clicked, this, [this] { btJobOpenClick(); });
    connect(btJobFromSet, &QPushButton::clicked, this, [this] { btJobFromSetClick(); });
    connect(btJobSave, &QPushButton::clicked, this, [this] { btJobSaveClick(); });
    connect(btProfileSave, &QPushButton::clicked, this, [this] { btProfileSaveClick(); });
    connect(btImgAdd, &QPushButton::clicked, this, [this] { btImgAddClick(); });
    connect(btImgRemove, &QPushButton::clicked, this, [this] { btImgRemoveClick(); });
    connect(btImgClear, &QPushButton::clicked, this, [this] { btImgClearClick(); });
    connect(btImgRemap, &QPushButton::clicked, this, [this] { btImgRemapClick(); });
    connect(btRunOpen, &QPushButton::clicked, this, [this] { btRunOpenClick(); });
    connect(btRunBatch, &QPushButton::clicked, this, [this] { btRunBatchClick(); });
    connect(btRunTakeOver, &QPushButton::clicked, this, [this] { btRunTakeOverClick(); });
    connect(btMeasure, &QPushButton::clicked, this, [this] { btMeasureClick(); });
    UpdateButtons();
}

TJobFrame::~TJobFrame() = default;

// Searches the whole tree of children, so buttons inside the groups are found too, and so are
// check boxes, which are abstract buttons. Gives null when no button has this name.
QAbstractButton* TJobFrame::Button(const std::string& name) const
{
    return findChild<QAbstractButton*>(QString::fromStdString(name));
}

// Refreshes the fields that can change after Init, above all the job, which SetJob replaces. The
// callbacks were set once in Init. Call it for each operation instead of keeping the reference's
// old contents.
TOrvoRunContext& TJobFrame::Context()
{
    ctx_.Job = job_.get();
    ctx_.Runner = runner_;
    ctx_.Settings = settings_;
    ctx_.Sets = SetAdapters;
    ctx_.TickMs = TickMs;
    return ctx_;
}

// ---- life cycle ------------------------------------------------------------------------------

void TJobFrame::ShowStateLine(const std::string& text)
{
    lbRunState->setText(QString::fromStdString(text));
    // One line as designed; a longer result ("Done: RMS ..., PV ..., Strehl ..., reliability ...")
    // takes the lines below it rather than losing its end.
    const int32_t lines = std::max(framework::FitScaleDesign(window(), 20), lbRunState->heightForWidth(lbRunState->width()));
    const int32_t grow = lines - lbRunState->height();
    if (grow == 0)
        return;
    const auto taller = [grow](QWidget* w) { platform::SetBounds(w, w->x(), w->y(), w->width(), w->height() + grow); };
    taller(lbRunState);
    taller(gbRun);
    // The capture group lies below the evaluation group, so it is moved by the same amount and
    // keeps its size.
    platform::SetBounds(gbCapture, gbCapture->x(), gbCapture->y() + grow, gbCapture->width(), gbCapture->height());
    // The minimum goes first because resize cannot go below it: with a negative grow the old
    // minimum would hold the page at its larger height.
    setMinimumHeight(minimumHeight() + grow);
    resize(width(), height() + grow);
}

void TJobFrame::AnchorToGrow()
{
    // A frame larger than its design gives the room to the image list, the selected image and
    // the result beside and below it; the job's settings on the left keep their places.
    using namespace platform;
    // A control held at two opposite sides stretches and one held at a single side moves with it.
    // So the image list grows in both directions, while the map keeps its size and stays in the
    // lower right corner.
    const std::pair<QWidget*, TAnchors> anchors[] = {
        {lbJobFolder, akLeft | akTop | akRight},       {lvJobImages, akLeft | akTop | akRight | akBottom},
        {imgJobFrame, akTop | akRight | akBottom},     {mmJobResult, akLeft | akRight | akBottom},
        {imgJobMap, akRight | akBottom},
    };
    for (const auto& [control, kinds] : anchors)
        LayoutOf(control).Anchors = kinds;
    AutoArrange(this);
}

// Takes over the services and opens the last job. The order matters: the callbacks come first as
// the later steps use them, then the controls get their stored values, then the job is loaded, and
// the folder watch starts last, when there can be a job to receive the images. settings and runner
// are kept as plain pointers and have to outlive their use here.
void TJobFrame::Init(TOrvoSettings* settings, TOrvoRunner* runner, TOrvoLogEvent log)
{
    settings_ = settings;
    runner_ = runner;
    log_ = std::move(log);
    SortColumn = -1;
    ctx_.ProcessId = int32_t(::getpid());
    ctx_.Log = [this](const std::string& text) { Log(text); };
    ctx_.SetStateLine = [this](const std::string& text) { ShowStateLine(text); };
    ctx_.Message = [this](TOrvoRunMessage kind, const std::string& title, const std::string& text)
    { platform::ShowMessageBox(KindOf(kind), title, text, this); };
    ctx_.AskYes = [this](const std::string& title, const std::string& text, bool warning)
    { return platform::AskQuestion(this, title, text, warning) == platform::TDialogAnswer::daYes; };
    ctx_.StoreJob = [this](bool quiet) { return StoreJob(quiet); };
    ctx_.JobSaved = [this](const std::string& error) { MarkSaved(error); };
    ctx_.UnsavedReason = [this] { return unsaved_; };
    ctx_.ShowImages = [this] { ShowImages(); };
    ctx_.ShowResult = [this] { ShowResult(); };
    ctx_.RefreshAll = [this] { RefreshAll(); };
    // Filling the controls sends the same signals as typing does; the flag keeps the handlers from
    // taking the stored values for edits of the user.
    updating_ = true;
    edCaptureDir->setText(QString::fromStdString(InitialCaptureFolder(CaptureContext(), capture_)));
    edCaptureArgs->setText(QString::fromStdString(settings_->CaptureArgs));
    cbJobModule->setCurrentIndex(0);
    FillProfileList();
    ShowProfile(DefaultProfile());
    updating_ = false;

    // LastJob may be a full path, as SetJob writes it, or a bare folder name. If it is no existing
    // directory, it is tried below the data folder: "mirror" becomes DataDir/Jobs/mirror.
    std::string last = settings_->LastJob;
    if (!last.empty() && !platform::DirectoryExists(last))
        last = platform::IncludeTrailingPathDelimiter(settings_->DataDir) + "Jobs/" + last;
    if (!last.empty() && platform::FileExists(platform::IncludeTrailingPathDelimiter(last) + "job.ini"))
    {
        auto job = std::make_unique<TOrvoJob>();
        std::string error;
        if (job->Load(platform::IncludeTrailingPathDelimiter(last), error))
        {
            SetJob(std::move(job));
            // Has to follow SetJob, because Context() takes the job from job_.
            FinishInterruptedMove(Context());
        }
        else
            Log("last job not opened: " + error);
    }
    RefreshAll();
    // Ticked under updating_ so that cbWatchChange stays quiet; the watch is then started
    // explicitly.
    updating_ = true;
    cbWatch->setChecked(settings_->CaptureWatch);
    updating_ = false;
    if (cbWatch->isChecked())
        StartWatch(CaptureContext(), capture_);
}

// Ends the runs first, while the job is still there, then saves it, then copies the capture fields
// to the settings and lets the job go last. Without a preceding Init there is nothing to store and
// it returns at once.
void TJobFrame::Done()
{
    if (!settings_)
        return;
    RunsDone(Context(), runState_);
    // The quiet form opens no dialog: a profile field without a number falls back to
    // storedProfile_ and the rest of the job is still written.
    if (job_)
        StoreJob(true);
    settings_->CaptureDir = platform::Trim(edCaptureDir->text().toStdString());
    settings_->CaptureArgs = platform::Trim(edCaptureArgs->text().toStdString());
    settings_->CaptureWatch = cbWatch->isChecked();
    capture_.Watch.Reset();
    job_.reset();
}

// Hides or shows the controls for advanced use. Hidden controls keep their values and the handlers
// go on reading them: stacking uses the method last chosen in cbStackMethod whether or not it can
// be seen.
void TJobFrame::SetAdvanced(bool advanced)
{
    advanced_ = advanced;
    for (QWidget* w :
         std::initializer_list<QWidget*>{lbStackMethod, cbStackMethod, btImgCalib, chkStackTrails, lbImgKeep, seImgKeep,
                                         lbImgKeepPct, btImgKeep, lbCaptureArgs, edCaptureArgs})
        w->setVisible(advanced);
    // The row itself stays visible in both modes, as it also holds the grading, use / reject and
    // stack buttons.
    pnImgQuality->setVisible(true);
    pnImgQualityResize();
}

void TJobFrame::SetBusy(bool busy)
{
    busy_ = busy;
    UpdateButtons();
}

// One step of the periodic work: the camera, the module run, then the watched folder. It does
// nothing while busy_, because the long steps let events through and a poll arriving in their
// midst would change the job under them.
void TJobFrame::PollStep()
{
    if (busy_ || !settings_)
        return;
    // Taken before both the camera and the run are polled, so a run started or ended by either of
    // them is noticed and the buttons follow.
    const TOrvoRunKind before = runState_.RunKind;
    PollCaptureCamera(CaptureContext(), capture_);
    PollRun(Context(), runState_);
    if (runState_.RunKind != before)
        UpdateButtons();
    PollCaptureWatch(CaptureContext(), capture_);
}

// ---- shared operations -----------------------------------------------------------------------

void TJobFrame::Log(const std::string& text)
{
    if (log_)
        log_("Job: " + text);
}

bool TJobFrame::NeedJob()
{
    if (job_)
        return true;
    platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Job",
                             "Create or open a job first (New, Open, From set).", this);
    return false;
}

// Collects the profile, name and module from the controls and writes the job; true means that it
// is on disk. With quiet, a field without a number does not stop the save: if the diameter reads
// "2x0", the profile last stored is written in place of the typed values. Without quiet the same
// field is reported, gets the focus and nothing is written.
bool TJobFrame::StoreJob(bool quiet)
{
    if (!job_)
        return false;
    TOrvoProfile profile;
    std::string error;
    if (ReadProfileFields(profile, error))
        job_->Profile = profile;
    else if (!quiet)
    {
        // Saved or run on the user's word: a field that holds no number is named, and nothing is
        // written or run with the profile.
        Log("profile not taken over: " + error);
        RefuseProfile("Job", "Profile: " + error, error);
        return false;
    }
    else
        job_->Profile = storedProfile_;
    // An emptied name field keeps the job's old name.
    const std::string name = platform::Trim(edJobName->text().toStdString());
    if (!name.empty())
        job_->Name = name;
    TOrvoModuleId module;
    if (SelectedModule(module))
        job_->Module = ModuleTable(module).Name;
    if (!job_->Save(error))
    {
        Log("job not saved: " + error);
        // unsaved_ being empty means "saved", so a failure without a text of its own gets one
        // here; an empty reason would mark the job as saved.
        MarkSaved(error.empty() ? "cannot write " + job_->JobIniPath() : error);
        if (!quiet)
            platform::ShowError(this, "Job", "The job was not saved: " + error);
        return false;
    }
    MarkSaved("");
    // Moves on only after a successful save, so it stays the profile to fall back to as long as a
    // save fails.
    storedProfile_ = job_->Profile;
    return true;
}

// Records the outcome of a save, an empty error meaning success, and brings the page in line with
// it. It is also called by the runs through ctx_.JobSaved.
void TJobFrame::MarkSaved(const std::string& error)
{
    // Compares only whether there is a reason. From empty to "disk full" is a change and redraws
    // the result; from "disk full" to another reason is none, though the folder label and
    // OnSaveState still get the new text.
    const bool changed = unsaved_.empty() != error.empty();
    // Has to be set before the calls below: ShowJobFolder and ShowResult read it to say whether
    // the job is saved.
    unsaved_ = error;
    ShowJobFolder();
    if (changed && error.empty() && job_)
    {
        // The state line and the result panel no longer say that the job was not saved.
        const std::string line = lbRunState->text().toStdString();
        const std::string saved = StateLineOnceSaved(*job_, line);
        if (saved != line)
            ShowStateLine(saved);
    }
    if (changed)
        ShowResult();
    if (OnSaveState)
        OnSaveState(error);
}

// True when the open job may be given up: there is none, it could be saved, or the user agrees to
// lose the changes. The save is quiet, so the user is asked once, with the reason in the question.
// Callers ask before SetJob, which destroys the old job.
bool TJobFrame::LeaveJob(const std::string& title)
{
    if (!job_ || StoreJob(true))
        return true;
    return AskDropUnsaved(title, "another job is opened");
}

bool TJobFrame::MayClose(bool unattended)
{
    if (!job_ || StoreJob(true))
        return true;
    // Nobody is there to answer, so closing goes on and the reason is left in the log.
    if (unattended)
    {
        Log("closed without saving the job: " + unsaved_);
        return true;
    }
    return AskDropUnsaved("Exit", "OrvoAnalyser closes");
}

bool TJobFrame::AskDropUnsaved(const std::string& title, const std::string& lostWhen)
{
    return platform::AskQuestion(this, title,
                                 "The job " + job_->Name + " was not saved: " + unsaved_ +
                                     ". Its unsaved result and changes are lost when " + lostWhen + ". Continue?",
                                 true) == platform::TDialogAnswer::daYes;
}

void TJobFrame::ShowJobFolder()
{
    if (!job_)
    {
        lbJobFolder->setText("no job - New, Open or From set");
        lbJobFolder->setToolTip({});
        return;
    }
    const std::string folder = platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(job_->Folder));
    lbJobFolder->setText(QString::fromStdString(unsaved_.empty() ? folder : "not saved - " + folder));
    lbJobFolder->setToolTip(QString::fromStdString(unsaved_.empty() ? job_->Folder : job_->Folder + "\n" + unsaved_));
}

// Takes ownership of the job and destroys the one before, so pointers to the old job are invalid
// from here on. It does not redraw the controls; the handlers that open a job call RefreshAll
// afterwards.
void TJobFrame::SetJob(std::unique_ptr<TOrvoJob> job)
{
    job_ = std::move(job);
    // The reason belonged to the previous job and must not be shown for the new one. job_ is
    // already replaced here, as MarkSaved works on the current job.
    if (!unsaved_.empty())
        MarkSaved("");
    // The profile as loaded is the first one to fall back to when a field holds no number.
    if (job_)
        storedProfile_ = job_->Profile;
    if (job_ && settings_)
        settings_->LastJob = platform::ExcludeTrailingPathDelimiter(job_->Folder);
}

// Translates the chosen row by kAnalysers. Without a choice, row -1, the result is false, but
// module still gets a defined value, so callers may pass both on together.
bool TJobFrame::SelectedModule(TOrvoModuleId& module) const
{
    const int row = cbJobModule->currentIndex();
    if (row < 0 || row >= 5)
    {
        module = TOrvoModuleId::omRonchi;
        return false;
    }
    module = kAnalysers[row];
    return true;
}

// An unknown name leaves the selection as it is. Changing the row triggers cbJobModuleChange,
// which writes the module to the job unless updating_ is set.
void TJobFrame::SelectModuleByName(const std::string& name)
{
    TOrvoModuleId id;
    if (!FindModuleByName(name, id))
        return;
    for (int i = 0; i < 5; ++i)
        if (kAnalysers[i] == id)
            cbJobModule->setCurrentIndex(i);
}

// The bare error is passed beside the shown text because ProfileFieldOfError finds the field from
// it; the text has a prefix such as "Not saved: ". A negative number means that the error belongs
// to no field, and the focus stays where it is.
void TJobFrame::RefuseProfile(const std::string& title, const std::string& text, const std::string& error)
{
    platform::ShowError(this, title, text);
    const int32_t field = ProfileFieldOfError(error);
    if (field >= 0)
        platform::FocusField(ProfileEdits[size_t(field)]);
}

bool TJobFrame::ReadProfileFields(TOrvoProfile& profile, std::string& error) const
{
    TProfileFieldTexts texts;
    for (size_t i = 0; i < 7; ++i)
        texts[i] = ProfileEdits[i]->text().toStdString();
    // A test type without a selection, -1, is read as row 0, and a missing channel as an empty
    // text. The qualified name calls the free function, not this method again.
    return suite::ReadProfileFields(
        cbProfile->currentText().toStdString(), texts, std::max(0, cbTestType->currentIndex()),
        cbChannel->currentIndex() >= 0 ? cbChannel->currentText().toStdString() : "", profile, error);
}

// Writes a profile to the fields under updating_. Without it, each of the seven setText calls
// would make ProfileFieldChange read a mix of old and new fields into the job.
void TJobFrame::ShowProfile(const TOrvoProfile& profile)
{
    const bool was = updating_;
    updating_ = true;
    const TProfileFieldTexts texts = ProfileFieldTexts(profile);
    for (size_t i = 0; i < 7; ++i)
        ProfileEdits[i]->setText(QString::fromStdString(texts[i]));
    cbTestType->setCurrentIndex(int(profile.TestType));
    std::string channel = profile.Channel;
    // The cast is needed because tolower is undefined for negative values, which a char above 127
    // can have. Lowering makes "Red" match the item "red", row 2; a channel that is not in the
    // list shows as row 0, "auto".
    for (char& c : channel)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const int row = cbChannel->findText(QString::fromStdString(channel));
    cbChannel->setCurrentIndex(row >= 0 ? row : 0);
    // A profile without a name leaves the text that is already in the box.
    if (!profile.Name.empty())
        cbProfile->setEditText(QString::fromStdString(profile.Name));
    updating_ = was;
}

// clear() also empties the editable text of the box, so a name just typed is kept and put back
// after the refill.
void TJobFrame::FillProfileList()
{
    const QString text = cbProfile->currentText();
    std::vector<std::string> names;
    ListProfiles(names);
    cbProfile->clear();
    for (const std::string& n : names)
        cbProfile->addItem(QString::fromStdString(n));
    cbProfile->setEditText(text);
}

// Brings the whole page in line with job_ and overwrites what is typed in the name and profile
// fields, so edits worth keeping have to be stored first. updating_ is restored to its earlier
// value, as Init and others may hold it.
void TJobFrame::RefreshAll()
{
    const bool was = updating_;
    updating_ = true;
    if (job_)
    {
        edJobName->setText(QString::fromStdString(job_->Name));
        ShowJobFolder();
        ShowProfile(job_->Profile);
        // A job without a module keeps the current choice of the combo box.
        if (!job_->Module.empty())
            SelectModuleByName(job_->Module);
        ShowImages();
        ShowResult();
    }
    else
    {
        ShowJobFolder();
        lvJobImages->clear();
        lbImgCount->clear();
        mmJobResult->clear();
    }
    updating_ = was;
    // Comes after the list is filled or cleared, because UpdateButtons counts its rows.
    UpdateButtons();
}

// Rebuilds the image list from the job. Clearing it loses the selection and the current row, so a
// caller that needs them has to restore them, as btImgUseClick does.
void TJobFrame::ShowImages()
{
    // The camera cards of new images become extras; the job keeps them at once.
    if (job_ && !job_->Folder.empty() && TagCameraSequences(*job_) > 0)
        StoreJob(true);
    std::vector<std::string> ids;
    if (job_)
        JobCameraIds(ids, *job_);
    // True when the button's state is wrong: hidden although there are ids, or shown although
    // there are none. The row is wrapped again only then. isHidden tells the button's own state,
    // while isVisible would also be false while the page is not on screen.
    if (btImgCameras->isHidden() != ids.empty())
    {
        btImgCameras->setVisible(!ids.empty());
        pnImgQualityResize();
    }
    lvJobImages->clear();
    if (!job_)
    {
        lbImgCount->clear();
        return;
    }
    for (int32_t index : ImageSortOrder(*job_, SortColumn, SortDescending))
    {
        const auto texts = ImageRowTexts(*job_, index);
        QStringList cells;
        for (const std::string& t : texts)
            cells << QString::fromStdString(t);
        auto* item = new QTreeWidgetItem(cells);
        // The row number says nothing about the image once the list is sorted. The handlers that
        // act on rows read this index into job_->Images, which is valid until images are added or
        // removed, so the list has to be rebuilt after that.
        item->setData(0, Qt::UserRole, index);
        lvJobImages->addTopLevelItem(item);
    }
    lbImgCount->setText(QString::fromStdString(ImageCountText(*job_)));
}

// Gathers the state of the page and applies the answer of JobButtons, which holds the rules. It
// has to be called after each change of the job, the busy flag, a run or the measurement, and
// after the list is filled, since the number of images is taken from its rows.
void TJobFrame::UpdateButtons()
{
    TJobPageState s;
    s.Job = bool(job_);
    s.Busy = busy_;
    s.Run = runState_.RunKind != TOrvoRunKind::rkNone;
    s.Batch = runState_.RunKind == TOrvoRunKind::rkBatch;
    s.Images = lvJobImages->topLevelItemCount();
    s.Measuring = capture_.Measuring;
    const TJobButtons b = JobButtons(s);
    btJobSave->setEnabled(b.JobSave);
    btImgAdd->setEnabled(b.ImgAdd);
    btImgRemove->setEnabled(b.ImgRemove);
    btImgClear->setEnabled(b.ImgRemove);
    btImgRemap->setEnabled(b.ImgRemove);
    btImgCameras->setEnabled(b.ImgRemove);
    for (QWidget* w : std::initializer_list<QWidget*>{btImgQuality, btImgKeep, btImgUse, btImgCalib})
        w->setEnabled(b.ImgQuality);
    btImgStack->setEnabled(b.ImgStack);
    btMeasure->setEnabled(b.Measure);
    // The caption follows the state, because btMeasureClick starts or stops by the same state;
    // btRunBatch works likewise.
    btMeasure->setText(b.MeasureCaption);
    seMeasureCount->setEnabled(b.MeasureCount);
    btCaptureStart->setEnabled(b.CaptureStart);
    btRunOpen->setEnabled(b.RunOpen);
    btRunBatch->setEnabled(b.RunBatch);
    btRunBatch->setText(b.RunBatchCaption);
    btRunTakeOver->setEnabled(b.RunTakeOver);
    btJobNew->setEnabled(b.JobNew);
    btJobOpen->setEnabled(b.JobNew);
    btJobFromSet->setEnabled(b.JobNew);
    cbJobModule->setEnabled(b.Module);
}

void TJobFrame::ShowResult()
{
    mmJobResult->clear();
    // The old map is cleared first, so a job without a result or with an unreadable map does not
    // show the previous one.
    imgJobMap->Picture().Assign(QImage());
    if (!job_)
        return;
    std::string map;
    // Returns the lines and fills map with the path of the wavefront file, empty if there is none.
    // The last argument says whether the job is saved, so that the text can mention it.
    const std::vector<std::string> lines = ResultMemoLines(*job_, map, unsaved_.empty());
    for (const std::string& line : lines)
        mmJobResult->appendPlainText(QString::fromStdString(line));
    if (!map.empty() && platform::FileExists(map))
    {
        framework::TOrvoWftData data;
        const std::string error = framework::LoadWft(map, 0, 0, data);
        if (error.empty())
            framework::DrawMapWithScale(imgJobMap, data.Map, data.Mask, "Wavefront [nm]", framework::TMapPalette::mpJet,
                                        "nm", false);
        else
            mmJobResult->appendPlainText(QString::fromStdString("map: " + error));
    }
    // Appending leaves the view at the end of the text; this brings its beginning back into sight.
    mmJobResult->moveCursor(QTextCursor::Start);
}

// ---- job handlers ----------------------------------------------------------------------------

void TJobFrame::btJobNewClick()
{
    TOrvoProfile profile;
    std::string error;
    if (!ReadProfileFields(profile, error))
    {
        RefuseProfile("New job", "Profile: " + error, error);
        return;
    }
    if (!LeaveJob("New job"))
        return;
    auto job = std::make_unique<TOrvoJob>();
    if (!job->CreateFolder(settings_->DataDir, platform::Trim(edJobName->text().toStdString()), error))
    {
        platform::ShowError(this, "New job", error);
        return;
    }
    job->Profile = profile;
    TOrvoModuleId module;
    if (SelectedModule(module))
        job->Module = ModuleTable(module).Name;
    SetJob(std::move(job));
    StoreJob(false);
    Log("new job " + job_->Folder);
    RefreshAll();
}

void TJobFrame::btJobOpenClick()
{
    std::string folder = platform::IncludeTrailingPathDelimiter(settings_->DataDir) + "Jobs";
    if (!AskFolder(this, "Job folder", folder))
        return;
    auto job = std::make_unique<TOrvoJob>();
    // Loaded before LeaveJob, so a folder that cannot be read costs the user neither a question
    // nor the open job.
    std::string error;
    if (!job->Load(platform::IncludeTrailingPathDelimiter(folder), error))
    {
        platform::ShowError(this, "Open job", error);
        return;
    }
    if (!LeaveJob("Open job"))
        return;
    SetJob(std::move(job));
    Log("job opened " + job_->Folder);
    // Before RefreshAll, so that the page shows the job as it is after the move is finished.
    FinishInterruptedMove(Context());
    RefreshAll();
    WarnOfImagesNotOk("Open job");
}

// Needs an open job. The list is drawn again after the check, so that it is up to date behind the
// message that refers to it.
void TJobFrame::WarnOfImagesNotOk(const char* title)
{
    if (job_->CheckImages() == 0)
        return;
    ShowImages();
    platform::ShowWarning(this, title,
                          "Some images are missing or changed - see the list (Find folder after moving them).");
}

void TJobFrame::btJobFromSetClick()
{
    platform::TOpenDialog dialog;
    dialog.Title = "Set of a module";
    dialog.Filter = "Sets of the modules|*.ronchiset;*.ifset;*.shset;*.foucaultset;*.roddierset";
    if (!platform::AskOpenFiles(this, dialog) || dialog.FileName.empty())
        return;
    const std::string setPath = dialog.FileName;
    if (!LeaveJob("Job from set"))
        return;
    auto job = std::make_unique<TOrvoJob>();
    std::string error;
    // The set's file name without its extension names the job: "mirror.ronchiset" gives "mirror".
    const std::string name = platform::ChangeFileExt(platform::ExtractFileName(setPath), "");
    bool ok = job->CreateFolder(settings_->DataDir, name, error);
    if (ok)
    {
        // The reader is a callback that may not be set; then the job fails with its own text. ok
        // passes through folder, reader and save, each tried only if the one before worked, so
        // error holds the first failure.
        if (SetAdapters.ReadSetIntoJob)
            ok = SetAdapters.ReadSetIntoJob(*job, setPath, error);
        else
        {
            ok = false;
            error = "no set reader";
        }
    }
    if (ok)
        ok = job->Save(error);
    if (!ok)
    {
        platform::ShowError(this, "Job from set", error);
        return;
    }
    SetJob(std::move(job));
    Log("job from " + setPath + " -> " + job_->Folder);
    RefreshAll();
    // A set lists its images by name only: whether they are still there is known now, not when
    // the job is evaluated.
    WarnOfImagesNotOk("Job from set");
}

void TJobFrame::btJobSaveClick()
{
    // Without a job NeedJob shows its message, StoreJob is skipped and the code goes on. After a
    // failed save the return comes before RefreshAll, which would replace the typed text by the
    // job's values.
    if (NeedJob() && !StoreJob(false))
        return; // the page keeps what was typed, for the user to mend
    if (job_)
        Log("job saved");
    RefreshAll();
}

// ---- profile and module ----------------------------------------------------------------------

void TJobFrame::cbProfileSelect()
{
    TOrvoProfile profile;
    if (cbProfile->currentIndex() < 0 || !LoadProfile(cbProfile->currentText().toStdString(), profile))
        return;
    ShowProfile(profile);
    // Set directly, because ShowProfile holds updating_ and ProfileFieldChange therefore ignores
    // the new field texts. It reaches the disk with the next StoreJob.
    if (job_)
        job_->Profile = profile;
}

void TJobFrame::btProfileSaveClick()
{
    TOrvoProfile profile;
    std::string error;
    if (!ReadProfileFields(profile, error))
    {
        RefuseProfile("Profile", "Not saved: " + error, error);
        return;
    }
    if (!SaveProfile(profile, error))
    {
        platform::ShowError(this, "Profile", "Not saved: " + error);
        return;
    }
    FillProfileList();
    // FillProfileList has put the typed text back; this replaces it with the name held in the
    // profile.
    cbProfile->setEditText(QString::fromStdString(profile.Name));
    Log("profile saved: " + ProfileFileName(profile.Name));
}

// Runs at every keystroke and changes the job in memory only; writing is left to StoreJob.
void TJobFrame::ProfileFieldChange()
{
    if (updating_ || !job_)
        return;
    TOrvoProfile profile;
    std::string error;
    // While a field holds no number the job has the profile last saved, not the keystrokes
    // before the field went bad ("2" of "2x0").
    job_->Profile = ReadProfileFields(profile, error) ? profile : storedProfile_;
}

void TJobFrame::cbJobModuleChange()
{
    if (updating_ || !job_)
        return;
    TOrvoModuleId module;
    if (SelectedModule(module))
        job_->Module = ModuleTable(module).Name;
}

// ---- image list ------------------------------------------------------------------------------

void TJobFrame::btImgAddClick()
{
    if (!NeedJob())
        return;
    platform::TOpenDialog dialog;
    dialog.Title = "Images for the job";
    dialog.AllowMultiSelect = true;
    dialog.Filter = kOrvoImageFilter;
    // The dialog opens in the job's image folder, which btImgClearClick empties together with the
    // images.
    dialog.InitialDir = job_->SourceDir;
    if (!platform::AskOpenFiles(this, dialog))
        return;
    for (const std::string& file : dialog.Files)
        job_->AddImage(file, {});
    StoreJob(true);
    ShowImages();
    UpdateButtons();
}

void TJobFrame::btImgRemoveClick()
{
    if (!job_)
        return;
    // The images are marked first and removed afterwards in one go, because removing while reading
    // the selection would shift the indices. With 5 images and 1 and 3 selected, 0, 2 and 4 stay;
    // after erasing 1 at once, index 3 would already mean the old image 4.
    std::vector<bool> remove(job_->Images.size(), false);
    int32_t removed = 0;
    for (QTreeWidgetItem* item : lvJobImages->selectedItems())
    {
        const int32_t index = item->data(0, Qt::UserRole).toInt();
        // Skips an index outside the list or one already marked, so removed counts each image
        // once.
        if (index >= 0 && size_t(index) < remove.size() && !remove[size_t(index)])
        {
            remove[size_t(index)] = true;
            ++removed;
        }
    }
    if (removed == 0)
        return;
    TOrvoJobImages kept;
    for (size_t i = 0; i < job_->Images.size(); ++i)
        if (!remove[i])
            kept.push_back(job_->Images[i]);
    job_->Images = std::move(kept);
    StoreJob(true);
    Log(platform::Format("%d image(s) removed from the job (the files stay)", {removed}));
    ShowImages();
    UpdateButtons();
}

void TJobFrame::btImgClearClick()
{
    if (!job_)
        return;
    if (platform::AskQuestion(this, "Job", "Remove all images from the job? (The files stay.)") !=
        platform::TDialogAnswer::daYes)
        return;
    job_->Images.clear();
    job_->SourceDir.clear();
    StoreJob(true);
    ShowImages();
    UpdateButtons();
}

void TJobFrame::btImgRemapClick()
{
    if (!job_)
        return;
    std::string folder = job_->SourceDir;
    if (!AskFolder(this, "Capture folder", folder))
        return;
    int32_t missing = 0;
    // On false, missing tells how many images were not found and the job is not stored; the list
    // is drawn again in both cases.
    if (!job_->RemapImages(platform::IncludeTrailingPathDelimiter(folder), missing))
        platform::ShowWarning(this, "Find folder",
                              platform::Format("%d image(s) of the job are not in this folder.", {missing}));
    else
    {
        StoreJob(true);
        Log("images found in " + job_->SourceDir);
    }
    ShowImages();
}

void TJobFrame::lvJobImagesColumnClick(int column)
{
    // Changes SortColumn and SortDescending in place, and ShowImages then fills the list in that
    // order.
    NextImageSort(column, SortColumn, SortDescending);
    ShowImages();
}

void TJobFrame::lvJobImagesSelectItem()
{
    QTreeWidgetItem* item = lvJobImages->currentItem();
    // The current row need not be selected, for example after Ctrl and a click took it out of the
    // selection; the preview then stays.
    if (!item || !item->isSelected())
        return;
    const int32_t index = item->data(0, Qt::UserRole).toInt();
    // Extending the selection fires the signal again with the same current row; the image is not
    // loaded a second time for that.
    if (index == ShownIndex)
        return;
    ShownIndex = index;
    ShowPreview();
}

// Draws the image at ShownIndex. The index can outlast its image when images are removed or
// another job is opened, so it is checked against the current job first. PreviewText and
// PreviewBin are reset before that, so they do not describe an earlier image.
void TJobFrame::ShowPreview()
{
    PreviewText.clear();
    PreviewBin = 0;
    if (!job_ || ShownIndex < 0 || ShownIndex >= int32_t(job_->Images.size()))
        return;
    framework::TDoubleMatrix image;
    double exposure = 0;
    std::string error;
    if (!LoadJobImage(*job_, ShownIndex, image, exposure, error, true))
    {
        PreviewText = error;
        framework::DrawNoData(imgJobFrame, error);
        return;
    }
    // The size has to be read here, as the next line moves the image away.
    PreviewBin = framework::BinFactor(image.Width(), image.Height(), 600);
    const framework::TDoubleImage shown = framework::BinImage(std::move(image), PreviewBin);
    PreviewText = PreviewCaption(*job_, ShownIndex);
    framework::DrawGrayOverlay(imgJobFrame, shown, PreviewText, framework::TGrayOverlay{}, false, false, 0.5, 99.8, 1.0,
                               0, 0);
}

// ---- module runs -----------------------------------------------------------------------------

void TJobFrame::btRunOpenClick()
{
    TOrvoModuleId module;
    const bool valid = SelectedModule(module);
    if (runState_.RunKind == TOrvoRunKind::rkBatch)
        StopRun(Context(), runState_);
    else
        OpenInModule(Context(), runState_, valid, module, false);
    UpdateButtons();
}

void TJobFrame::btRunBatchClick()
{
    TOrvoModuleId module;
    const bool valid = SelectedModule(module);
    if (runState_.RunKind == TOrvoRunKind::rkBatch)
        StopRun(Context(), runState_);
    else
        RunBatchOrSetup(Context(), runState_, valid, module);
    UpdateButtons();
}

void TJobFrame::btRunTakeOverClick()
{
    TOrvoModuleId module;
    const bool valid = SelectedModule(module);
    TakeOverModuleSet(Context(), valid, module);
}

} // namespace suite
