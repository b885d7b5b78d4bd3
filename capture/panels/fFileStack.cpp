/*
 * Builds the window that gathers files for a colour, mono or planetary stack, shows them in a grid
 * with a text summary, and runs the loading and the stacking as jobs. One Job pointer serves both
 * kinds of work and doubles as the busy flag: while it is set, the editing handlers return at
 * once. AddPaths starts a listing job and StackClick obtains a stacking job from the OnStack
 * callback. UpdateProgress has to be called repeatedly from outside; it moves finished results
 * into Files and the grid, and ends in Finish, which releases the job. Files and the grid rows
 * share the same index, so a change to one must be matched in the other.
 */
#include "capture/panels/fFileStack.h"

#include "capture/core/uIniFiles.h"
#include "capture/stacking/uMediaReader.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uLangForms.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Graphics.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <set>

namespace capture
{

namespace
{

// The titles and widths arrays in the constructor and the switch in FileStackCell follow the same
// column order, so a new column means changing all of them together with this count.
constexpr int32_t kColumns = 10;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString Q(const TResourceString& s)
{
    return QString::fromStdString(s.Text);
}

// A translated pattern that asks for other arguments must not stop the window (the summary and
// the state run on every timer tick): the English pattern stands in for it.
std::string Fmt(const TResourceString& pattern, std::initializer_list<platform::TFormatArg> args)
{
    try
    {
        return platform::Format(pattern.Text, args);
    }
    catch (const platform::EConvertError&)
    {
        // This second call stands outside the try block, so an English pattern that does not fit
        // its arguments still throws to the caller.
        return platform::Format(EnglishText(pattern), args);
    }
}

std::string FitsFilter()
{
    return "FITS (*.fits;*.fit;*.fts)|*.fits;*.fit;*.fts|" + utxtui::rsallfiles.Text + "|*.*";
}

// Takes unscaled design coordinates and scales all four itself; passing a value that already went
// through ScalePx would scale it twice.
void Bounds(QWidget* w, int x, int y, int width, int height)
{
    w->setGeometry(ScalePx(x), ScalePx(y), ScalePx(width), ScalePx(height));
}

// An empty Note is the mark of a file that can be stacked. A freshly added row carries a waiting
// note, so it counts as unusable until its job delivers the real information.
bool IsUsable(const TColorFileInfo& f)
{
    return f.Note.empty();
}

// Usable holds the user's check mark, and a Note overrides it: a checked file with a note still
// stays out of the counts.
bool IsUsed(const TColorFileInfo& f)
{
    return f.Note.empty() && f.Usable;
}

// The counterpart of SplitBar for storing a list in one settings value: "a" and "b" become "a|b",
// and an empty list becomes an empty text. The round trip holds for entries that contain no bar
// themselves.
std::string JoinBar(const std::vector<std::string>& list)
{
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "|" : "") + list[i];
    return text;
}

// The strict form: every bar separates, an empty text is an empty list.
std::vector<std::string> SplitBar(const std::string& text)
{
    std::vector<std::string> list;
    if (text.empty())
        return list;
    size_t start = 0;
    // Each pass takes the text up to the next bar, and the last pass takes the rest. So "a||b"
    // gives "a", "" and "b", and "a|" gives "a" and "".
    for (;;)
    {
        const size_t bar = text.find('|', start);
        list.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return list;
        start = bar + 1;
    }
}

// Returns an empty text for zero, so the summaries can append the result without a test of their
// own.
std::string Unusable(int32_t count)
{
    return count > 0 ? Fmt(utxtui::rsunusabled, {count}) : std::string();
}

// Counts the checked files per channel, names the one with the smallest FWHM and, on request, adds
// how many complete sequences the counts allow.
std::string ColorSummary(const TColorFileInfos& files, bool bySequences)
{
    int32_t counts[4] = {0, 0, 0, 0};
    int32_t used = 0;
    int32_t unusable = 0;
    const TColorFileInfo* sharpest = nullptr;
    for (const TColorFileInfo& f : files)
    {
        unusable += IsUsable(f) ? 0 : 1;
        // A checked file without a recognised channel is left out of the used count here, but it
        // still belongs to the total taken from files.size().
        if (!IsUsed(f) || !f.HasChannel)
            continue;
        ++used;
        // The numeric value of the channel is the array index, so the enumeration has to stay
        // within 0 to 3 and in the order in which the pattern below prints the counts.
        ++counts[static_cast<int32_t>(f.Channel)];
        // An unmeasured FWHM is NaN and is skipped, because a NaN picked first would lose no later
        // comparison and would stay as the sharpest. With equal values the earlier file wins.
        if (!std::isnan(f.Fwhm) && (!sharpest || f.Fwhm < sharpest->Fwhm))
            sharpest = &f;
    }
    std::string text = Fmt(utxtui::rsintothestackdofdfileslrgb,
                           {used, static_cast<int32_t>(files.size()), counts[0], counts[1], counts[2], counts[3]}) +
                       Unusable(unusable);
    if (sharpest)
        text += "\r\n" + Fmt(utxtui::rssharpestssfwhm2fpx, {platform::ExtractFileName(sharpest->FileName),
                                                            ColorStackChannelName(sharpest->Channel), sharpest->Fwhm});
    if (bySequences)
    {
        // The scarcest channel limits the number of sequences, and the first count takes part only
        // when it is not zero. Counts of 10, 5, 4 and 6 give 4; 3, 5, 4 and 6 give 3; 0, 5, 4 and
        // 6 give 4 as a sequence of three channels. A zero in one of the last three gives 0 and
        // the message about a lacking channel.
        int32_t e = std::min({counts[1], counts[2], counts[3]});
        if (counts[0] > 0)
            e = std::min(e, counts[0]);
        text += "\r\n";
        if (e == 0)
            text += utxtui::rsbysequencesoneofthechannels.Text;
        else if (counts[0] > 0)
            text += Fmt(utxtui::rsbysequencesatmostdlrgb, {e});
        else
            text += Fmt(utxtui::rsbysequencesatmostdrgb, {e});
    }
    return text;
}

std::string MonoSummary(const TColorFileInfos& files)
{
    int32_t used = 0;
    int32_t unusable = 0;
    const TColorFileInfo* sharpest = nullptr;
    // A vector with a linear search keeps the filters in the order in which they first appear in
    // the list; a map would sort them by name.
    std::vector<std::pair<std::string, int32_t>> filters;
    for (const TColorFileInfo& f : files)
    {
        unusable += IsUsable(f) ? 0 : 1;
        if (!IsUsed(f))
            continue;
        ++used;
        std::string name = ColorFileFilterText(f);
        // Files without a filter are gathered under one substitute name, so they count as a group
        // of their own and, next to a named filter, also bring up the note about mixed filters.
        if (name.empty())
            name = utxtui::rsnofilter.Text;
        auto it = std::find_if(filters.begin(), filters.end(), [&](const auto& p) { return p.first == name; });
        if (it == filters.end())
            filters.emplace_back(name, 1);
        else
            ++it->second;
        if (!std::isnan(f.Fwhm) && (!sharpest || f.Fwhm < sharpest->Fwhm))
            sharpest = &f;
    }
    std::string text =
        Fmt(utxtui::rsintothestackdofdfiles, {used, static_cast<int32_t>(files.size())}) + Unusable(unusable) + ":  ";
    for (size_t i = 0; i < filters.size(); ++i)
        text += (i ? ",  " : "") + platform::Format("%s %d", {filters[i].first, filters[i].second});
    if (filters.size() > 1)
        text += "\r\n" + utxtui::rsnotedifferentfiltersarestackedinto.Text;
    if (sharpest)
        text += "\r\n" + Fmt(utxtui::rssharpestreferencesfwhm2fpx,
                             {platform::ExtractFileName(sharpest->FileName), sharpest->Fwhm});
    return text;
}

// Estimates how many frames the chosen percentage keeps, summed over the checked files, and warns
// when their image sizes differ.
std::string PlanetSummary(const TColorFileInfos& files, int32_t keepPct)
{
    int32_t used = 0;
    int32_t unusable = 0;
    int64_t total = 0;
    std::set<std::string> sizes;
    for (const TColorFileInfo& f : files)
    {
        unusable += IsUsable(f) ? 0 : 1;
        if (!IsUsed(f))
            continue;
        ++used;
        // A file that reports no frame count, such as a still image, counts as one frame.
        total += std::max(1, f.FrameCount);
        sizes.insert(platform::Format("%d × %d", {f.Width, f.Height}));
    }
    // Of 250 frames, 30 percent keeps 75. A single frame at 30 percent would round to 0 and is
    // raised to 1, while an empty total stays 0. The outer limit keeps the result from exceeding
    // the total.
    const int64_t n =
        total == 0 ? 0 : std::min<int64_t>(total, std::max<int64_t>(1, platform::Round(total * keepPct / 100.0)));
    std::string text =
        Fmt(utxtui::rsintothestackdofdfilesdframes, {used, static_cast<int32_t>(files.size()), total, keepPct, n}) +
        Unusable(unusable);
    if (sizes.size() > 1)
    {
        std::string list;
        for (const std::string& s : sizes)
            list += (list.empty() ? "" : ", ") + s;
        text += "\r\n" + Fmt(utxtui::rsthefileshavedifferentsizess, {list});
    }
    return text + "\r\n" + utxtui::rsqualityismeasuredonallframes.Text;
}

} // namespace

