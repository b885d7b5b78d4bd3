// The preparation row of the job page: grading, keeping the best, use / reject by hand (also
// Space in the list), stacking, calibration masters and the cameras of a synchronised sequence.
// The work is done by OrvoJobPrep; the long steps set Busy and let window messages through.

#include "suite/controller/ui/JobFramePrep.h"

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Format.h"
#include "platform/gui/ControlLayout.h"
#include "services/OrvoCalibLib.h"
#include "suite/controller/OrvoJobPrep.h"
#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/job/OrvoMultiCamera.h"

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <set>

namespace suite
{

namespace
{

// The hourglass for the lifetime of the guard.
class TWaitCursor
{
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // gives it on return and on exception alike, and copying is deleted because a copy would
    // restore once too often.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Busy for the lifetime of the guard, also when the work raises.
class TBusyGuard
{
public:
    // The handlers declare this guard before TWaitCursor; destruction runs in reverse, so the
    // cursor is back to normal before the page stops being busy. The frame is held by reference
    // and has to outlive the guard.
    explicit TBusyGuard(TJobFrame& frame) : frame_(frame) { frame_.BeginBusy(); }
    ~TBusyGuard() { frame_.EndBusy(); }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    TJobFrame& frame_;
};

// The position 0, 0 is provisional: pnImgQualityResize arranges the controls of the row once all
// of them exist. Only the width is the caller's choice.
QPushButton* RowButton(QWidget* parent, const char* name, const char* caption, const char* hint, int w)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    platform::SetBounds(b, 0, 0, w, 26);
    return b;
}

QLabel* RowLabel(QWidget* parent, const char* name, const char* text, int w)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // A top of 3 centres the 20 high label on a 26 high button: 3 + 20 + 3 = 26. The 24 high spin
    // box and combo box use 1 for the same reason.
    platform::SetBounds(l, 0, 3, w, 20);
    return l;
}

} // namespace

// Asks for one row, with index going in as the preselected row and coming out as the chosen one.
// When the user cancels, false is returned and index keeps its value, so a caller must test the
// result before using it.
bool AskListChoice(QWidget* owner, const std::string& title, const std::string& prompt,
                   const std::vector<std::string>& items, int32_t& index)
{
    if (const auto* answer = TScopedJobPrepAnswers::AnswerOf(&TJobPrepAnswers::ChooseItem))
    {
        // The answerer works on a copy, so a refused answer cannot leak into index. A row outside
        // the list counts as cancelled: with 3 items, 2 is accepted while 3 and -1 give false.
        int32_t chosen = index;
        if (!(*answer)(owner, title, prompt, items, chosen) || chosen < 0 || size_t(chosen) >= items.size())
            return false;
        index = chosen;
        return true;
    }
    QStringList rows;
    for (const std::string& item : items)
        rows << QString::fromStdString(item);
    bool ok = false;
    // A negative index preselects the first row. The false before &ok makes the list not editable,
    // so the text that comes back is one of the rows.
    const QString chosen = QInputDialog::getItem(owner, QString::fromStdString(title), QString::fromStdString(prompt),
                                                 rows, std::max(0, index), false, &ok);
    if (!ok)
        return false;
    // The dialog returns the text, not the row number, so the row is looked up again. Of two equal
    // texts the first is found; the items therefore have to differ from each other.
    index = int32_t(rows.indexOf(chosen));
    return index >= 0;
}

// ---- the row -----------------------------------------------------------------------------------

