/*
 * Shows the results of the jobs in a list, with pictures and a text report, and saves or prints
 * what is shown. Init comes first; Refresh then reads the job list from the settings' data folder
 * and ShowSelection loads one result or compares two. The outcome is kept in state_, resultA_,
 * resultB_ and comparison_, which DrawGraphs draws from, while the report goes into the text box.
 * Saving and printing take their content back from that text box and the three pictures, so they
 * put out what the page shows. The self-test goes the same way without a user and ends in an exit
 * code.
 */
#include "suite/controller/ui/ResultsFrameUnit.h"

#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoZoom.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Graphics.h"
#include "platform/os/Files.h"
#include "suite/job/OrvoJob.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>
#include <set>

namespace suite
{

namespace
{

// The smallest width of the left panel. It wins over the room kept for the pictures, so a narrow
// frame is laid out wider than it is.
constexpr int32_t kLeftWidth = 330;
constexpr int32_t kImagesHeight = 250;
constexpr int32_t kImagesMinWidth = 3 * 78;
// Blanks put before the second and later pieces of a split line, so that a continuation on paper
// is told from a new line.
constexpr int32_t kContinuationBlanks = 6;
const char* const kSelectResult = "Select a result";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The object name is more than a label: Button finds a button by it, so renaming one cuts it off
// from its callers.
QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, const char* hint)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    return button;
}

// The stored RMS with the one decimal of the report; a text that is no number as it stands.
std::string RmsListText(const std::string& stored)
{
    // NaN as the fallback marks a text that does not parse, which no real RMS could do; such a
    // text, an empty one included, is listed unchanged.
    const double rms = IniStrToFloat(stored, std::nan(""));
    return std::isnan(rms) ? stored : FormatDecimals(rms, 1);
}

// The picture is not stretched to the control, which is why pnResImagesResize has the graphs drawn
// again when the controls change size.
platform::TImage* AddImage(QWidget* parent, const char* name)
{
    auto* image = new platform::TImage(parent, name);
    image->SetStretch(false);
    return image;
}

} // namespace

// Cuts a line into pieces of n characters for the printer. "abcdefgh" with n = 3 gives "abc",
// "def" and "gh", the last two behind six blanks.
std::vector<std::string> SplitSummaryLine(const std::string& line, int32_t n)
{
    // With n at 0 the loop below would not advance.
    n = std::max(n, 1);
    std::vector<std::string> pieces;
    // An empty line still gives one piece, so a blank line of the report takes up a line on paper.
    if (line.empty())
        return {std::string()};
    for (size_t at = 0; at < line.size(); at += size_t(n))
    {
        const std::string piece = line.substr(at, size_t(n));
        pieces.push_back(at == 0 ? piece : std::string(kContinuationBlanks, ' ') + piece);
    }
    return pieces;
}