// The empty list is answered here, so the three summaries always get at least one file.
// bySequences matters only to the colour summary and keepPct only to the planetary one.
std::string FileStackSummary(const TColorFileInfos& files, TFileStackMode mode, bool bySequences, int32_t keepPct)
{
    if (files.empty())
        return utxtui::rsthelistisemptyaddfilesor.Text;
    switch (mode)
    {
    case TFileStackMode::fmColor:
        return ColorSummary(files, bySequences);
    case TFileStackMode::fmMono:
        return MonoSummary(files);
    default:
        return PlanetSummary(files, keepPct);
    }
}

// Produces the text of one grid cell from the file record alone, without touching the window.
// Missing values come out as empty text, not as zeros.
std::string FileStackCell(const TColorFileInfo& f, TFileStackMode mode, int32_t column)
{
    const bool planet = mode == TFileStackMode::fmPlanet;
    const std::string dir = platform::ExcludeTrailingPathDelimiter(platform::ExtractFileDir(f.FileName));
    switch (column)
    {
    case 0:
        return f.Usable ? "1" : "0";
    case 1:
        // Shows just the last folder with the name, so "/data/M31/L/a.fits" reads "L/a.fits" and
        // equal names from different folders can be told apart. The last column has the whole
        // folder.
        return platform::ExtractFileName(dir) + "/" + platform::ExtractFileName(f.FileName);
    case 2:
        return planet ? f.Description : f.HasChannel ? ColorStackChannelName(f.Channel) : f.Filter;
    case 3:
        return f.Exposure > 0 ? platform::Format("%.6g s", {f.Exposure}) : std::string();
    case 4:
    {
        std::string d = f.DateObs;
        // Replaces the first T, which separates day and time in a FITS time stamp, with a space; a
        // text without a T is shown as it is.
        const size_t t = d.find('T');
        if (t != std::string::npos)
            d[t] = ' ';
        return d;
    }
    case 5:
        // The column has two meanings: frames for a planetary file that reports them, otherwise
        // the star count. Stars appear only after measuring, so a blank differs from a measured 0.
        if (planet && f.FrameCount > 0)
            return platform::Format("%d", {f.FrameCount});
        return f.Measured ? platform::Format("%d", {f.StarCount}) : std::string();
    case 6:
        return std::isnan(f.Fwhm) ? std::string() : platform::Format("%.2f", {f.Fwhm});
    case 7:
        return f.Width >= 1 ? platform::Format("%d × %d", {f.Width, f.Height}) : std::string();
    case 8:
        // The remark about too few stars exists only on screen. Note itself stays empty, so such a
        // file can still be checked and stacked.
        return f.Note.empty() && f.Measured && std::isnan(f.Fwhm) ? utxtui::rstoofewstars.Text : f.Note;
    default:
        return dir;
    }
}

