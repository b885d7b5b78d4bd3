/*
 * Lets the user edit four lists of calibration files and ties that dialog to a check box in other
 * windows. Settings are copied into the list widgets, which alone hold the file names during
 * editing, and are read back from them after OK or for a trial build. The four kinds share one
 * ordinal, 0 to 3, that links captions, hints, lists and button tags. The check-box helpers share
 * one flag that separates a user's click from a tick set by code. A click leads to the dialog, and
 * its outcome decides whether the tick stays.
 */
#include "roddier/views/FrameCalibrationFormUnit.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "roddier/views/GuiLayout.h"

#include <QApplication>
#include <QResizeEvent>
#include <algorithm>
#include <exception>

namespace roddier
{

namespace
{

constexpr const char* kCheckBoxCaption = "Photometric calibration";
// The position is the kind ordinal, which is also cast to TCalibrationFrameKind. The hints below
// and the member tables in the constructor follow the same order, so a reordering has to touch all
// of them.
constexpr std::array<const char*, 4> kNameSuffix = {"Dark", "Flat", "FlatDark", "Bias"};

const char* const kListHints[4] = {
    "Dark frames: the same exposure, gain and sensor temperature as the defocused star images, telescope covered. "
    "Subtracted from each image (hot pixels, amp glow, offset).",
    "Flat fields: evenly lit aperture (flat panel, sky), the same focus position, camera orientation and filter as the "
    "images. Removes vignetting and dust shadows that would otherwise look like intensity variations of the discs.",
    "Darks of the flats (the same exposure as the flats). Subtracted from each flat before it is normalised; when "
    "empty, the bias is used.",
    "Bias (offset) frames: the shortest exposure, telescope covered, the same gain and offset as the images. "
    "Optional; with a dark of known EXPTIME the thermal part (dark - bias) is scaled to the exposure of each image, "
    "so one dark serves images of other exposures. Without a dark the bias removes the offset."};

// Set while a check box is ticked or unticked by code.
bool gSettingByCode = false;

// The parent owns the button. The tag is kept as a dynamic property, from which KindOf later reads
// the kind.
QPushButton* NewButton(QWidget* parent, const std::string& name, const char* caption, int32_t tag)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromStdString(name));
    b->setProperty("Tag", tag);
    return b;
}

// A null sender or a missing tag gives 0, and the clamp keeps the result a valid index into Lists:
// a tag of 7 would give 3.
int32_t KindOf(const QPushButton* sender)
{
    return std::clamp(sender ? sender->property("Tag").toInt() : 0, 0, 3);
}

} // namespace

