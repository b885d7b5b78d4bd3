/*
 * Shows the open, save and folder dialogs, either as the inherited or Qt ones or, in night mode,
 * as a dialog drawn with the theme colours. The night path copies the caller's fields into a
 * request, runs one dialog in mode 0 (open), 1 (save) or 2 (folder), and copies the result back
 * only after acceptance. Inside, ChangeFolder is the centre: every move to another folder goes
 * through it, and it refreshes the path, the drive box and the list. Accept decides whether OK
 * ends the dialog or merely enters a folder. The last accepted folder is shared by all night
 * dialogs as a fallback start.
 */
#include "capture/toolkit/uFileDlg.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/UserFormat.h"
#include "platform/os/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <algorithm>
#include <filesystem>

namespace capture
{

using platform::ColorToQColor;

std::string LastFolder;

namespace
{

int32_t gNightDialogsBuilt = 0;

QString Q(const TResourceString& s)
{
    return QString::fromStdString(s.Text);
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool IsFolder(const std::string& path)
{
    return !path.empty() && platform::DirectoryExists(path);
}

// The folder part of a path without its trailing delimiter; "/" for the root's children.
std::string ParentOf(const std::string& path)
{
    std::string p = path;
    // Stripping first makes "/data/runs/" and "/data/runs" both give "/data". A single "/" is
    // kept, so the root is its own parent; a bare name without a slash has none and gives an empty
    // string.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

platform::TDateTime LocalFileTime(int64_t seconds)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    const QDate d = t.date();
    const QTime h = t.time();
    return platform::EncodeDateTime(d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second(), 0);
}

// Draws a row of the list: name on the left (folders bold, with a marker), size and date right.
class TRowPainter : public QStyledItemDelegate
{
public:
    TRowPainter(TNightDlg* owner, QObject* parent) : QStyledItemDelegate(parent), owner_(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const size_t row = size_t(index.row());
        // Rows are drawn from FEntries, not from the item text, so both must keep the same order.
        // The check covers a repaint while the two differ in length.
        if (row >= owner_->FEntries.size())
            return;
        const TNightDlg::TEntry& entry = owner_->FEntries[row];
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->fillRect(option.rect, ColorToQColor(ThemeColor(selected ? tcBtnDown : tcEditBg)));
        painter->setPen(ColorToQColor(ThemeColor(tcText)));
        QFont font = option.font;
        const QFontMetrics plain(font);
        const int32_t textHeight = plain.boundingRect(QStringLiteral("Ag")).height();
        const int32_t top = option.rect.top() + (option.rect.height() - textHeight) / 2;
        int32_t detailWidth = 0;
        // The ".." entry carries no real time or size, so it gets no details.
        if (entry.Name != "..")
        {
            const QString detail = owner_->RowDetail(entry);
            detailWidth = plain.horizontalAdvance(detail);
            painter->drawText(QRect(option.rect.right() - ScalePx(8) - detailWidth, top, detailWidth, textHeight),
                              Qt::AlignRight | Qt::TextSingleLine, detail);
        }
        font.setBold(entry.IsDir);
        painter->setFont(font);
        QString name = QString::fromStdString(entry.Name);
        if (entry.IsDir)
            name = QString::fromUtf8("\xE2\x96\xB8 ") + name;
        // The 28 covers the margin of 6 on the left, 8 on the right and a gap of 14 between the
        // texts. At 100 %, a row 690 wide with details of 150 leaves 512 for the name. The name's
        // rectangle spans the whole row, so only this shortening keeps it off the details.
        const int32_t room = option.rect.width() - detailWidth - ScalePx(28);
        name = FitRowName(QFontMetrics(font), name, room);
        painter->drawText(QRect(option.rect.left() + ScalePx(6), top, option.rect.width(), textHeight),
                          Qt::AlignLeft | Qt::TextSingleLine, name);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The same for every row, as the list is told that its items are uniform.
        return QSize(ScalePx(100), ScalePx(21));
    }

private:
    TNightDlg* owner_;
};

// Backspace in the list goes one folder up.
class TListKeys : public QObject
{
public:
    explicit TListKeys(TNightDlg* owner, QObject* parent) : QObject(parent), owner_(owner) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace)
        {
            owner_->GoUp();
            // Swallows the key, so the list does not handle it as well.
            return true;
        }
        return false;
    }

private:
    TNightDlg* owner_;
};

// Runs the own dialog at night and copies an accepted choice back.
bool RunNight(TFileDialogRequest& request, int32_t mode)
{
    // The dialog keeps a pointer to the request while it runs and writes the accepted choice
    // straight into it; both live until Run returns.
    TNightDlg dialog;
    return dialog.Run(request, mode);
}

} // namespace