// Reads "job;job;output;printer". Leading parts that are folders with a job.ini are jobs, the
// first part that is not is the output folder, and the one after it is the printer. For
// "a;b;out;P", with a job.ini in a and b only, that makes two jobs, the output folder out and the
// printer P. The number of jobs is checked by RunResultsTest, not here.
TResultsTestArgs SplitResultsTestArgs(const std::string& argument)
{
    std::vector<std::string> parts;
    // Empty parts are kept, because the meaning of a part depends on its position: "a;;P" has
    // three parts, and P remains the printer although the output folder is empty.
    for (size_t start = 0;;)
    {
        const size_t at = argument.find(';', start);
        parts.push_back(
            platform::Trim(argument.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    TResultsTestArgs args;
    size_t k = 0;
    for (; k < parts.size(); ++k)
    {
        // Full path with a trailing delimiter: the form in which job.ini is appended here and in
        // which RunResultsTest compares the folder with those of the list.
        const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(parts[k]));
        if (parts[k].empty() || !platform::DirectoryExists(folder) || !platform::FileExists(folder + "job.ini"))
            break;
        args.JobFolders.push_back(folder);
    }
    if (k < parts.size() && !parts[k].empty())
        args.OutFolder = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(parts[k]));
    // A job folder whose job.ini cannot be read as a file is still a job: the summary never goes
    // into it (the call then has no output folder).
    if (!args.OutFolder.empty() &&
        (platform::QueryFileInfo(args.OutFolder + "job.ini").exists ||
         (platform::DirectoryExists(args.OutFolder + "sets") && platform::DirectoryExists(args.OutFolder + "out"))))
        args.OutFolder.clear();
    // Taken even when the output folder was empty or has been cleared above; further parts are
    // ignored.
    if (k + 1 < parts.size())
        args.PrinterName = parts[k + 1];
    return args;
}

// Creates the controls without Qt layouts; LayoutFrame gives them their places. The frame shows no
// result until Init and Refresh have run.
TResultsFrame::TResultsFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("ResultsFrame");
    pnResLeft = new QWidget(this);
    pnResLeft->setObjectName("pnResLeft");
    lbResList = new QLabel("Results of the jobs (select one, or two to compare - Ctrl + click):", pnResLeft);
    lbResList->setObjectName("lbResList");
    lbResList->setWordWrap(true);
    lvResults = new QTreeWidget(pnResLeft);
    lvResults->setObjectName("lvResults");
    lvResults->setRootIsDecorated(false);
    lvResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvResults->setHeaderLabels({"Job", "Module", "RMS [nm]", "Evaluated"});
    // The columns take the widths of their contents and the panel widens to them (FitColumns).
    lvResults->header()->setStretchLastSection(false);
    btResRefresh = AddButton(pnResLeft, "btResRefresh", "Refresh", "Read the results of the jobs again");
    btResSave = AddButton(pnResLeft, "btResSave", "Save protocol...",
                          "Save the summary protocol (text) and the pictures (PNG)");
    btResPrint = AddButton(pnResLeft, "btResPrint", "Print...", "Print the summary protocol (pictures and text)");
    lbResState = new QLabel(pnResLeft);
    lbResState->setObjectName("lbResState");
    lbResState->setWordWrap(true);

    pnResImages = new QWidget(this);
    pnResImages->setObjectName("pnResImages");
    imgRes1 = AddImage(pnResImages, "imgRes1");
    imgRes2 = AddImage(pnResImages, "imgRes2");
    imgRes3 = AddImage(pnResImages, "imgRes3");

    mmResText = new QPlainTextEdit(this);
    mmResText->setObjectName("mmResText");
    mmResText->setReadOnly(true);
    // The report's columns stay aligned: a line longer than the box (a job's folder) is read by
    // scrolling sideways.
    mmResText->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmResText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmResText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono("Courier New");
    mono.setPixelSize(13);
    mmResText->setFont(mono);

    dlgResSave.Title = "Summary protocol";
    dlgResSave.Filter = "Text|*.txt";

    btResSave->setEnabled(false);
    btResPrint->setEnabled(false);
    connect(btResRefresh, &QPushButton::clicked, this, [this] { btResRefreshClick(); });
    connect(btResSave, &QPushButton::clicked, this, [this] { btResSaveClick(); });
    connect(btResPrint, &QPushButton::clicked, this, [this] { btResPrintClick(); });
    // One event per row whose selection changed, as the list view of the class library fires.
    connect(lvResults->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected)
            {
                // The selection holds one index per cell, so the set reduces the four cells of a
                // row to one entry. Going from row 0 to row 2 gives the rows 0 and 2 and thus two
                // calls; the second finds the selection key unchanged and returns.
                std::set<int> rows;
                for (const QModelIndex& i : selected.indexes())
                    rows.insert(i.row());
                for (const QModelIndex& i : deselected.indexes())
                    rows.insert(i.row());
                for (size_t k = 0; k < rows.size(); ++k)
                    lvResultsSelectItem();
            });

    // No layout of the parent sizes this frame, so it follows the parent through an event filter.
    // The parent's present size sends no event and is taken over here.
    if (parent)
    {
        parent->installEventFilter(this);
        resize(parent->size());
    }
    // The columns come first, because LeftWidth adds up their widths.
    FitColumns();
    LayoutFrame();
}