// Creates the common controls first and then adjusts them to the mode. seBest, chkAP and seAP are
// created only in planetary mode, which is why UpdateButtons and UpdateSummary test seBest before
// using them.
TFileStackDlg::TFileStackDlg(QWidget* owner, TFileStackMode mode, std::string settingsFile)
    : QDialog(owner), Mode(mode), SettingsFile(std::move(settingsFile))
{
    setObjectName("FileStackDlg");
    setWindowTitle(Q(utxtui::rsstackfromfilescolorfromfilters));
    resize(ScalePx(900), ScalePx(626));
    setMinimumSize(ScalePx(760), ScalePx(400));

    auto button = [this](const QString& text, const TResourceString* hint, int x, int y, int w)
    {
        auto* b = new TFlatButton(this);
        b->SetText(text);
        if (hint)
            b->setToolTip(Q(*hint));
        Bounds(b, x, y, w, 26);
        return b;
    };
    btnAddFiles = button(Q(utxtui::rsaddfiles), &utxtui::rsaddfitsfilescanberepeated, 12, 12, 110);
    btnAddDir = button(Q(utxtui::rsaddfolder), &utxtui::rsaddallfitsfilesfromthe, 128, 12, 110);
    btnRemove = button(Q(utxtui::rsremoveselected), &utxtui::rsremovetheselectedrowsfrom, 244, 12, 120);
    btnClear = button(Q(utxtui::rsclearlist), nullptr, 370, 12, 90);
    btnCheckAll = button(Q(utxtui::rscheckall), nullptr, 466, 12, 90);
    btnCheckNone = button(Q(utxtui::rsuncheckall), nullptr, 562, 12, 90);

    sgFiles = new QTableWidget(0, kColumns, this);
    sgFiles->setToolTip(Q(utxtui::rscheckedfilesgointothe));
    sgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgFiles->verticalHeader()->hide();
    sgFiles->verticalHeader()->setDefaultSectionSize(ScalePx(22));
    const bool planet = mode == TFileStackMode::fmPlanet;
    const TResourceString* titles[kColumns] = {nullptr,
                                               &utxtui::rsfile,
                                               planet ? &utxtui::rsformat : &utxtui::rsfilter,
                                               &utxtui::rsexposure,
                                               &utxtui::rscapturetime,
                                               planet ? &utxtui::rsframes : &utxtui::rsstars,
                                               &utxtui::rsfwhm,
                                               &utxtui::rssize,
                                               &utxtui::rsnote,
                                               &utxtui::rsfolder};
    const int widths[kColumns] = {28, 290, planet ? 170 : 44, 70, 150, planet ? 64 : 54, 60, 96, 220, 400};
    for (int c = 0; c < kColumns; ++c)
    {
        sgFiles->setHorizontalHeaderItem(c, new QTableWidgetItem(titles[c] ? Q(*titles[c]) : QString()));
        sgFiles->setColumnWidth(c, ScalePx(widths[c]));
    }
    // The FWHM column is hidden, not left out, so the column numbers stay the same in all modes
    // and WriteRow needs no special case.
    sgFiles->setColumnHidden(6, planet);
    Bounds(sgFiles, 12, 44, 876, 370);
    // Two filters are needed because mouse presses arrive at the viewport of the table, while key
    // presses arrive at the table itself.
    sgFiles->viewport()->installEventFilter(this);
    sgFiles->installEventFilter(this);

    struct TCalibTexts
    {
        const TResourceString& Caption;
        const TResourceString& Placeholder;
        const TResourceString& Hint;
        const TResourceString& PickHint;
        const TResourceString& ClearHint;
    };
    // The label, edit and button pointers are passed by reference so that one routine can fill the
    // members of both the dark and the flat row. It borrows the button lambda by reference and
    // must not outlive the constructor.
    auto calibRow = [this, &button](const TCalibTexts& texts, int y, QLabel*& label, QLineEdit*& edit,
                                    TFlatButton*& pick, TFlatButton*& clear)
    {
        label = new QLabel(Q(texts.Caption), this);
        Bounds(label, 12, y + 4, 40, 18);
        edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setPlaceholderText(Q(texts.Placeholder));
        edit->setToolTip(Q(texts.Hint));
        Bounds(edit, 56, y, 760, 24);
        pick = button(QString::fromUtf8("…"), &texts.PickHint, 822, y, 30);
        clear = button(QString::fromUtf8("×"), &texts.ClearHint, 858, y, 30);
    };
    calibRow({utxtui::rsdark, utxtui::rsnotsetthedarkfromthe, utxtui::rsdarkforthisstackone,
              utxtui::rsselectamasterdarkorseveral, utxtui::rsclearthedarksetinthis},
             420, lblDark, edDark, btnDark, btnDarkClear);
    calibRow({utxtui::rsflat, utxtui::rsnotsettheflatfromthe, utxtui::rsflatforthisstackone,
              utxtui::rsselectamasterflatorseveral, utxtui::rscleartheflatsetinthis},
             448, lblFlat, edFlat, btnFlat, btnFlatClear);

    chkSeq = new TFlatCheck(this);
    chkSeq->SetText(Q(utxtui::rsonlycompletefiltersequenceseachchannel));
    chkSeq->setToolTip(Q(utxtui::rscompletelrgbsequencesrgbwithoutl));
    Bounds(chkSeq, 12, 478, 600, 20);

    lblSummary = new QLabel(Q(utxtui::rsthelistisempty), this);
    lblSummary->setWordWrap(true);
    lblSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Bounds(lblSummary, 12, 502, 876, 56);
    pbRun = new QProgressBar(this);
    pbRun->setRange(0, 1000);
    pbRun->setValue(0);
    pbRun->setTextVisible(false);
    Bounds(pbRun, 12, 562, 876, 14);
    lblState = new QLabel(Q(utxtui::rsalignmentandcolorbalancearetaken), this);
    Bounds(lblState, 12, 582, 560, 36);
    btnStack = button(Q(utxtui::rsstack), nullptr, 580, 588, 96);
    btnStop = button(Q(utxtui::rsstop), &utxtui::rsinterruptloadingorstackinganinterrupted, 682, 588, 96);
    btnClose = button(Q(utxtui::rsclose), &utxtui::rsclosethewindowstackinginprogress, 792, 588, 96);
    btnClose->Cancel = true;

    if (mode != TFileStackMode::fmColor)
        chkSeq->hide();
    if (mode == TFileStackMode::fmMono)
    {
        setObjectName("MonoStackDlg");
        setWindowTitle(Q(utxtui::rsmonostackfromfilesallframes));
    }
    else if (planet)
    {
        setObjectName("PlanetStackDlg");
        setWindowTitle(Q(utxtui::rsplanetarystackfromfilesimagesand));
        const QString bestHint = Q(utxtui::rsqualitydiscsharpnessismeasuredon);
        const QString apHint = Q(utxtui::rsthediscisdividedintopoints);
        lblBest = new QLabel(Q(utxtui::rsstackthebest), this);
        Bounds(lblBest, 12, 480, 90, 18);
        seBest = new QSpinBox(this);
        seBest->setRange(1, 100);
        seBest->setValue(30);
        seBest->setToolTip(bestHint);
        Bounds(seBest, 104, 476, 56, 24);
        lblPct = new QLabel(Q(utxtui::rsofframes), this);
        Bounds(lblPct, 166, 480, 80, 18);
        chkAP = new TFlatCheck(this);
        chkAP->SetText(Q(utxtui::rsmultipointalignmentpoint));
        chkAP->setToolTip(apHint);
        Bounds(chkAP, 252, 478, 178, 20);
        seAP = new QSpinBox(this);
        seAP->setRange(16, 256);
        seAP->setSingleStep(8);
        seAP->setValue(32);
        seAP->setToolTip(apHint);
        Bounds(seAP, 434, 476, 60, 24);
        lblPx = new QLabel(Q(utxtui::rspx), this);
        Bounds(lblPx, 500, 480, 20, 18);
        // Connected after the starting values are set, so those do not fire it. The Loading test
        // silences it later, while LoadSettings writes the stored values.
        connect(seBest, &QSpinBox::valueChanged, this,
                [this]
                {
                    if (!Loading)
                    {
                        UpdateButtons();
                        UpdateSummary();
                    }
                });
        chkAP->OnChange = [this](TFlatCheck*)
        {
            if (!Loading)
            {
                UpdateButtons();
                UpdateSummary();
            }
        };
    }

    btnAddFiles->OnClick = [this](TFlatButton*) { AddFilesClick(); };
    btnAddDir->OnClick = [this](TFlatButton*) { AddDirClick(); };
    btnRemove->OnClick = [this](TFlatButton*) { RemoveClick(); };
    btnClear->OnClick = [this](TFlatButton*) { ClearClick(); };
    btnCheckAll->OnClick = [this](TFlatButton*) { CheckAllClick(true); };
    btnCheckNone->OnClick = [this](TFlatButton*) { CheckAllClick(false); };
    btnDark->OnClick = [this](TFlatButton*) { CalibPickClick(false); };
    btnFlat->OnClick = [this](TFlatButton*) { CalibPickClick(true); };
    btnDarkClear->OnClick = [this](TFlatButton*) { CalibClearClick(false); };
    btnFlatClear->OnClick = [this](TFlatButton*) { CalibClearClick(true); };
    chkSeq->OnChange = [this](TFlatCheck*) { SeqChange(); };
    btnStack->OnClick = [this](TFlatButton*) { StackClick(); };
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    btnClose->OnClick = [this](TFlatButton*) { CloseClick(); };

    // Only the translation, not the whole form preparation: the geometry above is already scaled
    // (ScalePx), and fitting captions would push the Stack buttons aside for the long state line.
    TranslateForm(this);
    // The order matters: the controls must exist before the settings are written into them,
    // ShowCalib prints the dark and flat lists just read, and UpdateButtons follows because the
    // change handlers stay quiet during loading.
    LoadSettings();
    ShowCalib();
    UpdateButtons();
    CentreOnMainWindow(this);
    AttachFlatDialogHelper(this);
}