int32_t NightDialogsBuilt()
{
    return gNightDialogsBuilt;
}

std::string FormatFileSize(int64_t n)
{
    if (n < 1024)
        return std::to_string(n) + " B";
    // Whole kilobytes are cut, not rounded: 2047 bytes show as "1 kB". Megabytes get one decimal,
    // gigabytes two.
    if (n < 1048576)
        return std::to_string(n / 1024) + " kB";
    if (n < 1073741824)
        return platform::FormatUserFixed(double(n) / 1048576.0, 1).toStdString() + " MB";
    return platform::FormatUserFixed(double(n) / 1073741824.0, 2).toStdString() + " GB";
}

std::string ExistingFolder(const std::string& path)
{
    std::string p = path;
    // Climbs until a folder exists: "/data/new/run" becomes "/data" if only that is there. A
    // relative path can run out of parents and then gives an empty string, which callers take as
    // "no folder". The comparison with the parent stops the climb at the root.
    while (!p.empty() && !IsFolder(p))
    {
        const std::string parent = ParentOf(p);
        if (parent == p)
            return {};
        p = parent;
    }
    return p;
}

QString FitRowName(const QFontMetrics& metrics, QString name, int32_t room)
{
    // Cuts from the end without an ellipsis, but never below four characters, so a very narrow row
    // may still overflow.
    while (name.size() >= 5 && metrics.horizontalAdvance(name) > room)
        name.chop(1);
    return name;
}

// ---- the three dialog classes ----

bool TFlatOpenDialog::Show(QWidget* parent)
{
    if (!NightMode)
        return TOpenDialog::Show(parent);
    // Works on a copy: after a cancel the fields of this object are as they were before.
    TFileDialogRequest request;
    request.Title = Title;
    request.Filter = Filter;
    request.FilterIndex = FilterIndex;
    request.InitialDir = InitialDir;
    request.FileName = FileName;
    request.AllowMultiSelect = AllowMultiSelect;
    if (!RunNight(request, 0))
        return false;
    FileName = request.FileName;
    Files = request.Files;
    FilterIndex = request.FilterIndex;
    return true;
}

bool TFlatSaveDialog::Show(QWidget* parent)
{
    if (!NightMode)
    {
        if (!TSaveDialog::Show(parent))
            return false;
        if (platform::ExtractFileExt(platform::ExtractFileName(FileName)).empty() && !DefaultExt.empty())
        {
            std::string ext = DefaultExt;
            ext.erase(std::remove(ext.begin(), ext.end(), '.'), ext.end());
            FileName += "." + ext;
        }
        Files = {FileName};
        return true;
    }
    TFileDialogRequest request;
    request.Title = Title;
    request.Filter = Filter;
    request.FilterIndex = FilterIndex;
    request.InitialDir = InitialDir;
    request.FileName = FileName;
    request.DefaultExt = DefaultExt;
    request.OverwritePrompt = OverwritePrompt;
    if (!RunNight(request, 1))
        return false;
    FileName = request.FileName;
    Files = request.Files;
    FilterIndex = request.FilterIndex;
    return true;
}