// Defined here, where QPrinter is a complete type, as the smart pointer printer_ needs it to
// delete the printer.
TResultsFrame::~TResultsFrame() = default;

// ---- layout ----------------------------------------------------------------------------------

bool TResultsFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: the base class's answer is returned, so the parent still handles
    // its own resize.
    if (event->type() == QEvent::Resize && watched == parent())
        resize(parentWidget()->size());
    return QWidget::eventFilter(watched, event);
}

void TResultsFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutFrame();
}

// Each column as wide as its caption and its cells: the designed widths together are wider than
// the panel, and the list would cut its last column at the panel's edge.
void TResultsFrame::FitColumns()
{
    // The cast is needed because QTreeView makes sizeHintForColumn protected while
    // QAbstractItemView has it public; the call is virtual and still reaches the tree's own
    // version.
    for (int32_t c = 0; c < lvResults->columnCount(); ++c)
        lvResults->setColumnWidth(c, std::max(lvResults->header()->sectionSizeHint(c),
                                              static_cast<const QAbstractItemView*>(lvResults)->sizeHintForColumn(c)));
}

// The left panel: wide enough for every column of the list side by side (with room for its
// vertical scroll bar), so that a result's job, module, RMS and time are all seen; at least as
// designed and never more than the frame leaves beside the pictures, which keep a width in which
// their captions and scale labels are whole.
int32_t TResultsFrame::LeftWidth() const
{
    int32_t columns = 0;
    for (int32_t c = 0; c < lvResults->columnCount(); ++c)
        columns += lvResults->columnWidth(c);
    const int32_t list = columns + 2 * lvResults->frameWidth() + lvResults->verticalScrollBar()->sizeHint().width();
    // With a list 418 wide the panel wants 430. A frame of 1000 grants it, a frame of 600 leaves
    // 600 - 234 = 366, and a frame of 500 would leave 266, so the floor of 330 applies.
    return std::max(kLeftWidth, std::min(list + 2 * 6, width() - kImagesMinWidth));
}

void TResultsFrame::LayoutFrame()
{
    const int32_t left = LeftWidth();
    // Below the minimum size the controls keep their room and run past the frame's edge instead of
    // shrinking: a frame of 500 x 280 with a left panel of 330 is laid out as 564 x 310.
    const int32_t w = std::max(width(), left + kImagesMinWidth);
    const int32_t h = std::max(height(), kImagesHeight + 60);
    pnResLeft->setGeometry(0, 0, left, h);
    const int32_t m = 6;
    const int32_t inner = left - 2 * m;
    // The label wraps, so its height follows from the panel's width, which must be settled before.
    lbResList->setGeometry(m, m, inner, lbResList->heightForWidth(inner));
    const int32_t buttonHeight = btResRefresh->sizeHint().height();
    const int32_t stateHeight = std::max(lbResState->heightForWidth(inner), buttonHeight);
    // The panel is worked out from the bottom up: state line, then buttons; the list gets what
    // remains below its caption, but at least 40 pixels.
    const int32_t buttonsTop = h - m - stateHeight - m - buttonHeight;
    const int32_t listTop = lbResList->geometry().bottom() + 1 + m;
    lvResults->setGeometry(m, listTop, inner, std::max(40, buttonsTop - m - listTop));
    // The last button takes the rounding remainder: an inner width of 320 gives 102, 102 and 104.
    const int32_t bw = (inner - 2 * m) / 3;
    btResRefresh->setGeometry(m, buttonsTop, bw, buttonHeight);
    btResSave->setGeometry(m + bw + m, buttonsTop, bw, buttonHeight);
    btResPrint->setGeometry(m + 2 * (bw + m), buttonsTop, inner - 2 * (bw + m), buttonHeight);
    lbResState->setGeometry(m, buttonsTop + buttonHeight + m, inner, stateHeight);
    pnResImages->setGeometry(left, 0, w - left, kImagesHeight);
    // Qt holds resize events back while a widget is hidden: the pictures take their places now.
    pnResImagesResize();
    mmResText->setGeometry(left, kImagesHeight, w - left, h - kImagesHeight);
}