// SaveSettings reads the child widgets, which Qt deletes later, in the base class destructor.
// Saving here as well as in closeEvent covers a window that is destroyed without being closed.
TFileStackDlg::~TFileStackDlg()
{
    SaveSettings();
    Job.reset();
}

// Gives each mode its own settings section, so the folder, the dark and the flat of one mode do
// not overwrite those of another. Changing a name here abandons the values stored under it.
std::string TFileStackDlg::Section() const
{
    switch (Mode)
    {
    case TFileStackMode::fmColor:
        return "FileStack";
    case TFileStackMode::fmMono:
        return "MonoStack";
    default:
        return "PlanetStack";
    }
}

void TFileStackDlg::LoadSettings()
{
    // An empty file name switches the settings off, both here and in SaveSettings, and the
    // controls keep the defaults from the constructor.
    if (SettingsFile.empty())
        return;
    // Makes the change handlers return early, so the half-loaded state does not reach the buttons
    // or the summary. It must be cleared again before leaving.
    Loading = true;
    TQvIniFile ini(SettingsFile);
    const std::string s = Section();
    LastFolder = ini.ReadString(s, "Folder", "");
    if (Mode == TFileStackMode::fmColor)
        chkSeq->SetChecked(ini.ReadBool(s, "Sequences", false));
    if (Mode == TFileStackMode::fmPlanet)
    {
        // The limits repeat the range of the spin box: a stored 0 becomes 1 and a stored 500
        // becomes 100.
        seBest->setValue(std::clamp(ini.ReadInteger(s, "KeepPct", 30), 1, 100));
        chkAP->SetChecked(ini.ReadBool(s, "AP", false));
        seAP->setValue(std::clamp(ini.ReadInteger(s, "APSize", 32), 16, 256));
    }
    DarkFiles = SplitBar(ini.ReadString(s, "Dark", ""));
    FlatFiles = SplitBar(ini.ReadString(s, "Flat", ""));
    Loading = false;
}