bool TFlatDirDialog::Execute(QWidget* parent)
{
    if (!NightMode)
    {
        const QString chosen = QFileDialog::getExistingDirectory(parent, Q(Title), Q(InitialDir));
        if (chosen.isEmpty())
            return false;
        FileName = chosen.toStdString();
        Files = {FileName};
        return true;
    }
    TFileDialogRequest request;
    request.Title = Title;
    request.InitialDir = InitialDir;
    // For a folder dialog the old name serves only as a hint for the start: without an InitialDir,
    // "/data/runs" opens "/data".
    request.FileName = FileName;
    if (!RunNight(request, 2))
        return false;
    FileName = request.FileName;
    Files = request.Files;
    return true;
}

// ---- the own dialog ----

TNightDlg::TNightDlg() = default;
TNightDlg::~TNightDlg() = default;

void TNightDlg::BuildWindow()
{
    // Counts windows built, not windows shown, and never goes down.
    ++gNightDialogsBuilt;
    FForm = std::make_unique<QDialog>();
    QDialog* form = FForm.get();
    form->setWindowTitle(Q(FDialog->Title));
    form->resize(ScalePx(720), ScalePx(500));
    // Positions are design pixels at 100 % and scaled here. A negative height asks for the
    // control's own preferred height, which depends on style and font.
    auto bounds = [](QWidget* w, int x, int y, int width, int height)
    { w->setGeometry(ScalePx(x), ScalePx(y), ScalePx(width), height < 0 ? w->sizeHint().height() : ScalePx(height)); };

    FUpButton = new TFlatButton(form);
    FUpButton->setObjectName(QStringLiteral("UpButton"));
    FUpButton->SetText(Q(utxtui::rsup));
    FUpButton->setToolTip(Q(utxtui::rsonefolderupbackspaceinthe));
    bounds(FUpButton, 12, 12, 72, 26);
    FUpButton->OnClick = [this](TFlatButton*) { GoUp(); };

    FDriveBox = new QComboBox(form);
    FDriveBox->setObjectName(QStringLiteral("DriveBox"));
    bounds(FDriveBox, 90, 12, 76, -1);
    FPathEdit = new QLineEdit(form);
    FPathEdit->setObjectName(QStringLiteral("PathEdit"));
    // Starts 6 after the real right edge of the drive box and ends at 708, the right edge of the
    // list. QRect::right() is the last pixel inside, hence the + 1.
    FPathEdit->setGeometry(FDriveBox->geometry().right() + 1 + ScalePx(6), ScalePx(12),
                           ScalePx(708) - (FDriveBox->geometry().right() + 1 + ScalePx(6)),
                           FPathEdit->sizeHint().height());

    FList = new QListWidget(form);
    FList->setObjectName(QStringLiteral("List"));
    FList->setUniformItemSizes(true);
    FList->setItemDelegate(new TRowPainter(this, FList)); // the view does not own its delegate
    FList->setSelectionMode(FMode == 0 && FDialog->AllowMultiSelect ? QAbstractItemView::ExtendedSelection
                                                                    : QAbstractItemView::SingleSelection);
    FList->installEventFilter(new TListKeys(this, FList));
    bounds(FList, 12, 46, 696, 338);

    auto* nameLabel = new QLabel(Q(FMode == 2 ? utxtui::rsfolder : utxtui::rsname), form);
    bounds(nameLabel, 12, 396, 52, 18);
    FNameEdit = new QLineEdit(form);
    FNameEdit->setObjectName(QStringLiteral("NameEdit"));
    bounds(FNameEdit, 66, 392, 642, -1);

    // A folder dialog has no file types. FFilterBox then stays null, and the methods that use it
    // must check for that.
    if (FMode != 2)
    {
        auto* typeLabel = new QLabel(Q(utxtui::rstype), form);
        bounds(typeLabel, 12, 432, 52, 18);
        FFilterBox = new QComboBox(form);
        FFilterBox->setObjectName(QStringLiteral("FilterBox"));
        bounds(FFilterBox, 66, 428, 642, -1);
    }

    FOkButton = new TFlatButton(form);
    FOkButton->setObjectName(QStringLiteral("OkButton"));
    FOkButton->SetText(Q(FMode == 0 ? utxtui::rsopen : FMode == 1 ? utxtui::rssave : utxtui::rsselectfolder));
    FOkButton->Default = true;
    bounds(FOkButton, 488, 460, 120, 28);
    // Has no ModalResult, unlike Cancel: Accept may refuse or just change the folder, and then the
    // dialog has to stay open.
    FOkButton->OnClick = [this](TFlatButton*)
    {
        if (Accept())
            FForm->done(mrOk);
    };
    FCancelButton = new TFlatButton(form);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));
    FCancelButton->SetText(Q(utxtui::rscancel));
    FCancelButton->Cancel = true;
    FCancelButton->ModalResult = mrCancel;
    bounds(FCancelButton, 614, 460, 94, 28);
    // Comes after all controls are placed, since fitting a caption can move its neighbours.
    FitFormCaptions(form);
    CentreOnMainWindow(form);

    QObject::connect(FList, &QListWidget::itemSelectionChanged, form, [this] { SelectionChanged(); });
    QObject::connect(FList, &QListWidget::itemDoubleClicked, form,
                     [this](QListWidgetItem* item) { RowDoubleClicked(FList->row(item)); });
    // textEdited fires for typing but not for setText, so names filled in by the program do not
    // arrive here.
    QObject::connect(FNameEdit, &QLineEdit::textEdited, form, [this] { NameEdited(); });
    // activated reports choices of the user only. ChangeFolder can therefore set the current drive
    // without being called again through DriveChanged.
    QObject::connect(FDriveBox, &QComboBox::activated, form, [this](int index) { DriveChanged(index); });
    if (FFilterBox)
        QObject::connect(FFilterBox, &QComboBox::activated, form, [this] { FillList(); });
}