void TResultsFrame::pnResImagesResize()
{
    const int32_t w = pnResImages->width();
    const int32_t h = pnResImages->height();
    const int32_t third = w / 3;
    // Sizes from before the move, to tell whether a redraw is needed. The second picture has the
    // same size as the first, so the first and the third are enough; the third also takes the
    // remainder of the division (500 gives 166, 166 and 168).
    const QSize before = imgRes1->size();
    const QSize lastBefore = imgRes3->size();
    imgRes1->setGeometry(0, 0, third, h);
    imgRes2->setGeometry(third, 0, third, h);
    imgRes3->setGeometry(2 * third, 0, w - 2 * third, h);
    // The panel's height does not follow the frame's: a resize that moves nothing draws nothing.
    if (initialised_ && state_ > 0 && (imgRes1->size() != before || imgRes3->size() != lastBefore))
        DrawGraphs();
}

// ---- what the main window calls --------------------------------------------------------------

void TResultsFrame::Init(TOrvoSettings* settings, TOrvoLogEvent log)
{
    // Kept as a plain pointer and read at each Refresh, so the settings must outlive the frame's
    // use of them.
    settings_ = settings;
    log_ = std::move(log);
    folders_.clear();
    // Opens the way for Refresh, which does nothing before this, and for redrawing on a resize.
    initialised_ = true;
    framework::DrawNoData(imgRes1, kSelectResult);
    imgRes2->Picture().Clear();
    imgRes3->Picture().Clear();
}

void TResultsFrame::Done()
{
    // Rows without a folder are skipped by ShowSelection, so from here until another Refresh the
    // selection counts as empty.
    folders_.clear();
}

void TResultsFrame::RefreshResults()
{
    // A handler takes the place of the frame's own reading of the jobs; it is not called in
    // addition.
    if (OnRefresh)
        OnRefresh();
    else
        Refresh();
}

int32_t TResultsFrame::SelfTest(const std::string& argument)
{
    return OnSelfTest ? OnSelfTest(argument) : RunResultsTest(argument);
}

QAbstractButton* TResultsFrame::Button(const std::string& name) const
{
    // Searches the nested panels too and gives null for an unknown name, or for a control that is
    // no button.
    return findChild<QAbstractButton*>(Q(name));
}

void TResultsFrame::Notify(const std::string& text)
{
    // Without a log the message is dropped, so messages before Init do no harm.
    if (log_)
        log_("Results: " + text);
}

// ---- list and selection ----------------------------------------------------------------------

void TResultsFrame::Refresh()
{
    if (!initialised_ || !settings_)
        return;
    // The selection is remembered by folder, not by row, since the jobs may come back in another
    // order or number. One folder is kept, so a comparison of two comes back as a single selected
    // row.
    std::string remembered;
    if (QTreeWidgetItem* current = lvResults->selectedItems().isEmpty() ? nullptr : lvResults->selectedItems().front())
    {
        const int row = lvResults->indexOfTopLevelItem(current);
        if (row >= 0 && size_t(row) < folders_.size())
            remembered = folders_[size_t(row)];
    }
    // The list is rebuilt without selection events; ShowSelection below looks at the outcome once.
    filling_ = true;
    lvResults->clear();
    folders_.clear();
    std::vector<TOrvoJobSummary> list;
    ListResultJobs(settings_->DataDir, list);
    for (const TOrvoJobSummary& job : list)
    {
        auto* item =
            new QTreeWidgetItem(lvResults, {Q(job.Name), Q(job.ResultValue("Module")),
                                            Q(RmsListText(job.ResultValue("RmsNm"))), Q(job.ResultValue("Time"))});
        // folders_ runs parallel to the rows: entry i belongs to row i. Sorting the list widget or
        // inserting a row without its folder would make a row load another job's result.
        folders_.push_back(job.Folder);
        if (!remembered.empty() && platform::SameText(job.Folder, remembered))
            item->setSelected(true);
    }
    // When the remembered job is gone or nothing was selected, the first row is taken, so a list
    // with jobs has a selection.
    if (lvResults->selectedItems().isEmpty() && lvResults->topLevelItemCount() > 0)
        lvResults->topLevelItem(0)->setSelected(true);
    filling_ = false;
    // The self-test switches this off, to set its own selection before anything is loaded.
    if (showAfterRefresh_)
        ShowSelection();
    lbResState->setText(Q(std::to_string(lvResults->topLevelItemCount()) + " result(s) in " + settings_->DataDir));
    FitColumns();
    LayoutFrame(); // the state line takes the lines its new text needs, the panel its columns' width
    const bool any = lvResults->topLevelItemCount() > 0;
    btResSave->setEnabled(any);
    btResPrint->setEnabled(any);
}