// Writes the same keys that LoadSettings reads, so both have to change together. The list of files
// to stack is not kept between sessions.
void TFileStackDlg::SaveSettings()
{
    if (SettingsFile.empty())
        return;
    TQvIniFile ini(SettingsFile);
    const std::string s = Section();
    ini.WriteString(s, "Folder", LastFolder);
    if (Mode == TFileStackMode::fmColor)
        ini.WriteBool(s, "Sequences", chkSeq->Checked());
    if (Mode == TFileStackMode::fmPlanet)
    {
        ini.WriteInteger(s, "KeepPct", seBest->value());
        ini.WriteBool(s, "AP", chkAP->Checked());
        ini.WriteInteger(s, "APSize", seAP->value());
    }
    ini.WriteString(s, "Dark", JoinBar(DarkFiles));
    ini.WriteString(s, "Flat", JoinBar(FlatFiles));
}

void TFileStackDlg::SetState(const std::string& text)
{
    const QString q = Q(text);
    // UpdateProgress comes here again and again, often with an unchanged text; the comparison
    // spares the label those updates.
    if (lblState->text() != q)
        lblState->setText(q);
}

void TFileStackDlg::Log(const std::string& text)
{
    if (OnLog)
        OnLog(text);
}

// Brings one grid row in line with Files[row]. Both the entry and the row must already exist.
// Cells are created on the first call and reused afterwards, so the alignment of the number
// columns is set once.
void TFileStackDlg::WriteRow(int32_t row)
{
    for (int c = 0; c < kColumns; ++c)
    {
        QTableWidgetItem* item = sgFiles->item(row, c);
        if (!item)
        {
            item = new QTableWidgetItem;
            if (c == 3 || c == 5 || c == 6)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            sgFiles->setItem(row, c, item);
        }
        item->setText(Q(FileStackCell(Files[row], Mode, c)));
    }
}

void TFileStackDlg::AddFile(const std::string& path)
{
    AddPaths({path});
}

// The result tells whether the folder held suitable files, not whether rows were added: AddPaths
// may still find that they are all in the list.
bool TFileStackDlg::AddFolder(const std::string& folder)
{
    std::vector<std::string> list;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (Mode == TFileStackMode::fmPlanet)
        CollectMediaFiles(folder, list);
    else
        CollectImageFiles(folder, list);
    QApplication::restoreOverrideCursor();
    if (list.empty())
    {
        SetState(Mode == TFileStackMode::fmPlanet ? utxtui::rstherearenoimagesorvideos.Text
                                                  : utxtui::rstherearenofitsfilesin.Text);
        return false;
    }
    AddPaths(list);
    return true;
}