void TJobFrame::BuildPrepRow()
{
    pnImgQuality = new QWidget(this);
    pnImgQuality->setObjectName("pnImgQuality");
    platform::SetBounds(pnImgQuality, 316, 68, 668, 64);
    QWidget* p = pnImgQuality;
    btImgQuality =
        RowButton(p, "btImgQuality", "Evaluate quality",
                  "Measure every image (stars: HFR, FWHM, eccentricity; sharpness; saturation) and score the "
                  "set; the best image becomes the reference",
                  116);
    lbImgKeep = RowLabel(p, "lbImgKeep", "Keep best", 62);
    seImgKeep = new QSpinBox(p);
    seImgKeep->setObjectName("seImgKeep");
    // The range starts at 1, so KeepBestImages is not asked from here to keep 0 percent.
    seImgKeep->setRange(1, 100);
    seImgKeep->setValue(80);
    platform::SetBounds(seImgKeep, 0, 1, 52, 24);
    lbImgKeepPct = RowLabel(p, "lbImgKeepPct", "%", 14);
    btImgKeep = RowButton(p, "btImgKeep", "Apply",
                          "Use the best images by the score, reject the others by quality (images rejected by hand "
                          "stay rejected)",
                          58);
    btImgUse = RowButton(p, "btImgUse", "Use / reject",
                         "Use / reject the selected images by hand (Space in the list); rejected images are not "
                         "written to the set of the module",
                         92);
    btImgStack = RowButton(p, "btImgStack", "Stack",
                           "Stack the used images of every group with the same settings of the method (aligned by the "
                           "stars or the centroid of a defocused star); the stack replaces its images in the set of "
                           "the module",
                           60);
    lbStackMethod = RowLabel(p, "lbStackMethod", "Stacking:", 58);
    cbStackMethod = new QComboBox(p);
    cbStackMethod->setObjectName("cbStackMethod");
    // The order counts: btImgStackClick passes the row number to JobStackOptions, not the text. A
    // method added or moved here has to be matched there.
    cbStackMethod->addItems({"auto", "mean", "median", "sigma clip", "Winsorized", "ESD"});
    cbStackMethod->setToolTip("Stacking method (auto by the number of images: up to 2 mean, 3 - 5 median, 6 - 14 sigma "
                              "clip, 15 - 24 Winsorized, from 25 Generalized ESD)");
    platform::SetBounds(cbStackMethod, 0, 1, 100, 24);
    lbStackMethod->setBuddy(cbStackMethod);
    btImgCalib = RowButton(p, "btImgCalib", "Calibration",
                           "Calibration masters (bias / dark / flat / flat dark): from the folders Bias, Dark, Flat, "
                           "FlatDark next to the images (or one level up), else from the shared library <data>/Masters "
                           "(by the camera, gain, temperature and exposure). The masters go into the set of the module "
                           "instead of single frames.",
                           84);
    chkStackTrails = new QCheckBox("Trails", p);
    chkStackTrails->setObjectName("chkStackTrails");
    chkStackTrails->setChecked(true);
    chkStackTrails->setToolTip("Mask satellite and aircraft trails when stacking: lines in the residual of every image "
                               "against the median of the group (Hough transform); only the pixels of a trail are left "
                               "out, at least 3 images");
    platform::SetBounds(chkStackTrails, 0, 3, 64, 20);
    btImgCameras = RowButton(p, "btImgCameras", "Cameras...",
                             "Images of a synchronized sequence of OrvoCapture (FITS cards CAMID / MCSEQ): use one "
                             "camera only, or two cameras as INTRA / EXTRA of OrvoRoddier paired by the frame of the "
                             "sequence (exposed at the same moment)",
                             90);
    // Hidden until ShowImages finds camera ids in the job; it then shows the button and wraps the
    // row again.
    btImgCameras->setVisible(false);
    connect(btImgQuality, &QPushButton::clicked, this, [this] { btImgQualityClick(); });
    connect(btImgKeep, &QPushButton::clicked, this, [this] { btImgKeepClick(); });
    connect(btImgUse, &QPushButton::clicked, this, [this] { btImgUseClick(); });
    connect(btImgStack, &QPushButton::clicked, this, [this] { btImgStackClick(); });
    connect(btImgCalib, &QPushButton::clicked, this, [this] { btImgCalibClick(); });
    connect(btImgCameras, &QPushButton::clicked, this, [this] { btImgCamerasClick(); });
    // Has to come after the last control is made, as they were all created at the left edge, on
    // top of each other.
    pnImgQualityResize();
}

// Has to be called again whenever a control of the row is shown or hidden, as SetAdvanced and
// ShowImages do.
void TJobFrame::pnImgQualityResize()
{
    framework::WrapControlsInRows(pnImgQuality, framework::FitScale96(this, 3), framework::FitScale96(this, 5));
}

// Sees the key presses of lvJobImages before the list does, as the constructor installs this frame
// as its event filter. A plain Space is consumed even while "Use / reject" is disabled, so the
// list's own handling of Space does not change the selection. Space with Shift or Ctrl goes on to
// the list.
bool TJobFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvJobImages && event->type() == QEvent::KeyPress)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier)
        {
            lvJobImagesKeyDown(key->key(), key->modifiers());
            return true; // consumed
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TJobFrame::lvJobImagesKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // The button's enabled state carries the rules that UpdateButtons got from JobButtons, so the
    // key obeys the same rules as a click.
    if (key == Qt::Key_Space && modifiers == Qt::NoModifier && btImgUse->isEnabled())
        btImgUseClick();
}