void TResultsFrame::lvResultsSelectItem()
{
    // While rows are being filled or selected by code, the events are ignored; that code calls
    // ShowSelection itself when it is done.
    if (!filling_)
        ShowSelection();
}

void TResultsFrame::ShowSelection()
{
    // Takes the first two selected rows from the top, not in the order of the clicks: row 5 and
    // then row 2 makes row 2 result A and row 5 result B. Further selected rows are left out.
    std::vector<std::string> selected;
    for (int row = 0; row < lvResults->topLevelItemCount() && selected.size() < 2; ++row)
        if (lvResults->topLevelItem(row)->isSelected() && size_t(row) < folders_.size())
            selected.push_back(folders_[size_t(row)]);
    // The joined folders identify the selection; the same selection again ends here, without
    // reading files or drawing.
    const std::string key = platform::JoinLines(selected, "\n");
    if (key == selectionKey_)
        return;
    selectionKey_ = key;
    // 0 means nothing loaded, 1 one result in resultA_, 2 a comparison of resultA_ and resultB_.
    // It rises only after a load succeeded, so resultB_ counts only at 2.
    state_ = 0;
    comparison_ = TOrvoComparison{};
    std::string error;
    if (!selected.empty())
    {
        if (LoadJobResult(selected[0], resultA_, error))
            state_ = 1;
        else
            Notify(error);
    }
    // When the second result fails to load, state_ stays at 1 and the first is shown alone; when
    // the first failed, the second is not tried.
    if (state_ == 1 && selected.size() == 2)
    {
        if (LoadJobResult(selected[1], resultB_, error))
        {
            state_ = 2;
            comparison_ = CompareResults(resultA_, resultB_);
        }
        else
            Notify(error);
    }
    std::vector<std::string> lines;
    if (state_ == 1)
        BuildResultText(resultA_, nullptr, comparison_, lines);
    else if (state_ == 2)
        BuildResultText(resultA_, &resultB_, comparison_, lines);
    QString text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + Q(lines[i]);
    // ExportPng and PrintSummary read the report back from this box, so it must hold the whole
    // text and nothing else.
    mmResText->setPlainText(text);
    DrawGraphs();
    btResSave->setEnabled(state_ > 0);
    btResPrint->setEnabled(state_ > 0);
}

// ---- pictures --------------------------------------------------------------------------------