void TFileStackDlg::AddPaths(const std::vector<std::string>& paths)
{
    if (Job)
        return;
    // Seeded with the files already listed and extended while checking, so it also drops repeats
    // within the new paths. Paths are compared as exact text.
    std::set<std::string> known;
    for (const TColorFileInfo& f : Files)
        known.insert(f.FileName);
    std::vector<std::string> fresh;
    for (const std::string& p : paths)
        if (known.insert(p).second)
            fresh.push_back(p);
    if (fresh.empty())
    {
        SetState(utxtui::rstheselectedfilesarealreadyin.Text);
        return;
    }
    // Ties the job's numbering to the grid: its entry i belongs to Files[FirstNew + i]. With 5
    // files present and 3 new ones, entries 0 to 2 fill rows 5 to 7. This holds because rows
    // cannot be removed while a job is set.
    FirstNew = static_cast<int32_t>(Files.size());
    LoadedCount = 0;
    sgFiles->setRowCount(FirstNew + static_cast<int32_t>(fresh.size()));
    for (const std::string& p : fresh)
    {
        TColorFileInfo info;
        info.FileName = p;
        info.Note = utxtui::rswaitingtobeloaded.Text;
        Files.push_back(std::move(info));
        WriteRow(static_cast<int32_t>(Files.size()) - 1);
    }
    // Without an OnMinStars callback the value 8 is passed. From here on Job is set and the list
    // is locked until Finish releases it.
    Job = TColorFilesJob::CreateListing(fresh, OnMinStars ? OnMinStars() : 8, Mode);
    UpdateButtons();
    UpdateSummary();
}

void TFileStackDlg::AddFilesClick()
{
    if (Job)
        return;
    TFlatOpenDialog dlg;
    dlg.Title = Mode == TFileStackMode::fmPlanet ? utxtui::rsimagesandvideoofaplanet.Text
                : Mode == TFileStackMode::fmMono ? utxtui::rsframestostack.Text
                                                 : utxtui::rsframeswithfilterslrgb.Text;
    dlg.Filter = Mode == TFileStackMode::fmPlanet ? MediaFileFilter() : FitsFilter();
    dlg.AllowMultiSelect = true;
    dlg.InitialDir = LastFolder;
    if (!dlg.Execute(this) || dlg.Files.empty())
        return;
    LastFolder = platform::ExtractFileDir(dlg.Files.front());
    AddPaths(dlg.Files);
}

void TFileStackDlg::AddDirClick()
{
    if (Job)
        return;
    TFlatDirDialog dlg;
    dlg.Title = Mode == TFileStackMode::fmColor ? utxtui::rsfolderwithframesincludingsubfoldersl.Text
                                                : utxtui::rsfolderwithframesincludingsubfolders.Text;
    dlg.InitialDir = LastFolder;
    if (!dlg.Execute(this))
        return;
    LastFolder = dlg.FileName;
    AddFolder(dlg.FileName);
}

// Ignores rows out of range and files with a note. It leaves the buttons and the summary to the
// caller, so that toggling many rows refreshes them once.
void TFileStackDlg::ToggleRow(int32_t row)
{
    if (Job || row < 0 || row >= static_cast<int32_t>(Files.size()) || !Files[row].Note.empty())
        return;
    Files[row].Usable = !Files[row].Usable;
    WriteRow(row);
}