// ---- handlers ----------------------------------------------------------------------------------

void TJobFrame::btImgQualityClick()
{
    // The busy_ test matters because the progress callback below lets window messages through: a
    // second click arriving there must not start the work again on the same job.
    if (!job_ || job_->Images.empty() || busy_)
        return;
    // Declared outside the inner block, because the block's end is what releases the cursor and
    // the busy state. Saving and redrawing come after that, with the result still at hand.
    TOrvoQualityCounts counts;
    {
        TBusyGuard busy(*this);
        TWaitCursor wait;
        counts = EvaluateJobQuality(
            *job_,
            [this](const std::string& text)
            {
                lbImgCount->setText(QString::fromStdString(text));
                // Lets the label repaint during the long loop. Other queued events run too,
                // including clicks and timers; the handlers of this row and PollStep return early
                // while busy_ is set.
                QCoreApplication::processEvents();
            },
            [this](const std::string& text) { Log(text); });
    }
    StoreJob(true);
    Log(QualityLogText(counts));
    ShowImages();
    // Called directly, because ShownIndex has not changed and lvJobImagesSelectItem would skip an
    // index that is already shown.
    ShowPreview();
    UpdateButtons();
}

void TJobFrame::btImgKeepClick()
{
    if (!job_ || busy_)
        return;
    const int32_t percent = seImgKeep->value();
    int32_t rejected = 0, evaluated = 0;
    // A false result is answered with the hint to evaluate first, and the job is then neither
    // stored nor redrawn.
    if (!KeepBestImages(*job_, percent, rejected, evaluated))
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Job",
                                 "Evaluate the quality of the images first.", this);
        return;
    }
    StoreJob(true);
    Log(KeepLogText(percent, rejected, evaluated));
    ShowImages();
}

// Toggles the selected images and then selects them again, since ShowImages clears and refills the
// list. The selection is remembered by the image's index in the job, held in UserRole, and not by
// row: in a sorted list row 0 may be image 7, and toggling can move it to another row.
void TJobFrame::btImgUseClick()
{
    if (!job_ || busy_)
        return;
    std::vector<int32_t> indices;
    // Going through the rows from the top gives the indices in the order shown, so front() is the
    // topmost selected image.
    for (int i = 0; i < lvJobImages->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = lvJobImages->topLevelItem(i);
        if (item->isSelected())
            indices.push_back(item->data(0, Qt::UserRole).toInt());
    }
    if (indices.empty())
        return;
    ToggleImageUse(*job_, indices);
    StoreJob(true);
    ShowImages();
    const std::set<int32_t> chosen(indices.begin(), indices.end());
    for (int i = 0; i < lvJobImages->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* item = lvJobImages->topLevelItem(i);
        const int32_t index = item->data(0, Qt::UserRole).toInt();
        // NoUpdate moves the current item without touching the selection, which the lines below
        // set row by row. With images 7 and 2 selected in that order, both are selected again
        // afterwards and 7 is the current one, so the keyboard goes on from there and Space can be
        // pressed again.
        if (index == indices.front())
            lvJobImages->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        if (chosen.count(index))
            item->setSelected(true);
    }
}

void TJobFrame::btImgStackClick()
{
    if (!job_ || busy_)
        return;
    // The groups are formed once and used for both the question and the stacking, so what the user
    // confirms is what gets stacked.
    const TOrvoIndexLists groups = StackableGroups(*job_);
    if (groups.empty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Job",
                                 "No group of at least 2 used images with the same settings of the method.", this);
        return;
    }
    const TOrvoStackOptions options = JobStackOptions(cbStackMethod->currentIndex(), chkStackTrails->isChecked());
    if (platform::AskQuestion(this, "Job", StackQuestionText(groups, cbStackMethod->currentText().toStdString())) !=
        platform::TDialogAnswer::daYes)
        return;
    TOrvoModuleId module;
    const bool roddier = SelectedModule(module) && module == TOrvoModuleId::omRoddier;
    int32_t made = 0;
    {
        TBusyGuard busy(*this);
        TWaitCursor wait;
        made = StackJobImages(
            *job_, groups, options, roddier,
            [this](const std::string& text)
            {
                lbImgCount->setText(QString::fromStdString(text));
                QCoreApplication::processEvents();
            },
            [this](const std::string& text) { Log(text); });
    }
    StoreJob(true);
    ShowImages();
    UpdateButtons();
    Log(platform::Format("%d stack(s) added to the job", {made}));
}