TFrameCalibrationForm::TFrameCalibrationForm(QWidget* owner)
    : QDialog(owner), dlgOpen(std::make_unique<platform::TOpenDialog>())
{
    setObjectName("FrameCalibrationForm");
    setWindowTitle("Calibration frames (dark / flat)");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setProperty("ShowHint", true);

    lbIntro = new QLabel(this);
    lbIntro->setObjectName("lbIntro");
    lbIntro->setWordWrap(true);
    lbIntro->setText(QString::fromStdString(
        std::string("Each image loaded in a window with \"") + kCheckBoxCaption +
        "\" ticked becomes (image - dark) / normalised flat; each flat is reduced by the flat dark (or the bias) and "
        "normalised by its own median before the flats are combined. With a bias the thermal part of the dark (dark "
        "- bias) is scaled to the EXPTIME of the image when the exposures differ. Every part is optional: with a dark "
        "only, only the dark is subtracted. One file of a kind is used as its master directly; several files are "
        "combined by the per-pixel median (mean for two files). The frames must be FITS, PNG or TIFF of the same "
        "size, binning, region and orientation as the images (raw Bayer FITS: calibrated before debayering); the "
        "dark should have the exposure and temperature of the images, the flat dark (or bias) those of the flats."));

    // Addresses of the named members, so that one loop can create each control and store it twice:
    // in its named field and in the array indexed by kind. Both point to the same widget, owned by
    // the form.
    QLabel** titles[4] = {&lbTitleDark, &lbTitleFlat, &lbTitleFlatDark, &lbTitleBias};
    QListWidget** lists[4] = {&lstDark, &lstFlat, &lstFlatDark, &lstBias};
    QPushButton** adds[4] = {&btAddDark, &btAddFlat, &btAddFlatDark, &btAddBias};
    QPushButton** removes[4] = {&btRemoveDark, &btRemoveFlat, &btRemoveFlatDark, &btRemoveBias};
    QPushButton** clears[4] = {&btClearDark, &btClearFlat, &btClearFlatDark, &btClearBias};
    for (int32_t k = 0; k < 4; ++k)
    {
        const std::string suffix = kNameSuffix[size_t(k)];
        auto* title = new QLabel(QString::fromStdString(FrameKindName(TCalibrationFrameKind(k)) + " files:"), this);
        title->setObjectName(QString::fromStdString("lbTitle" + suffix));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* list = new QListWidget(this);
        list->setObjectName(QString::fromStdString("lst" + suffix));
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        SetControlHint(list, kListHints[k]);
        QPushButton* add = NewButton(this, "btAdd" + suffix, "Add...", k);
        QPushButton* remove = NewButton(this, "btRemove" + suffix, "Remove", k);
        QPushButton* clear = NewButton(this, "btClear" + suffix, "Clear", k);
        SetControlHint(add, "Adds one or more files (one file = the master frame, several files are combined by the "
                            "median).");
        // The lambda hands the button itself to the handler, so one handler serves all four kinds
        // and finds the list through the button's tag.
        connect(add, &QPushButton::clicked, this, [this, add] { AddClick(add); });
        connect(remove, &QPushButton::clicked, this, [this, remove] { RemoveClick(remove); });
        connect(clear, &QPushButton::clicked, this, [this, clear] { ClearClick(clear); });
        *titles[k] = Titles[size_t(k)] = title;
        *lists[k] = Lists[size_t(k)] = list;
        *adds[k] = AddButtons[size_t(k)] = add;
        *removes[k] = RemoveButtons[size_t(k)] = remove;
        *clears[k] = ClearButtons[size_t(k)] = clear;
    }

    // This button, like OK and Cancel, belongs to no kind; its tag of 0 is not read.
    btCheck = NewButton(this, "btCheck", "Check frames", 0);
    SetControlHint(btCheck, "Reads and combines the selected files and shows the master frames (size, method, "
                            "exposure, flat level) or the error.");
    connect(btCheck, &QPushButton::clicked, this, [this] { CheckClick(btCheck); });
    mmSummary = new QPlainTextEdit(this);
    mmSummary->setObjectName("mmSummary");
    mmSummary->setReadOnly(true);
    mmSummary->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmSummary->setFocusPolicy(Qt::NoFocus);
    btOK = NewButton(this, "btOK", "OK", 0);
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    btCancel = NewButton(this, "btCancel", "Cancel", 0);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    dlgOpen->AllowMultiSelect = true;
    dlgOpen->Filter = framework::ImageDialogFilter("Calibration frames|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff|FITS|"
                                                   "*.fit;*.fits;*.fts|PNG|*.png|TIFF|*.tif;*.tiff|All files|*.*");

    // From here on every control exists, so FormResize may use the pointers; a resize event that
    // came earlier would have been ignored. The explicit FormResize call below is needed because
    // Qt holds back the resize event of a hidden widget until it is shown.
    created_ = true;
    setMinimumWidth(ScaleDesignPx(560));
    resize(ScaleDesignPx(700), ScaleDesignPx(760));
    FormResize();
    // Needs the final size. With the owner's centre at (800, 500) and a form of 700x760,
    // rect().center() is (349, 379) and the form goes to (451, 121).
    if (owner)
        move(owner->geometry().center() - rect().center());
}

void TFrameCalibrationForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