void TNightDlg::BuildFileTypes()
{
    if (!FFilterBox)
        return;
    const QStringList parts = Q(FDialog->Filter).split('|');
    // The filter alternates captions and masks: "Images|*.png;*.jpg|All|*.*" gives two types. A
    // caption left over without a mask is dropped. FMasks must keep the order of the box, because
    // its index selects the mask.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    {
        FFilterBox->addItem(parts[i]);
        FMasks.push_back(parts[i + 1].toStdString());
    }
    if (FMasks.empty())
    {
        FFilterBox->addItem(Q(utxtui::rsallfiles));
        FMasks.push_back("*.*");
    }
    // FilterIndex counts from 1, the box from 0; a value outside the list is moved to the nearest
    // type.
    FFilterBox->setCurrentIndex(std::clamp(FDialog->FilterIndex - 1, 0, int32_t(FMasks.size()) - 1));
}

// The root folder, the home folder and the mounted volumes stand in for drive letters.
void TNightDlg::BuildDrives()
{
    std::vector<std::string> drives = {"/"};
    const std::string home = QDir::homePath().toStdString();
    // The delimiter matters beyond looks: ChangeFolder compares these entries as prefixes, and
    // "/home/u/" does not match "/home/user2/".
    if (!home.empty() && home != "/")
        drives.push_back(platform::IncludeTrailingPathDelimiter(home));
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const std::string root = platform::IncludeTrailingPathDelimiter(volume.rootPath().toStdString());
        // The root volume and a home folder on its own volume are in the list already.
        if (std::find(drives.begin(), drives.end(), root) == drives.end())
            drives.push_back(root);
    }
    // The sort leaves out the first entry, so "/" stays on top.
    std::sort(drives.begin() + 1, drives.end());
    for (const std::string& drive : drives)
        FDriveBox->addItem(Q(drive));
}