void TFileStackDlg::ToggleSelection()
{
    if (Job)
        return;
    // The selection lists every cell of a selected row. The set reduces them to one entry per row;
    // otherwise a row would be flipped once per cell and an even number of flips would cancel out.
    std::set<int32_t> rows;
    for (const QModelIndex& index : sgFiles->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    for (int32_t row : rows)
        ToggleRow(row);
    UpdateButtons();
    UpdateSummary();
}

void TFileStackDlg::RemoveClick()
{
    if (Job || Files.empty())
        return;
    std::set<int32_t> rows;
    for (const QModelIndex& index : sgFiles->selectionModel()->selectedIndexes())
        if (index.row() < static_cast<int32_t>(Files.size()))
            rows.insert(index.row());
    if (rows.empty())
        return;
    // Erases from the highest row down, so the lower indexes stay valid: with rows 1 and 3 chosen,
    // 3 goes first and 1 still points at the right file.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        Files.erase(Files.begin() + *it);
    sgFiles->clearSelection();
    sgFiles->setRowCount(static_cast<int32_t>(Files.size()));
    // The grid drops its rows at the bottom while Files closes the gaps in the middle, so each row
    // from the first removed one onward needs its text written again.
    for (int32_t r = *rows.begin(); r < static_cast<int32_t>(Files.size()); ++r)
        WriteRow(r);
    UpdateButtons();
    UpdateSummary();
}

void TFileStackDlg::ClearClick()
{
    if (Job)
        return;
    Files.clear();
    sgFiles->setRowCount(0);
    UpdateButtons();
    UpdateSummary();
}

void TFileStackDlg::CheckAllClick(bool check)
{
    if (Job)
        return;
    for (size_t i = 0; i < Files.size(); ++i)
    {
        // Checking leaves files with a note unchecked, in keeping with ToggleRow; unchecking
        // clears the mark on all of them.
        Files[i].Usable = check && Files[i].Note.empty();
        WriteRow(static_cast<int32_t>(i));
    }
    UpdateButtons();
    UpdateSummary();
}

// The edits only display DarkFiles and FlatFiles, which hold the real choice, so call this after
// each change to either list. One file shows its path, several show their number and the first
// path.
void TFileStackDlg::ShowCalib()
{
    auto show = [](QLineEdit* edit, const std::vector<std::string>& list)
    {
        if (list.empty())
            edit->setText(Q(utxtui::rsnotsetthecalibrationsectionapplies));
        else if (list.size() == 1)
            edit->setText(Q(list.front()));
        else
            edit->setText(Q(Fmt(utxtui::rsaverageofdframess, {static_cast<int32_t>(list.size()), list.front()})));
    };
    show(edDark, DarkFiles);
    show(edFlat, FlatFiles);
}

void TFileStackDlg::CalibPickClick(bool flat)
{
    if (Job)
        return;
    TFlatOpenDialog dlg;
    dlg.Title = flat ? utxtui::rsflatmasterflatorseveralflat.Text : utxtui::rsdarkmasterdarkorseveraldark.Text;
    dlg.Filter = FitsFilter();
    dlg.AllowMultiSelect = true;
    // A reference to the member, so the assignment below replaces the earlier choice as a whole;
    // it does not add to it. Cancelling the file dialog leaves the list as it was.
    std::vector<std::string>& list = flat ? FlatFiles : DarkFiles;
    dlg.InitialDir = list.empty() ? LastFolder : platform::ExtractFileDir(list.front());
    if (!dlg.Execute(this) || dlg.Files.empty())
        return;
    list = dlg.Files;
    ShowCalib();
    UpdateButtons();
}

void TFileStackDlg::CalibClearClick(bool flat)
{
    if (Job)
        return;
    (flat ? FlatFiles : DarkFiles).clear();
    ShowCalib();
    UpdateButtons();
}

void TFileStackDlg::SeqChange()
{
    if (Loading)
        return;
    UpdateButtons();
    UpdateSummary();
}

void TFileStackDlg::UpdateSummary()
{
    // Outside planetary mode there is no seBest, and the 100 passed instead is not used by the
    // colour and mono summaries.
    lblSummary->setText(Q(FileStackSummary(Files, Mode, Mode == TFileStackMode::fmColor && chkSeq->Checked(),
                                           seBest ? seBest->value() : 100)));
}

// Derives each enabled state afresh from Job, Files and the calibration lists, so it has to run
// after any of them changes. The grid itself stays enabled during a job, and its handlers test Job
// themselves.
void TFileStackDlg::UpdateButtons()
{
    const bool idle = !Job;
    const bool any = !Files.empty();
    const bool usable = std::any_of(Files.begin(), Files.end(), IsUsed);
    for (QWidget* w : {static_cast<QWidget*>(btnAddFiles), static_cast<QWidget*>(btnAddDir),
                       static_cast<QWidget*>(chkSeq), static_cast<QWidget*>(btnDark), static_cast<QWidget*>(btnFlat)})
        w->setEnabled(idle);
    for (QWidget* w : {btnRemove, btnClear, btnCheckAll, btnCheckNone})
        w->setEnabled(idle && any);
    btnDarkClear->setEnabled(idle && !DarkFiles.empty());
    btnFlatClear->setEnabled(idle && !FlatFiles.empty());
    if (seBest)
    {
        seBest->setEnabled(idle);
        chkAP->setEnabled(idle);
        seAP->setEnabled(idle && chkAP->Checked());
    }
    btnStack->setEnabled(idle && usable);
    btnStop->setEnabled(!idle);
}

// The callback builds the job and hands over its ownership. Outside planetary mode it gets 100
// percent and a point size of 0; in planetary mode 0 stands for multi-point alignment being
// unchecked.
void TFileStackDlg::StackClick()
{
    if (Job || !OnStack)
        return;
    if (Mode == TFileStackMode::fmPlanet)
        Job = OnStack(Files, false, DarkFiles, FlatFiles, Mode, seBest->value(), chkAP->Checked() ? seAP->value() : 0);
    else
        Job = OnStack(Files, chkSeq->Checked() && Mode == TFileStackMode::fmColor, DarkFiles, FlatFiles, Mode, 100, 0);
    // A callback that returns no job leaves the window idle, with its state line and progress bar
    // untouched.
    if (!Job)
        return;
    pbRun->setValue(0);
    SetState(utxtui::rsstacking.Text);
    UpdateButtons();
}

void TFileStackDlg::StopClick()
{
    if (!Job)
        return;
    // Only asks the job to stop. Job stays set, and the window locked, until UpdateProgress sees
    // it finished and Finish collects what was done so far.
    Job->Cancel();
    SetState(Job->Kind() == TColorJobKind::cjStack ? utxtui::rsinterruptingtheframeinprogress.Text
                                                   : utxtui::rsinterruptingloading.Text);
}

void TFileStackDlg::CloseClick()
{
    close();
}

void TFileStackDlg::closeEvent(QCloseEvent* event)
{
    // Only hidden: a running job goes on and reports through the main window's timer.
    SaveSettings();
    event->accept();
}

bool TFileStackDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A click in the check column toggles the row, but the event is passed on, so the table still
    // selects the row as usual.
    if (watched == sgFiles->viewport() && event->type() == QEvent::MouseButtonPress)
    {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = sgFiles->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == 0 && !Job)
        {
            ToggleRow(index.row());
            UpdateButtons();
            UpdateSummary();
        }
    }
    else if (watched == sgFiles && event->type() == QEvent::KeyPress)
    {
        auto* key = static_cast<QKeyEvent*>(event);
        // Space and Delete count only without modifiers and are then consumed, so the table does
        // not act on them too. Combinations such as Ctrl+Space go on to the table.
        if (key->modifiers() == Qt::NoModifier && !Job)
        {
            if (key->key() == Qt::Key_Space)
            {
                ToggleSelection();
                return true;
            }
            if (key->key() == Qt::Key_Delete)
            {
                RemoveClick();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFileStackDlg::ApplyGridColors()
{
    const int32_t night = NightMode ? 1 : 0;
    // This runs on each UpdateProgress call, so the palette is rebuilt only when the night mode
    // differs from the one last applied.
    if (night == NightShown)
        return;
    NightShown = night;
    // Starting from the application's palette, not the grid's current one, lets the night colours
    // vanish on the way back to day mode.
    QPalette p = QApplication::palette(sgFiles);
    if (night)
    {
        const QColor base = platform::ColorToQColor(ThemeColor(tcEditBg));
        const QColor text = platform::ColorToQColor(ThemeColor(tcText));
        // The colours are set for the inactive and disabled groups as well, or the grid would fall
        // back to the day colours when the window loses focus.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        {
            p.setColor(group, QPalette::Base, base);
            p.setColor(group, QPalette::Window, base);
            p.setColor(group, QPalette::Text, text);
            p.setColor(group, QPalette::WindowText, text);
            p.setColor(group, QPalette::Button, platform::ColorToQColor(ThemeColor(tcPanelHead)));
            p.setColor(group, QPalette::ButtonText, platform::ColorToQColor(ThemeColor(tcPanelHeadTx)));
            p.setColor(group, QPalette::Highlight, platform::ColorToQColor(ThemeColor(tcBtnDown)));
            p.setColor(group, QPalette::HighlightedText, text);
            p.setColor(group, QPalette::Mid, platform::ColorToQColor(ThemeColor(tcSectionLine)));
        }
    }
    else
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, QPalette::Mid, QColor(192, 192, 192));
    sgFiles->setPalette(p);
    sgFiles->horizontalHeader()->setPalette(p);
    sgFiles->viewport()->update();
}

// Copies the entries the job has completed since the last call into Files and the grid. With
// FirstNew 10, LoadedCount 3 and 5 entries listed, it fills rows 13 and 14.
void TFileStackDlg::TakeListed()
{
    const int32_t listed = Job->ListedCount();
    for (int32_t i = LoadedCount; i < listed; ++i)
    {
        TColorFileInfo info;
        if (!Job->GetFileInfo(info, i) || FirstNew + i >= static_cast<int32_t>(Files.size()))
            continue;
        Files[FirstNew + i] = std::move(info);
        WriteRow(FirstNew + i);
    }
    if (listed != LoadedCount)
    {
        LoadedCount = listed;
        UpdateSummary();
    }
}

void TFileStackDlg::UpdateProgress()
{
    // Placed before the Job test so that a change of night mode also reaches an idle window.
    ApplyGridColors();
    if (!Job)
        return;
    if (Job->Kind() == TColorJobKind::cjStack)
    {
        std::vector<std::string> lines;
        Job->TakeLog(lines);
        for (const std::string& line : lines)
            Log(line);
    }
    else
        TakeListed();
    if (Job->IsFinished())
    {
        Finish();
        return;
    }
    int32_t done = 0, total = 0;
    std::string file;
    Job->GetProgress(done, total, file);
    if (total <= 0)
        return;
    // The bar runs from 0 to 1000, so 3 of 8 gives 375. The product is formed in 64 bits because
    // done * 1000 would overflow 32 bits above about two million, and the return above rules out a
    // division by zero.
    pbRun->setValue(static_cast<int32_t>(std::min<int64_t>(1000, int64_t(done) * 1000 / total)));
    // After a cancel the text set by StopClick stays. Otherwise the file in progress is shown,
    // counted from 1: with 3 of 8 done it reads 4, and with 8 of 8 done it stays at 8.
    if (!Job->IsCancelled())
        SetState(Fmt(Job->Kind() == TColorJobKind::cjStack ? utxtui::rsstackingdds : utxtui::rsloadingandmeasuringdds,
                     {std::min(done + 1, total), total, file}));
}

void TFileStackDlg::Finish()
{
    const bool stopped = Job->IsCancelled();
    if (Job->Kind() == TColorJobKind::cjStack)
    {
        TQVFrame frame;
        std::vector<std::string> lines;
        // Takes the log once more, because the job may have added lines between the reading in
        // UpdateProgress and its end; after the reset they would be lost.
        Job->TakeLog(lines);
        for (const std::string& line : lines)
            Log(line);
        if (Job->TakeResult(frame))
        {
            SetState(stopped ? utxtui::rsinterruptedstackedfromframesaccepted.Text
                             : utxtui::rsstackedtheresultisinthe.Text);
            // The text must be fetched before the job is released. The release comes before the
            // callback, so that a call from there back into this window finds it idle.
            const std::string summary = Job->MonoText();
            Job.reset();
            if (OnStackDone)
                OnStackDone(frame, Mode, summary);
        }
        else
        {
            SetState(utxtui::rsnothingwasstackeddetailsarein.Text);
            Log(Mode == TFileStackMode::fmPlanet ? utxtui::rsplanetarystackfromfilesnoframe.Text
                : Mode == TFileStackMode::fmMono ? utxtui::rsmonostackfromfilesnoframecould.Text
                                                 : utxtui::rscolorfromfilesnoframecould.Text);
            Job.reset();
        }
    }
    else
    {
        TakeListed();
        const int32_t listed = Job->ListedCount();
        // Drops the rows an interrupted load did not reach: with FirstNew 10, 6 new files and 4
        // listed, 16 entries shrink to 14. The minimum keeps resize from adding blank entries.
        Files.resize(std::min<size_t>(Files.size(), static_cast<size_t>(FirstNew + listed)));
        sgFiles->setRowCount(static_cast<int32_t>(Files.size()));
        SetState(Fmt(stopped ? utxtui::rsloadinginterrupteddfilesloaded : utxtui::rsdfilesloaded, {listed}));
        Job.reset();
    }
    pbRun->setValue(0);
    UpdateSummary();
    // Has to follow the reset of Job in the branches above, since the buttons are enabled only
    // when no job is set.
    UpdateButtons();
}

} // namespace capture
