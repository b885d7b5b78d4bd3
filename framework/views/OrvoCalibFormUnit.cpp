/*
 * Lets the user edit four lists of file paths, one per kind of calibration frame, and hands the
 * result back to the caller. EditCalibFrames is the way in: it fills the lists through SetFiles,
 * runs the dialog modally and reads them back through GetFiles after OK. The list items are the
 * only store of the paths while the dialog is open. A click handler finds its list through the Tag
 * property of the button that was pressed. Each handler that changes a list also empties the memo,
 * so a report does not stay on screen beside files it was not made from.
 */
#include "framework/views/OrvoCalibFormUnit.h"

#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"

#include <QApplication>
#include <QResizeEvent>
#include <algorithm>

namespace framework
{

namespace
{

const char* const kIntro =
    "Each image becomes (image - dark) / normalised flat + the median of the dark (the background level stays). "
    "Every part is optional: with a dark only, only the dark is subtracted (as before). One file of a kind is used "
    "directly; two files are averaged, more are combined by the per-pixel median. Each flat is reduced by the flat "
    "dark (or the bias) and normalised by its own median. With a bias the thermal part (dark - bias) is scaled to the "
    "EXPTIME of FITS images whose exposure differs. The frames must have the size, binning and orientation of the "
    "images (FITS, PNG, TIFF, ...).";

const char* const kFilter = "Images (*.fits;*.fit;*.fts;*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg)|*.fits;*.fit;*.fts;"
                            "*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg|All files (*.*)|*.*";

// The index into these two arrays is also the Tag of the buttons, and KindOfSender casts it to
// TOrvoCalibKind, so the order here has to follow the values of that enumeration. The short names
// also form the object names, such as gbDark, lbDark and btDarkAdd.
const char* const kKindNames[4] = {"Dark", "Flat", "FlatDark", "Bias"};
const char* const kGroupCaptions[4] = {"Dark (same exposure and temperature as the images)", "Flat (evenly lit field)",
                                       "Flat dark (exposure of the flats)",
                                       "Bias / offset (shortest exposure, optional)"};

// The parent owns the new button, so the returned pointer must not be deleted by hand.
// KindOfSender reads the Tag set here; the buttons of the bottom panel belong to no kind and pass
// 0.
QPushButton* NewButton(QWidget* parent, const std::string& name, const char* caption, int tag, QRect r)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromStdString(name));
    b->setProperty("Tag", tag);
    platform::SetBounds(b, r.x(), r.y(), r.width(), r.height());
    return b;
}

// Runs during static initialisation, so the dialog is registered without a call from elsewhere.
// The bool only gives the initialiser a variable to fill.
const bool gRegistered = []
{
    GuiTourRegisterMaker("Calibration frames", &MakeCalibTourDialog);
    return true;
}();

} // namespace