void TJobFrame::btImgCalibClick()
{
    if (!job_ || busy_)
        return;
    // A job without masters goes straight to the search; the question is put when there is
    // something to replace or remove.
    if (AnyMaster(job_->CalibMasters))
    {
        const std::string text = CalibrationQuestionText(*job_);
        // The lambda shows a box with its own captions and translates them to the standard
        // answers: "Find again" is yes, "Remove" is no, and "Cancel" or closing the box is cancel.
        // It captures text by reference, so text has to live until AskChoice returns.
        const int32_t answer =
            platform::AskChoice(this, "Calibration", text,
                                {int32_t(platform::TDialogAnswer::daYes), int32_t(platform::TDialogAnswer::daNo),
                                 int32_t(platform::TDialogAnswer::daCancel)},
                                [this, &text]
                                {
                                    QMessageBox box(QMessageBox::Question, "Calibration", QString::fromStdString(text),
                                                    QMessageBox::NoButton, this);
                                    QAbstractButton* again = box.addButton("Find again", QMessageBox::YesRole);
                                    QAbstractButton* remove = box.addButton("Remove", QMessageBox::NoRole);
                                    box.addButton("Cancel", QMessageBox::RejectRole);
                                    box.exec();
                                    if (box.clickedButton() == again)
                                        return int32_t(platform::TDialogAnswer::daYes);
                                    if (box.clickedButton() == remove)
                                        return int32_t(platform::TDialogAnswer::daNo);
                                    return int32_t(platform::TDialogAnswer::daCancel);
                                });
        if (answer == int32_t(platform::TDialogAnswer::daNo))
        {
            RemoveJobCalibration(*job_);
            StoreJob(true);
            Log("calibration of the job removed");
            return;
        }
        // Yes falls through to the search below, the same path as for a job without masters.
        if (answer != int32_t(platform::TDialogAnswer::daYes))
            return;
    }
    std::string info;
    bool ok = false;
    {
        TWaitCursor wait;
        ok = FindJobCalibration(
            *job_, settings_->DataDir, [this](const std::string& text) { Log(text); }, info);
    }
    if (!ok)
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Calibration", info, this);
        return;
    }
    StoreJob(true);
    Log("calibration masters set - evaluate the quality again to measure the calibrated images");
}

void TJobFrame::btImgCamerasClick()
{
    if (!job_ || busy_)
        return;
    std::vector<std::string> ids;
    JobCameraIds(ids, *job_);
    // An empty list means that no image carries camera cards. ShowImages hides the button in that
    // case, so the test covers a call that comes some other way.
    if (ids.empty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Synchronized sequence",
                                 "No image of the job comes from a synchronized sequence (FITS cards CAMID / MCSEQ).",
                                 this);
        return;
    }
    // The choice is a row number of this list, and ApplyCameraChoice reads it against the same
    // ids. Both have to come from one JobCameraIds call, or the number could mean another camera.
    const std::vector<std::string> choices = CameraChoices(ids);
    int32_t choice = 0;
    if (!AskListChoice(this, "Synchronized sequence", CameraPrompt(ids), choices, choice))
        return;
    std::string line, error;
    const TOrvoCameraOutcome outcome = ApplyCameraChoice(*job_, ids, choice, line, error);
    if (outcome == TOrvoCameraOutcome::ocFailed)
        platform::ShowWarning(this, "Synchronized sequence", error);
    else
    {
        if (outcome == TOrvoCameraOutcome::ocPaired)
        {
            // The combo box has to follow as well as job_->Module: StoreJob below reads the module
            // back from the combo box and would otherwise overwrite the job's module with the one
            // selected before. When the row is already current, no change signal comes, so the
            // job's field is set directly too.
            SelectModuleByName(ModuleTable(TOrvoModuleId::omRoddier).Name);
            job_->Module = ModuleTable(TOrvoModuleId::omRoddier).Name;
        }
        Log(line);
    }
    StoreJob(true);
    ShowImages();
    UpdateButtons();
}

} // namespace suite