void TNightDlg::Prepare(TFileDialogRequest& dialog, int32_t mode)
{
    // Request and mode must be set before the window is built, since titles, buttons and the
    // filter box depend on them. Types and drives must in turn be ready before ChangeFolder, which
    // picks the drive and lists files by the chosen mask.
    FDialog = &dialog;
    FMode = mode;
    BuildWindow();
    BuildFileTypes();
    BuildDrives();
    // Tries InitialDir, then the folder of the file name, then the last accepted folder, then the
    // working directory. ExistingFolder climbs, so a missing absolute InitialDir normally ends at
    // an existing parent and the later choices are not reached.
    std::string start = ExistingFolder(dialog.InitialDir);
    if (start.empty() && !dialog.FileName.empty())
        start = ExistingFolder(platform::ExtractFileDir(dialog.FileName));
    if (start.empty())
        start = ExistingFolder(LastFolder);
    if (start.empty())
        start = std::filesystem::current_path().string();
    ChangeFolder(start);
    // In folder mode ChangeFolder has just put the folder into the name field, and the file name
    // must not replace it.
    if (mode != 2)
        SetNameText(Q(platform::ExtractFileName(dialog.FileName)), platform::ExtractFileName(dialog.FileName));
    AttachFlatDialogHelper(FForm.get());
    if (mode == 1)
        FNameEdit->setFocus();
    else
        FList->setFocus();
}

bool TNightDlg::Run(TFileDialogRequest& dialog, int32_t mode)
{
    Prepare(dialog, mode);
    return FForm->exec() == mrOk;
}

void TNightDlg::SetNameText(const QString& text, const std::string& raw)
{
    FUpdating = true;
    FNameEdit->setText(text);
    FUpdating = false;
    // Remembers the text together with the bytes it came from. A file name that is not valid UTF-8
    // shows replacement characters, and turning those back into bytes would name another file.
    nameShown_ = text;
    nameRaw_ = raw.empty() ? text.toStdString() : raw;
}

std::string TNightDlg::NameText() const
{
    // A name the program put there keeps its bytes, also when they are not valid UTF-8.
    if (FNameEdit->text() == nameShown_)
        return platform::Trim(nameRaw_);
    return platform::Trim(FNameEdit->text().toStdString());
}

void TNightDlg::ChangeFolder(const std::string& path)
{
    // Takes its own copy before anything else: callers pass FSelPath or FFolder by reference, and
    // both are changed further down.
    const std::string p = ExistingFolder(platform::Trim(path));
    if (p.empty())
        return;
    // Makes the path absolute and resolves ".." in it, so "/home/u/.." becomes "/home/". The
    // trailing delimiter lets other methods append a name directly.
    FFolder = platform::IncludeTrailingPathDelimiter(
        std::filesystem::absolute(std::filesystem::path(p)).lexically_normal().string());
    FPathEdit->setText(Q(FFolder));
    int32_t best = -1;
    size_t bestLength = 0;
    for (int i = 0; i < FDriveBox->count(); ++i)
    {
        const std::string drive = FDriveBox->itemText(i).toStdString();
        // The longest matching entry wins: for "/home/u/pics/" that is "/home/u/", although "/"
        // matches too.
        if (drive.size() > bestLength && FFolder.compare(0, drive.size(), drive) == 0)
        {
            best = i;
            bestLength = drive.size();
        }
    }
    if (best >= 0)
        FDriveBox->setCurrentIndex(best);
    FillList();
    if (FMode == 2)
        SetNameText(Q(FFolder), FFolder);
}

bool TNightDlg::Matches(const std::string& name) const
{
    if (FMode == 2)
        return false;
    if (matchAll_)
        return true;
    const QString q = Q(name);
    for (const QRegularExpression& mask : typeMasks_)
        if (mask.match(q).hasMatch())
            return true;
    return false;
}