void TResultsFrame::DrawGraphs()
{
    ++drawCount_;
    if (state_ == 0)
    {
        framework::DrawNoData(imgRes1, kSelectResult);
        imgRes2->Picture().Clear();
        imgRes3->Picture().Clear();
        return;
    }
    const auto drawMap = [](platform::TImage* target, const TOrvoResult& r, const std::string& prefix)
    {
        framework::DrawMapWithScale(target, r.Wft.Map, r.Wft.Mask, prefix + r.Module + " [nm]",
                                    framework::TMapPalette::mpJet, "nm", false);
    };
    drawMap(imgRes1, resultA_, "A: ");
    if (state_ == 1)
    {
        const foucault::TOpticsResult& o = resultA_.Optics;
        // A result without valid optics still shows its map; the other two pictures say what is
        // absent.
        if (!o.Valid)
        {
            framework::DrawNoData(imgRes2, "no PSF");
            framework::DrawNoData(imgRes3, "no MTF");
            return;
        }
        framework::DrawPsfImage(imgRes2, o.PsfMap, "PSF (Strehl " + FormatDecimals(o.PeakStrehl, 3) + ")");
        framework::TGraphOptions options;
        framework::InitGraphOptions(options, "MTF", "frequency / cut-off", "");
        // A fixed scale from 0 to 1 keeps the curves of different results comparable by their
        // height.
        options.FixedY = true;
        options.YMin = 0;
        options.YMax = 1;
        framework::TGraphSeriesArray series(2);
        framework::MakeGraphSeries(series[0], o.MtfFrequency, o.PerfectMtf, platform::clGray,
                                   framework::TSeriesStyle::ssLine, "perfect");
        framework::MakeGraphSeries(series[1], o.MtfFrequency, o.Mtf, platform::clBlue, framework::TSeriesStyle::ssLine,
                                   "measured");
        framework::DrawXYChart(imgRes3, series, options);
        return;
    }
    drawMap(imgRes2, resultB_, "B: ");
    // If the two results cannot be compared, both maps stay visible and the third picture carries
    // the reason.
    if (comparison_.Valid)
        framework::DrawMapWithScale(imgRes3, comparison_.DiffMap, comparison_.Mask,
                                    "A - B, RMS " + FormatDecimals(comparison_.RmsNm, 1) + " nm",
                                    framework::TMapPalette::mpDiverging, "nm", true);
    else
        framework::DrawNoData(imgRes3, comparison_.Message);
}

// ---- export and printing ---------------------------------------------------------------------