// Creates the controls first, then connects them, and lays them out last. The four group boxes get
// no bounds in the loop: ArrangeLists computes them and needs pnLists and all four group pointers
// set by then.
TOrvoCalibForm::TOrvoCalibForm(QWidget* owner)
    : QDialog(owner), OpenFramesDialog(std::make_unique<platform::TOpenDialog>())
{
    setObjectName("OrvoCalibForm");
    setWindowTitle("Calibration frames");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // Qt holds back the resize event of a hidden widget until it is shown, so this call does not
    // reach resizeEvent, and through it ArrangeLists, while the panel and the groups do not exist
    // yet.
    resize(760, 640);
    setMinimumSize(600, 480);
    platform::LayoutOf(this).Constraints = {600, 480, 0, 0};

    lbIntro = new QLabel(QString::fromUtf8(kIntro), this);
    lbIntro->setObjectName("lbIntro");
    lbIntro->setWordWrap(true);
    platform::SetBounds(lbIntro, 0, 0, 760, 90);
    platform::TControlLayout& intro = platform::LayoutOf(lbIntro);
    intro.Align = platform::TAlign::alTop;
    intro.AutoSize = true;
    intro.BorderSpacing.Around = 8;

    pnBottom = new QWidget(this);
    pnBottom->setObjectName("pnBottom");
    platform::SetBounds(pnBottom, 0, 590, 760, 50);
    platform::LayoutOf(pnBottom).Align = platform::TAlign::alBottom;
    btCheck = NewButton(pnBottom, "btCheck", "Check the frames", 0, QRect(8, 10, 170, 30));
    btOK = NewButton(pnBottom, "btOK", "OK", 0, QRect(560, 10, 90, 30));
    btOK->setDefault(true);
    platform::LayoutOf(btOK).Anchors = platform::akTop | platform::akRight;
    btCancel = NewButton(pnBottom, "btCancel", "Cancel", 0, QRect(660, 10, 90, 30));
    platform::LayoutOf(btCancel).Anchors = platform::akTop | platform::akRight;

    MemoInfo = new QPlainTextEdit(this);
    MemoInfo->setObjectName("MemoInfo");
    MemoInfo->setReadOnly(true);
    MemoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont mono("Consolas");
    mono.setStyleHint(QFont::Monospace);
    MemoInfo->setFont(mono);
    platform::SetBounds(MemoInfo, 0, 470, 760, 120);
    platform::TControlLayout& memo = platform::LayoutOf(MemoInfo);
    memo.Align = platform::TAlign::alBottom;
    memo.BorderSpacing = {0, 8, 0, 8, 0};

    pnLists = new QWidget(this);
    pnLists->setObjectName("pnLists");
    platform::LayoutOf(pnLists).Align = platform::TAlign::alClient;

    // Pointers to the members let one loop create the four kinds. Both arrays must keep the order
    // of kKindNames, or a caption would stand over the wrong list.
    QGroupBox** groups[4] = {&gbDark, &gbFlat, &gbFlatDark, &gbBias};
    QListWidget** lists[4] = {&lbDark, &lbFlat, &lbFlatDark, &lbBias};
    for (int k = 0; k < 4; ++k)
    {
        auto* group = new QGroupBox(kGroupCaptions[k], pnLists);
        group->setObjectName(QString("gb") + kKindNames[k]);
        *groups[k] = group;
        auto* buttons = new QWidget(group);
        buttons->setObjectName(QString("pn") + kKindNames[k] + "Buttons");
        platform::SetBounds(buttons, 0, 0, 96, 100);
        platform::TControlLayout& bl = platform::LayoutOf(buttons);
        bl.Align = platform::TAlign::alRight;
        AddButtons[size_t(k)] =
            NewButton(buttons, std::string("bt") + kKindNames[k] + "Add", "Add...", k, QRect(4, 2, 88, 28));
        RemoveButtons[size_t(k)] =
            NewButton(buttons, std::string("bt") + kKindNames[k] + "Remove", "Remove", k, QRect(4, 34, 88, 28));
        ClearButtons[size_t(k)] =
            NewButton(buttons, std::string("bt") + kKindNames[k] + "Clear", "Clear", k, QRect(4, 66, 88, 28));
        auto* list = new QListWidget(group);
        list->setObjectName(QString("lb") + kKindNames[k]);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setProperty("Tag", k);
        platform::TControlLayout& ll = platform::LayoutOf(list);
        ll.Align = platform::TAlign::alClient;
        ll.BorderSpacing.Around = 4;
        *lists[k] = list;
        // The lambdas outlive this pass of the loop, so they capture the button pointer by value;
        // k or a reference to a local would no longer be valid at the click.
        QPushButton* add = AddButtons[size_t(k)];
        QPushButton* remove = RemoveButtons[size_t(k)];
        QPushButton* clear = ClearButtons[size_t(k)];
        connect(add, &QPushButton::clicked, this, [this, add] { AddClick(add); });
        connect(remove, &QPushButton::clicked, this, [this, remove] { RemoveClick(remove); });
        connect(clear, &QPushButton::clicked, this, [this, clear] { ClearClick(clear); });
    }
    connect(btCheck, &QPushButton::clicked, this, [this] { CheckClick(btCheck); });
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    OpenFramesDialog->Filter = kFilter;
    OpenFramesDialog->AllowMultiSelect = true;
    platform::AutoArrange(this);
    ArrangeLists();
}

void TOrvoCalibForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ArrangeLists();
}

// Two group boxes per line, left to right then top to bottom, growing with the panel.
void TOrvoCalibForm::ArrangeLists()
{
    // Must come first: the sizes below are taken from pnLists, which gets its new size only from
    // this call.
    platform::ArrangeChildren(this);
    const int margin = 8, gapX = 8, gapY = 6;
    // With a panel 760 wide, w is (760 - 16 - 8) / 2 = 368, so the columns start at 8 and 384 and
    // the right one ends 8 pixels before the edge. The lower limit of 1 keeps the size positive in
    // a tiny panel.
    const int w = std::max(1, (pnLists->width() - 2 * margin - gapX) / 2);
    const int h = std::max(1, (pnLists->height() - 2 * margin - gapY) / 2);
    QGroupBox* groups[4] = {gbDark, gbFlat, gbFlatDark, gbBias};
    for (int k = 0; k < 4; ++k)
    {
        // The remainder gives the column and the quotient the row: k = 2, the flat dark, goes to
        // column 0 of row 1.
        groups[k]->setGeometry(margin + (k % 2) * (w + gapX), margin + (k / 2) * (h + gapY), w, h);
        platform::ArrangeChildren(groups[k]);
    }
}

QListWidget* TOrvoCalibForm::ListOfKind(TOrvoCalibKind kind) const
{
    switch (kind)
    {
    case TOrvoCalibKind::ockDark:
        return lbDark;
    case TOrvoCalibKind::ockFlat:
        return lbFlat;
    case TOrvoCalibKind::ockFlatDark:
        return lbFlatDark;
    default:
        return lbBias;
    }
}