void TNightDlg::FillList()
{
    // The masks of the chosen file type, compiled once per listing.
    typeMasks_.clear();
    matchAll_ = true;
    if (FFilterBox && FFilterBox->currentIndex() >= 0 && size_t(FFilterBox->currentIndex()) < FMasks.size())
    {
        const std::string& mask = FMasks[size_t(FFilterBox->currentIndex())];
        // As a wildcard "*.*" would demand a dot and hide a file such as "README"; here it means
        // every file.
        matchAll_ = mask == "*.*" || mask == "*";
        // "*.png; *.jpg" becomes two expressions. They ignore case, so "A.PNG" is listed as well.
        for (const QString& part : Q(mask).split(';', Qt::SkipEmptyParts))
            typeMasks_.push_back(QRegularExpression::fromWildcard(part.trimmed(), Qt::CaseInsensitive));
    }

    std::vector<TEntry> folders, files;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty listing,
    // and an error on the way ends it with what was read so far.
    for (std::filesystem::directory_iterator it(FFolder, error), end; !error && it != end; it.increment(error))
    {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') // hidden by the Unix convention
            continue;
        const platform::TFileInfo info = platform::QueryFileInfo(FFolder + name);
        TEntry entry{name, info.exists && info.isDirectory, 0, 0};
        if (info.exists)
            entry.Time = LocalFileTime(info.mtimeSeconds);
        // Folders skip the masks, otherwise a filter would block the way into them.
        if (entry.IsDir)
            folders.push_back(std::move(entry));
        else if (Matches(name))
        {
            entry.Size = info.size;
            files.push_back(std::move(entry));
        }
    }
    auto byName = [](const TEntry& a, const TEntry& b)
    { return QString::compare(Q(a.Name), Q(b.Name), Qt::CaseInsensitive) < 0; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);

    FEntries.clear();
    // The root has no parent to offer. Elsewhere ".." is row 0, ahead of the sorted folders and
    // files.
    if (FFolder != "/")
        FEntries.push_back(TEntry{"..", true, 0, 0});
    for (auto* list : {&folders, &files})
        for (TEntry& e : *list)
            FEntries.push_back(std::move(e));

    // Clearing a list with a selection would call SelectionChanged in the middle of the refill,
    // when rows and FEntries do not belong together.
    const QSignalBlocker blocker(FList);
    FList->clear();
    QStringList names;
    names.reserve(qsizetype(FEntries.size()));
    for (const TEntry& e : FEntries)
        names << Q(e.Name);
    FList->addItems(names);
    // With the signals blocked nobody else resets the pending folder, and it belonged to the old
    // listing.
    FSelPath.clear();
}

QString TNightDlg::RowDetail(const TEntry& entry) const
{
    const QString date = Q(platform::FormatDateTime(utxtui::rsyyyymmddhhnn.Text, entry.Time));
    if (entry.IsDir)
        return date;
    return Q(FormatFileSize(entry.Size)) + QStringLiteral("     ") + date;
}

void TNightDlg::SelectionChanged()
{
    FSelPath.clear();
    std::vector<int> rows;
    for (int i = 0; i < FList->count(); ++i)
        if (FList->item(i)->isSelected())
            rows.push_back(i);
    if (rows.size() == 1)
    {
        // Row numbers index FEntries directly; this holds because FillList adds one item per entry
        // in the same order.
        const TEntry& entry = FEntries.at(size_t(rows[0]));
        if (!entry.IsDir)
        {
            if (FMode != 2)
                SetNameText(Q(entry.Name), entry.Name);
        }
        else
        {
            // Only remembers the folder. In open and save mode the name field keeps its text, and
            // OK then enters the folder instead of taking the name.
            FSelPath = entry.Name == ".." ? ParentOf(FFolder) : FFolder + entry.Name;
            if (FMode == 2)
                SetNameText(Q(FSelPath), FSelPath);
        }
    }
    else if (rows.size() > 1)
        SetNameText(Q(platform::Format(utxtui::rsdfiles.Text, {int64_t(rows.size())})));
}

void TNightDlg::NameEdited()
{
    // Typing withdraws a selected folder, so that OK uses the typed name.
    if (!FUpdating)
        FSelPath.clear();
}

void TNightDlg::GoUp()
{
    ChangeFolder(ParentOf(FFolder));
}

void TNightDlg::Warn(const std::string& text)
{
    FlatMessageDlg(Q(FDialog->Title), Q(text), TMsgDlgType::mtWarning, mbOK);
}

void TNightDlg::DriveChanged(int index)
{
    const std::string drive = FDriveBox->itemText(index).toStdString();
    if (IsFolder(drive))
    {
        ChangeFolder(drive);
        return;
    }
    Warn(utxtui::rsdrive.Text + drive + utxtui::rsisnotavailable.Text);
    // Lists the current folder again and sets the drive box back to the entry that matches it.
    ChangeFolder(FFolder);
}