bool TResultsFrame::ExportPng(const std::string& textFile, std::string& error)
{
    // Writes the text and then the pictures beside it. Exceptions end here and become false with
    // their text in error.
    error.clear();
    try
    {
        const std::string dir = platform::ExtractFileDir(textFile);
        if (!dir.empty() && !platform::ForceDirectories(dir))
            throw platform::EInOutError("cannot create folder " + dir);
        std::string text = mmResText->toPlainText().toStdString();
        // The box gives its text without a final line break; an empty report stays an empty file.
        if (!text.empty())
            text += "\n";
        if (!platform::ReplaceFileContents(textFile, text, &error))
            throw platform::EInOutError(error.empty() ? "cannot write " + textFile : error);
        const std::string base = platform::ChangeFileExt(textFile, "");
        const auto images = Images();
        // The number is the picture's place, not a running count: for summary.txt with an empty
        // second picture the files are summary_1.png and summary_3.png.
        for (size_t k = 0; k < images.size(); ++k)
            if (!images[k]->Picture().Empty())
                framework::SavePictureFile(images[k]->Picture(), base + "_" + std::to_string(k + 1) + ".png");
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    return true;
}

// The callback given to SaveProtocolFile returns nothing, so a failed export is reported by an
// exception instead of a bool.
void TResultsFrame::WritePicture(const std::string& fileName)
{
    std::string error;
    if (!ExportPng(fileName, error))
        throw platform::EInOutError(error);
}

void TResultsFrame::btResRefreshClick()
{
    // Reads the list directly, so a set OnRefresh is not used for the frame's own button.
    Refresh();
}

void TResultsFrame::btResSaveClick()
{
    // Refresh enables the button by the number of rows alone; whether a result is loaded is
    // decided here.
    if (state_ < 1)
        return;
    // For a comparison, the dialog starts in the folder of result A.
    dlgResSave.InitialDir = platform::ExcludeTrailingPathDelimiter(resultA_.Folder);
    dlgResSave.FileName = "summary.txt";
    if (!dlgResSave.Execute(this))
        return;
    std::string file = dlgResSave.FileName;
    // A name typed without an extension gets one: "report" becomes "report.txt".
    if (platform::ExtractFileExt(file).empty())
        file += ".txt";
    std::string summary, error;
    bool saved = false;
    try
    {
        saved = framework::SaveProtocolFile(
            file, "OrvoAnalyser summary protocol", [this](const std::string& textFile) { WritePicture(textFile); },
            summary, error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    if (saved)
        Notify("protocol saved: " + summary);
    else
        platform::ShowMessageBox(platform::TMessageKind::mtError, "Save protocol", error, this);
}

void TResultsFrame::btResPrintClick()
{
    if (state_ < 1)
        return;
    if (QPrinterInfo::availablePrinterNames().isEmpty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Print", "No printer is installed.", this);
        return;
    }
    // Made on first use and then kept, so what the user chose in the dialog is still set at the
    // next print.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer_.get(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::string error;
    if (PrintSummary("", error))
        Notify("protocol printed on " + printer_->printerName().toStdString());
    else
        platform::ShowMessageBox(platform::TMessageKind::mtError, "Print", error, this);
}

bool TResultsFrame::PrintSummary(const std::string& fileName, std::string& error)
{
    error.clear();
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // A file gets a PDF printer of its own, so the current printer keeps what its dialog chose.
    std::unique_ptr<QPrinter> filePrinter;
    if (!fileName.empty())
    {
        filePrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        filePrinter->setOutputFormat(QPrinter::PdfFormat);
        filePrinter->setOutputFileName(Q(fileName));
    }
    QPrinter& printer = filePrinter ? *filePrinter : *printer_;
    printer.setDocName("OrvoAnalyser - summary protocol");
    // Coordinates now start at the edge of the paper, and the margin m below is the only one: a
    // page 5000 wide has m = 250 and three picture columns of 1500.
    printer.setFullPage(true);
    // Cleared first, so a failed print does not leave the page count of an earlier one.
    lastPrint_ = {};
    QPainter painter;
    try
    {
        if (!fileName.empty())
        {
            const std::string dir = platform::ExtractFileDir(fileName);
            if (!dir.empty() && !platform::ForceDirectories(dir))
                throw platform::EInOutError("cannot create folder " + dir);
        }
        if (!painter.begin(&printer))
            throw platform::EInOutError(fileName.empty() ? "the printer cannot be opened" : "cannot write " + fileName);
        const int32_t pw = printer.width();
        const int32_t ph = printer.height();
        const int32_t m = pw / 20;
        int32_t y = m;
        int32_t pages = 1;
        // The first line of the report is printed as the title, so the loop over the text starts
        // at index 1.
        const QStringList memo = mmResText->toPlainText().split('\n');

        QFont title("Arial", 14, QFont::Bold);
        painter.setFont(title);
        // Measured for the printer, whose resolution differs from the screen's; screen metrics
        // would give wrong line heights.
        const QFontMetrics titleMetrics(title, &printer);
        painter.setPen(Qt::black);
        // drawText takes the baseline, so the ascent is added to the top of the line.
        if (!memo.isEmpty())
            painter.drawText(m, y + titleMetrics.ascent(), memo.front());
        y += 2 * titleMetrics.height();

        const int32_t column = (pw - 2 * m) / 3;
        int32_t tallest = 0;
        const auto images = Images();
        for (int32_t k = 0; k < 3; ++k)
        {
            const platform::TPicture& picture = images[size_t(k)]->Picture();
            if (picture.Empty())
                continue;
            const int32_t w = picture.Width();
            const int32_t h = picture.Height();
            const double s = double(column) / std::max(1, w);
            // The picture is laid on opaque white first, so its transparent parts print as paper.
            QImage bitmap(w, h, QImage::Format_RGB888);
            bitmap.fill(Qt::white);
            {
                // The inner block ends this painter before the bitmap is drawn on the page.
                QPainter onBitmap(&bitmap);
                onBitmap.drawImage(0, 0, picture.Graphic());
            }
            const int32_t scaled = int32_t(platform::Round(h * s));
            // A fortieth of the column stays free on both sides. On the page 5000 wide the first
            // picture runs from 287 to 1713 and the second starts at 1787.
            const int32_t left = k * column + m + column / 40;
            const int32_t right = k * column + m + column - column / 40;
            painter.drawImage(QRect(left, y, right - left, scaled), bitmap);
            tallest = std::max(tallest, scaled);
        }
        if (tallest > 0)
            y += tallest + m / 3;

        QFont mono("Courier New", 8);
        const QFontMetrics monoMetrics(mono, &printer);
        painter.setFont(mono);
        const int32_t lh = monoMetrics.height();
        // The font has a fixed width, so one letter gives the line's capacity: 4500 units at 50
        // per letter hold 90. The inner limit prevents a division by zero, the outer one keeps
        // lines from becoming uselessly short.
        const int32_t n = std::max(20, (pw - 2 * m) / std::max(1, monoMetrics.horizontalAdvance('X')));
        lastPrint_.CharsPerLine = n;
        for (qsizetype i = 1; i < memo.size(); ++i)
            for (const std::string& piece : SplitSummaryLine(memo[i].toStdString(), n))
            {
                // Tested before each printed piece, so a long line may continue on the next page
                // and no page is started without text to go on it.
                if (ph - m < y + lh)
                {
                    if (!printer.newPage())
                        throw platform::EInOutError("the printer refused a new page");
                    ++pages;
                    y = m;
                    painter.setFont(mono);
                }
                painter.drawText(m, y + monoMetrics.ascent(), Q(piece));
                y += lh;
            }
        // The end can fail too, so the page count is stored only after it succeeded.
        if (!painter.end())
            throw platform::EInOutError("the print job did not finish");
        lastPrint_.Pages = pages;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        if (painter.isActive())
        {
            // Abort comes before end, since ending the painter first would complete the unfinished
            // job.
            printer.abort();
            painter.end();
        }
        return false;
    }
    return true;
}

// ---- self-test -------------------------------------------------------------------------------

int32_t TResultsFrame::RunResultsTest(const std::string& argument)
{
    // Returns 0 for success, 1 when the folder, the results or the export fail, 2 for unusable
    // arguments and 3 for a printing failure.
    const TResultsTestArgs args = SplitResultsTestArgs(argument);
    if (args.JobFolders.empty() || args.JobFolders.size() > 2 || args.OutFolder.empty())
        return 2;
    if (!platform::ForceDirectories(args.OutFolder))
        return 1;
    // The rows asked for are the only ones read whole: the list's default row is never shown.
    showAfterRefresh_ = false;
    Refresh();
    showAfterRefresh_ = true;
    // A key that no selection yields, so ShowSelection loads even when the same rows, or none,
    // were shown before.
    selectionKey_ = "#";
    // Holds back the event of each row, so that two jobs are loaded once, as a pair.
    filling_ = true;
    lvResults->clearSelection();
    for (int row = 0; row < lvResults->topLevelItemCount() && size_t(row) < folders_.size(); ++row)
        for (const std::string& folder : args.JobFolders)
            if (platform::SameText(folders_[size_t(row)], folder))
                lvResults->topLevelItem(row)->setSelected(true);
    filling_ = false;
    ShowSelection();
    QCoreApplication::processEvents();
    std::string error;
    // The state must equal the number of jobs asked for: a job that is not in the list, fails to
    // load or is named twice leaves it lower, and the test fails.
    if (state_ != int32_t(args.JobFolders.size()) || !ExportPng(args.OutFolder + "summary.txt", error))
    {
        if (!error.empty())
            Notify(error);
        return 1;
    }
    if (!args.PrinterName.empty())
    {
        // The self-test's PDF printer is the summary's own file output, whatever queues exist.
        if (args.PrinterName != framework::SelfTestPdfPrinterName)
        {
            // An unknown printer is refused before printer_ is touched.
            if (!QPrinterInfo::availablePrinterNames().contains(Q(args.PrinterName)))
                return 3;
            if (!printer_)
                printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer_->setPrinterName(Q(args.PrinterName));
        }
        if (!PrintSummary(args.OutFolder + "summary.pdf", error))
        {
            Notify(error);
            return 3;
        }
    }
    return 0;
}

} // namespace suite