// Places everything from the top down, except the OK and Cancel buttons, which hang on the bottom
// edge. The lists share the height left between the intro text and those buttons, and the summary
// takes what remains. It runs again on each resize because the intro wraps differently at each
// width.
void TFrameCalibrationForm::FormResize()
{
    if (!created_)
        return;
    const int32_t m = ScaleDesignPx(12), g = ScaleDesignPx(6), bw = ScaleDesignPx(100), bh = ScaleDesignPx(26);
    const int32_t titleH = ScaleDesignPx(20), labelH = ScaleDesignPx(18), spacing = ScaleDesignPx(4);
    const int32_t memoMin = ScaleDesignPx(60);
    const int32_t cw = width(), ch = height();
    const int32_t inner = cw - 2 * m, listW = inner - bw - g;
    // The two zeros mean no minimum and no maximum height, so the intro is as tall as its wrapped
    // text needs.
    int32_t y = PlaceWrappedLabel(lbIntro, m, m, inner, 0, 0) + g;
    const int32_t introH = y - g - m;
    const int32_t okTop = ch - m - bh;
    platform::SetBounds(btCancel, cw - m - bw, okTop, bw, bh);
    platform::SetBounds(btOK, cw - m - bw - g - bw, okTop, bw, bh);
    // A list is never lower than its column of three buttons: 3 * 26 + 2 * 4 = 86 pixels at 96
    // PPI.
    const int32_t minList = 3 * bh + 2 * spacing;
    // At 96 PPI with a height of 760 and y = 150, okTop is 722 and (722 - 6 - 150 - 60 - 6) / 4 -
    // 20 - 6 gives 99, inside the range 86 to 120. The four blocks then end at y = 650 and leave
    // 66 pixels for the summary. std::clamp needs the lower bound not to exceed the upper one, so
    // a taller button column must raise the 120 too.
    const int32_t listH = std::clamp((okTop - g - y - memoMin - g) / 4 - titleH - g, minList, ScaleDesignPx(120));
    for (size_t k = 0; k < 4; ++k)
    {
        platform::SetBounds(Titles[k], m, y, listW, labelH);
        platform::SetBounds(Lists[k], m, y + titleH, listW, listH);
        const int32_t bx = m + listW + g;
        platform::SetBounds(AddButtons[k], bx, y + titleH, bw, bh);
        platform::SetBounds(RemoveButtons[k], bx, y + titleH + bh + spacing, bw, bh);
        platform::SetBounds(ClearButtons[k], bx, y + titleH + 2 * (bh + spacing), bw, bh);
        y += titleH + listH + g;
    }
    platform::SetBounds(mmSummary, m, y, listW, std::max(memoMin, okTop - g - y));
    platform::SetBounds(btCheck, m + listW + g, y, bw, bh);
    const int32_t frame = std::max(0, frameGeometry().height() - height());
    // Sums the same blocks with the lists and the summary at their smallest, so that the summary
    // cannot run into the bottom buttons. A narrower form has a taller intro and thus gets a
    // larger minimum.
    const int32_t fixed = m + introH + g + 4 * (titleH + minList + g) + memoMin + g + bh + m + frame;
    setMinimumHeight(std::max(ScaleDesignPx(400), fixed));
}

// The enabled switch has no control here; it is only carried through to GetSettings. The summary
// is cleared because it described the former lists.
void TFrameCalibrationForm::SetSettings(const TFrameCalibrationSettings& settings)
{
    enabled_ = settings.Enabled;
    for (size_t k = 0; k < 4; ++k)
    {
        Lists[k]->clear();
        for (const std::string& name : settings.Files[k])
            Lists[k]->addItem(QString::fromStdString(name));
    }
    mmSummary->clear();
}

void TFrameCalibrationForm::GetSettings(TFrameCalibrationSettings& settings) const
{
    // Starting from a fresh object drops whatever files the caller's object held, since the loops
    // below only append.
    settings = TFrameCalibrationSettings{};
    settings.Enabled = enabled_;
    for (size_t k = 0; k < 4; ++k)
        for (int32_t i = 0; i < Lists[k]->count(); ++i)
            settings.Files[k].push_back(Lists[k]->item(i)->text().toStdString());
}