void TNightDlg::RowDoubleClicked(int row)
{
    if (row < 0 || size_t(row) >= FEntries.size())
        return;
    if (!FEntries[size_t(row)].IsDir)
    {
        if (Accept())
            FForm->done(mrOk);
    }
    else
    {
        const TEntry& entry = FEntries[size_t(row)];
        // The conditional yields a new string, so the path survives when the refill clears
        // FEntries and FSelPath.
        ChangeFolder(FSelPath.empty() ? (entry.Name == ".." ? ParentOf(FFolder) : FFolder + entry.Name) : FSelPath);
    }
}

// Returns true only when the request holds a complete choice; both callers close the dialog on
// that. On false it stays open, after a warning, a folder change or nothing visible at all. The
// order of the checks decides what OK means: path field, folder mode, selected folder, several
// files, and last the name.
bool TNightDlg::Accept()
{
    TFileDialogRequest& d = *FDialog;
    // With the focus in the path field, OK means "go there" and leaves the request untouched.
    if (FForm->focusWidget() == FPathEdit)
    {
        ChangeFolder(FPathEdit->text().toStdString());
        return false;
    }
    d.Files.clear();
    if (FMode == 2)
    {
        std::string s = NameText();
        if (s.empty())
            s = FFolder;
        if (!IsFolder(s))
        {
            Warn(utxtui::rsthefolderdoesnotexist.Text + "\n" + s);
            return false;
        }
        // Results carry no trailing slash, except that the root stays "/".
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        d.FileName = s;
        d.Files.push_back(s);
        LastFolder = s;
        return true;
    }
    if (!FSelPath.empty())
    {
        ChangeFolder(FSelPath);
        return false;
    }
    // Back to counting from 1, as FilterIndex does; 1 also when there is no filter box.
    const int32_t typeIndex = FFilterBox ? FFilterBox->currentIndex() + 1 : 1;
    if (FMode == 0 && d.AllowMultiSelect && FList->selectedItems().size() >= 2)
    {
        // Selected folders are skipped, and a selection of folders alone returns nothing. The
        // names come from FEntries, so their original bytes are kept.
        for (int i = 0; i < FList->count(); ++i)
            if (FList->item(i)->isSelected() && !FEntries[size_t(i)].IsDir)
                d.Files.push_back(FFolder + FEntries[size_t(i)].Name);
        if (d.Files.empty())
            return false;
        d.FileName = d.Files.front();
        d.FilterIndex = typeIndex;
        LastFolder = FFolder;
        return true;
    }
    const std::string s = NameText();
    if (s.empty())
        return false;
    // A leading slash makes the name absolute; anything else belongs to the folder shown.
    std::string path = s[0] == '/' ? s : FFolder + s;
    if (IsFolder(path))
    {
        // Typing a folder name, or "..", navigates. The field is emptied first, or the next OK
        // would take the same text as a name inside the new folder.
        SetNameText(QString());
        ChangeFolder(path);
        return false;
    }
    if (FMode == 1)
    {
        // Completes the name before the overwrite question, so that the question is about the file
        // that will be written. "shot" with a DefaultExt of "png" or ".png" becomes "shot.png".
        if (platform::ExtractFileExt(platform::ExtractFileName(path)).empty() && !d.DefaultExt.empty())
        {
            std::string ext = d.DefaultExt;
            ext.erase(std::remove(ext.begin(), ext.end(), '.'), ext.end());
            path += "." + ext;
        }
        if (d.OverwritePrompt && platform::QueryFileInfo(path).exists &&
            FlatMessageDlg(Q(d.Title), Q(utxtui::rsthefilealreadyexistsoverwrite.Text + "\n" + path),
                           TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            return false;
    }
    if (FMode == 0 && !platform::FileExists(path))
    {
        Warn(utxtui::rsthefiledoesnotexist.Text + "\n" + path);
        return false;
    }
    d.FileName = path;
    d.Files.push_back(path);
    d.FilterIndex = typeIndex;
    // Taken from the path, not from FFolder, since an absolute name may lie in another folder.
    LastFolder = platform::ExtractFileDir(path);
    return true;
}

} // namespace capture