// A null sender or a button without a Tag counts as 0, the dark. The clamp keeps the cast within
// the four kinds.
TOrvoCalibKind TOrvoCalibForm::KindOfSender(const QPushButton* sender)
{
    const int tag = sender ? sender->property("Tag").toInt() : 0;
    return TOrvoCalibKind(std::clamp(tag, 0, 3));
}

// Replaces the contents of all four lists. The paths are taken as they come; a duplicate is
// filtered out only in AddClick.
void TOrvoCalibForm::SetFiles(const TOrvoCalibFiles& files)
{
    for (const TOrvoCalibKind kind : kCalibKinds)
    {
        QListWidget* list = ListOfKind(kind);
        list->clear();
        for (const std::string& f : files[kind])
            list->addItem(QString::fromStdString(f));
    }
    MemoInfo->clear();
}

TOrvoCalibFiles TOrvoCalibForm::GetFiles() const
{
    TOrvoCalibFiles files;
    for (const TOrvoCalibKind kind : kCalibKinds)
    {
        const QListWidget* list = ListOfKind(kind);
        for (int i = 0; i < list->count(); ++i)
            files[kind].push_back(list->item(i)->text().toStdString());
    }
    return files;
}

void TOrvoCalibForm::AddClick(QPushButton* sender)
{
    const TOrvoCalibKind kind = KindOfSender(sender);
    OpenFramesDialog->Title = "Add " + platform::LowerCase(CalibKindName(kind)) + " frames";
    // The dialog object lives as long as the form, so the choice of the previous call is removed
    // before it opens again.
    OpenFramesDialog->Files.clear();
    OpenFramesDialog->FileName.clear();
    if (!OpenFramesDialog->Execute(this))
        return;
    QListWidget* list = ListOfKind(kind);
    for (const std::string& f : OpenFramesDialog->Files)
    {
        const QString name = QString::fromStdString(f);
        // Compares the whole text of the item, so a path that is already listed is not added a
        // second time when the user picks it again.
        if (list->findItems(name, Qt::MatchExactly).isEmpty())
            list->addItem(name);
    }
    // The next Add, for whatever kind, opens in the folder of this choice; after a cancelled
    // dialog the folder stays as it was.
    OpenFramesDialog->InitialDir = platform::ExtractFilePath(OpenFramesDialog->FileName);
    MemoInfo->clear();
}

void TOrvoCalibForm::RemoveClick(QPushButton* sender)
{
    QListWidget* list = ListOfKind(KindOfSender(sender));
    // Runs from the last row up because takeItem moves the later rows down by one: going forwards
    // with rows 1 and 2 selected, removing row 1 would bring row 2 to index 1 and the loop would
    // skip it. The taken item no longer belongs to the list, hence the delete.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected())
            delete list->takeItem(i);
    MemoInfo->clear();
}

void TOrvoCalibForm::ClearClick(QPushButton* sender)
{
    ListOfKind(KindOfSender(sender))->clear();
    MemoInfo->clear();
}

// Works on the lists as they stand in the dialog, before OK. The report is built in this call, on
// the GUI thread, so the window does not respond until it is finished.
void TOrvoCalibForm::CheckClick(QPushButton*)
{
    const TOrvoCalibFiles files = GetFiles();
    if (CalibFileCount(files) == 0)
    {
        MemoInfo->setPlainText("No calibration frame chosen - the images are used as loaded.");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor comes back also when the report raises; the exception goes on to the
    // application's error box.
    struct TRestoreCursor
    {
        ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    MemoInfo->setPlainText(QString::fromStdString(CalibrationReport(files)));
}

// On Cancel neither legacyDark nor lists is touched. The dialog sees one merged set;
// SplitLegacyDark divides it into the two again after OK.
bool EditCalibFrames(QWidget* owner, std::string& legacyDark, TOrvoCalibFiles& lists, const std::string& initialDir)
{
    const TOrvoCalibFiles files = BuildCalibFiles(legacyDark, lists);
    // The unique_ptr deletes the form at the end of the call even though it has an owner; a
    // deleted widget leaves its parent's child list, so it is not deleted twice.
    std::unique_ptr<TOrvoCalibForm> form(new TOrvoCalibForm(owner));
    form->SetFiles(files);
    // An existing initialDir wins; otherwise the folder of the legacy dark is used, if there is
    // one.
    if (!initialDir.empty() && platform::DirectoryExists(initialDir))
        form->OpenFramesDialog->InitialDir = initialDir;
    else if (!legacyDark.empty())
        form->OpenFramesDialog->InitialDir = platform::ExtractFilePath(legacyDark);
    if (form->exec() != QDialog::Accepted)
        return false;
    legacyDark.clear();
    lists = TOrvoCalibFiles{};
    SplitLegacyDark(form->GetFiles(), legacyDark, lists);
    return true;
}

// An owner that is not a widget gives a null parent, and then the caller has to delete the dialog.
QWidget* MakeCalibTourDialog(QObject* owner)
{
    return new TOrvoCalibForm(qobject_cast<QWidget*>(owner));
}

} // namespace framework