void TFrameCalibrationForm::AddClick(QPushButton* sender)
{
    const int32_t k = KindOf(sender);
    QListWidget* list = Lists[size_t(k)];
    dlgOpen->Title = "Add " + platform::LowerCase(FrameKindName(TCalibrationFrameKind(k))) + " files";
    // Starts in the folder of the last listed file, as frames of one kind often lie together; with
    // an empty list the dialog's previous folder setting stays.
    if (list->count() > 0)
        dlgOpen->InitialDir = platform::ExtractFilePath(list->item(list->count() - 1)->text().toStdString());
    if (!dlgOpen->Execute(this))
        return;
    // A path already in this list is skipped. The comparison is exact and case-sensitive, and the
    // other three lists are not looked at.
    for (const std::string& file : dlgOpen->Files)
        if (list->findItems(QString::fromStdString(file), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
            list->addItem(QString::fromStdString(file));
    mmSummary->clear();
}

void TFrameCalibrationForm::RemoveClick(QPushButton* sender)
{
    QListWidget* list = Lists[size_t(KindOf(sender))];
    // Goes backwards because removing a row moves the later ones up: with rows 1 and 2 selected, a
    // forward loop would remove 1 and then step over the former row 2. takeItem gives up
    // ownership, hence the delete.
    for (int32_t i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected())
            delete list->takeItem(i);
    mmSummary->clear();
}

void TFrameCalibrationForm::ClearClick(QPushButton* sender)
{
    Lists[size_t(KindOf(sender))]->clear();
    mmSummary->clear();
}

// Builds from the lists as they stand in the dialog, without storing them. A failure becomes the
// summary text, so the user can correct the lists and try again.
void TFrameCalibrationForm::CheckClick(QPushButton*)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string text;
    try
    {
        TFrameCalibrationSettings s;
        GetSettings(s);
        BuildMasterFrames(text, s);
    }
    catch (const std::exception& e)
    {
        text = std::string("ERROR: ") + e.what();
    }
    // Reached after success and after a caught exception alike. Qt keeps override cursors on a
    // stack, so each set needs one restore.
    QApplication::restoreOverrideCursor();
    mmSummary->setPlainText(QString::fromStdString(text));
}

bool ShowCalibrationDialog(bool& changed)
{
    // Set first so that the caller also gets a defined value on Cancel.
    changed = false;
    TFrameCalibrationSettings current;
    GetCalibrationSettings(current);
    TFrameCalibrationForm form(QApplication::activeWindow());
    form.SetSettings(current);
    if (form.exec() != QDialog::Accepted)
        return false;
    // exec only hides the form, so its lists can still be read. The untouched copy in current is
    // the base for the comparison.
    TFrameCalibrationSettings edited;
    form.GetSettings(edited);
    changed = !SameCalibrationFiles(edited, current);
    if (changed)
        try
        {
            SetCalibrationSettings(edited);
            SaveFrameCalibration();
        }
        catch (const std::exception& e)
        {
            platform::ShowWarning(&form, "Frame calibration",
                                  std::string("The settings could not be saved: ") + e.what());
        }
    return true;
}

void InitCalibrationCheckBox(QCheckBox* box)
{
    box->setText(kCheckBoxCaption);
    SetControlHint(box, "Dark / flat calibration of the loaded images. Ticking opens the dialog of the calibration "
                        "frames (dark, flat, flat dark, bias; several files of one kind are combined into a master "
                        "frame by the median, one file is used directly). The images already loaded in this window "
                        "are reloaded from their files and calibrated; unticking reloads them uncalibrated (never "
                        "calibrated twice).");
    TFrameCalibrationSettings s;
    GetCalibrationSettings(s);
    // Needs both conditions: enabled settings without usable files leave the box unticked. The
    // silent call keeps the dialog from opening while a window is being set up.
    SetCheckedSilently(box, s.Enabled && CalibrationConfigured());
}

// Expects the box to have toggled already, so isChecked is the new state. Unticking needs no
// dialog and is confirmed at once; ticking counts only after OK with at least one usable file,
// even if the lists did not change.
bool ConfirmCalibrationToggle(QCheckBox* box)
{
    if (gSettingByCode)
        return false;
    if (!box->isChecked())
        return true;
    bool changed = false;
    const bool confirmed = ShowCalibrationDialog(changed);
    if (confirmed && CalibrationConfigured())
        return true;
    // Cancelled, or confirmed without files: the tick goes back and the result is false, so
    // nothing is reloaded. Only the second case gets a message, as the user knows about the
    // cancel.
    SetCheckedSilently(box, false);
    if (confirmed)
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, kCheckBoxCaption,
                                 "No dark, flat or bias file is selected - the images stay uncalibrated.", box);
    return false;
}

// The flag covers just the setChecked call, which is enough because directly connected slots run
// inside it. An unchanged state returns early, without touching the flag.
void SetCheckedSilently(QCheckBox* box, bool checked)
{
    if (box->isChecked() == checked)
        return;
    gSettingByCode = true;
    box->setChecked(checked);
    gSettingByCode = false;
}

} // namespace roddier
