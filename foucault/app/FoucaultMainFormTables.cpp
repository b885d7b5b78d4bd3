// The OrvoFoucault main window: the tables of zones, readings and Foucaultgrams, their column
// widths, the enabled states of buttons and menu items, the layout of the pages and panels on
// resize, and the deferred redraw of pictures after a burst of resizes.
#include "foucault/app/FoucaultMainFormUnit.h"
#include "foucault/engine/FoucaultReport.h"
#include "foucault/shared/FoucaultNumbers.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "interferogram/model/IFTexts.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/FormParts.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

namespace foucault
{

namespace
{

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The grid's repaint waits for the end of the filling.
class TGridUpdate
{
public:
    // blockSignals returns the state before, which the destructor puts back; signals already
    // blocked by a caller therefore stay blocked. Without the blocking, every cell set would look
    // like an edit by the user.
    explicit TGridUpdate(QTableWidget* grid) : grid_(grid), blocked_(grid->blockSignals(true))
    {
        grid_->setUpdatesEnabled(false);
    }
    ~TGridUpdate()
    {
        grid_->blockSignals(blocked_);
        // Painting is switched on without regard to its earlier state. An inner guard on the same
        // grid would thus end the outer one's pause early, so one guard per grid is the rule.
        grid_->setUpdatesEnabled(true);
    }
    TGridUpdate(const TGridUpdate&) = delete;
    TGridUpdate& operator=(const TGridUpdate&) = delete;

private:
    QTableWidget* grid_;
    bool blocked_;
};

std::string F(double value, int32_t decimals)
{
    return framework::FloatToFixedStr(value, decimals);
}

// The ideal reading of a zone centred at h, "" when it is not defined.
std::string IdealCell(const TFoucaultMirror& mirror, double h)
{
    // The ideal reading takes four decimals, like the readings beside it. A mirror whose RocMm is
    // 0 gets blank cells, as does a zone centre at or beyond RocMm.
    return mirror.RocMm > 0 && h < mirror.RocMm ? F(TargetReading(mirror, h), 4) : std::string();
}

// The captions are ordinary cells in row 0, so the row count passed in must include that row and
// the data starts at row 1. The grid owns the items set into it and deletes the ones they replace.
void SetHeaders(QTableWidget* grid, const std::vector<std::string>& headers, int32_t rows)
{
    grid->setColumnCount(int32_t(headers.size()));
    grid->setRowCount(rows);
    for (size_t c = 0; c < headers.size(); ++c)
    {
        auto* item = new QTableWidgetItem(Q(headers[c]));
        // Enabled alone means that a caption can be neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(QColor(232, 232, 232));
        grid->setItem(0, int32_t(c), item);
    }
}

} // namespace

// ---- cells ------------------------------------------------------------------------------------

bool TFoucaultMainForm::GridSelectEditor(QTableWidget* grid, int32_t column, int32_t row) const
{
    // Only entered values can be edited: the two radii of a zone, the readings of the runs from
    // column 3 on, and the knife column. Centres and ideal readings are computed. The blank row of
    // an empty image list stays locked, as there is no item to write to.
    if (row < 1)
        return false;
    if (grid == gridZones)
        return column == 1 || column == 2;
    if (grid == gridReadings)
        return column >= 3;
    if (grid == gridImages)
        return column == 2 && !Measurement.Images.empty();
    return false;
}

void TFoucaultMainForm::SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text)
{
    // Every call replaces the item, and its edit flag is decided anew by GridSelectEditor. Setting
    // an item raises the grid's change signal, so callers block the signals around it.
    auto* item = new QTableWidgetItem(Q(text));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (GridSelectEditor(grid, column, row))
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    grid->setItem(row, column, item);
}

std::string TFoucaultMainForm::CellText(QTableWidget* grid, int32_t row, int32_t column) const
{
    // A cell that was never filled has no item; it reads as empty text, which the number parsing
    // then rejects.
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// ---- tables -----------------------------------------------------------------------------------

void TFoucaultMainForm::ShowZones()
{
    const TFoucaultMirror& mirror = Measurement.Mirror;
    {
        TGridUpdate update(gridZones);
        platform::formparts::TFlagScope guard(Updating);
        gridZones->clearContents();
        SetHeaders(gridZones, {"Zone", "r1 [mm]", "r2 [mm]", "h [mm]", "ideal [mm]"},
                   int32_t(Measurement.Zones.size()) + 1);
        for (size_t k = 0; k < Measurement.Zones.size(); ++k)
        {
            const TCouderZone& z = Measurement.Zones[k];
            const double h = ZoneCentre(mirror, z);
            const int32_t row = int32_t(k) + 1;
            SetCell(gridZones, row, 0, std::to_string(k + 1));
            SetCell(gridZones, row, 1, F(z.InnerMm, 2));
            SetCell(gridZones, row, 2, F(z.OuterMm, 2));
            SetCell(gridZones, row, 3, F(h, 2));
            SetCell(gridZones, row, 4, IdealCell(mirror, h));
        }
    }
    // Has to follow the filling, because the wanted widths are measured from the cells and
    // captions. It also comes after the block, when painting is on again.
    FitGridColumns(gridZones);
    DrawCouderMaskView();
}

void TFoucaultMainForm::ShowReadings()
{
    // Comes first, because the loop below reads Values[k] of every run for every zone. A run with
    // fewer values than there are zones would be read past its end.
    FitRunsToZones(Measurement);
    const TFoucaultMirror& mirror = Measurement.Mirror;
    const int32_t runs = int32_t(Measurement.Runs.size());
    {
        TGridUpdate update(gridReadings);
        platform::formparts::TFlagScope guard(Updating);
        gridReadings->clearContents();
        std::vector<std::string> headers = {"Zone", "h [mm]", "ideal [mm]"};
        // The caption carries the state of the run: a disabled run named "A" with axis class 1 is
        // shown as "A [90] (off)".
        for (const TReadingRun& run : Measurement.Runs)
            headers.push_back(run.Name + (RunAxisClass(run) == 1 ? " [90]" : "") + (run.Enabled ? "" : " (off)"));
        SetHeaders(gridReadings, headers, int32_t(Measurement.Zones.size()) + 1);
        for (size_t k = 0; k < Measurement.Zones.size(); ++k)
        {
            const double h = ZoneCentre(mirror, Measurement.Zones[k]);
            const int32_t row = int32_t(k) + 1;
            SetCell(gridReadings, row, 0, std::to_string(k + 1));
            SetCell(gridReadings, row, 1, F(h, 2));
            SetCell(gridReadings, row, 2, IdealCell(mirror, h));
            // Three fixed columns come first, so run j stands in column j + 3. A reading that is
            // not there is shown as an empty cell.
            for (int32_t j = 0; j < runs; ++j)
                SetCell(gridReadings, row, j + 3, FormatFloatOrEmpty(Measurement.Runs[size_t(j)].Values[k], 4));
        }
    }
    FitGridColumns(gridReadings);
    // Removing runs can leave the selection behind the end: 3 with two runs left becomes 1.
    // Without runs it becomes -1, which disables the run's controls and empties the name.
    SelectedRun = std::min(SelectedRun, runs - 1);
    {
        // The controls are filled from the selected run. The flag marks this as the program's
        // doing, so that it is not taken for an edit of the run.
        platform::formparts::TFlagScope guard(Updating);
        for (QWidget* w : std::initializer_list<QWidget*>{cbRunEnabled, edRunName, cbRunAxis})
            w->setEnabled(SelectedRun >= 0);
        if (SelectedRun < 0)
            edRunName->clear();
        else
        {
            const TReadingRun& run = Measurement.Runs[size_t(SelectedRun)];
            cbRunEnabled->setChecked(run.Enabled);
            edRunName->setText(Q(run.Name));
            cbRunAxis->setCurrentIndex(RunAxisClass(run) == 1 ? 1 : 0);
        }
    }
    DrawReadingGraphs();
}

void TFoucaultMainForm::ShowImages()
{
    const int32_t count = int32_t(Measurement.Images.size());
    {
        TGridUpdate update(gridImages);
        platform::formparts::TFlagScope guard(Updating);
        gridImages->clearContents();
        // One row for the captions and at least one below it: an empty list still shows a blank
        // row, filled in the next step, and three images give four rows.
        SetHeaders(gridImages, {"#", "File", "Knife [mm]", "Use"}, std::max(count, 1) + 1);
        if (count == 0)
            for (int32_t c = 0; c < 4; ++c)
                SetCell(gridImages, 1, c, "");
        for (int32_t i = 0; i < count; ++i)
        {
            const TFoucaultImageItem& item = Measurement.Images[size_t(i)];
            SetCell(gridImages, i + 1, 0, std::to_string(i + 1));
            SetCell(gridImages, i + 1, 1, platform::ExtractFileName(item.FileName));
            SetCell(gridImages, i + 1, 2, platform::FormatGeneral(item.KnifeMm, 10));
            SetCell(gridImages, i + 1, 3, item.Enabled ? "yes" : "no");
        }
    }
    FitGridColumns(gridImages);
    // Brings the selection into the list after images were added or removed. With two images, 4
    // becomes 1 and -1 becomes 0; an empty list gives -1.
    SelectedImage = std::min(SelectedImage, count - 1);
    if (SelectedImage < 0 && count > 0)
        SelectedImage = 0;
    {
        platform::formparts::TFlagScope guard(Updating);
        cbImageEnabled->setEnabled(SelectedImage >= 0);
        if (SelectedImage >= 0)
            cbImageEnabled->setChecked(Measurement.Images[size_t(SelectedImage)].Enabled);
    }
    DrawFoucaultgramView();
    ShowImageEvaluation();
}

// The widths a grid's columns want: as designed, at least their captions and their cells (file
// names, zone notes, readings as typed). The stretched column's index goes to `stretch` (-1:
// none).
std::vector<int32_t> TFoucaultMainForm::WantedColumnWidths(QTableWidget* grid, int32_t& stretch)
{
    // Pointers to members let one static table serve the window's grids. Each row gives the design
    // widths and the index of the stretched column, with -1 for none. A new grid needs a row here,
    // or FitGridColumns leaves it alone.
    static const std::pair<QTableWidget * TFoucaultMainForm::*, TGridColumnsDesign> designs[] = {
        {&TFoucaultMainForm::gridZones, {{40, 70, 70, 70, 70}, -1}},
        {&TFoucaultMainForm::gridReadings, {{46, 66, 78, 86}, -1}},
        {&TFoucaultMainForm::gridImages, {{30, 200, 80, 44}, 1}},
        {&TFoucaultMainForm::gridImageZones, {{34, 62, 74, 130}, 3}},
        {&TFoucaultMainForm::gridResult, {{34, 52, 52, 62, 52, 52, 54, 56, 54, 32}, -1}}};
    // Each column gets the largest of its design width, its caption's width and its widest cell.
    // In the readings grid, column 6 lies beyond the four design widths and takes the last one,
    // 86. The cast is needed because QTableWidget does not offer sizeHintForColumn publicly, while
    // its base class does.
    std::vector<int32_t> scaled;
    stretch = -1;
    for (const auto& [member, design] : designs)
    {
        if (this->*member != grid || grid->columnCount() < 1)
            continue;
        // Columns beyond the design take its last width (the runs of readings).
        for (int32_t c = 0; c < grid->columnCount(); ++c)
            scaled.push_back(
                std::max({framework::FitScale96(this, design.Widths[size_t(std::min<int32_t>(c, int32_t(design.Widths.size()) - 1))]),
                          platform::formparts::ColumnCaptionWidth(grid, c),
                          static_cast<const QAbstractItemView*>(grid)->sizeHintForColumn(c)}));
        stretch = design.StretchColumn;
    }
    return scaled;
}

void TFoucaultMainForm::FitGridColumns(QWidget* control)
{
    auto* grid = qobject_cast<QTableWidget*>(control);
    // An object that is no table, or a grid without a design or without columns, gives an empty
    // list and keeps its widths.
    int32_t stretch = -1;
    const std::vector<int32_t> scaled = grid ? WantedColumnWidths(grid, stretch) : std::vector<int32_t>{};
    if (scaled.empty())
        return;
    // The viewport's width is used, not the grid's, so the frame and a visible scroll bar are
    // already taken off.
    const std::vector<int32_t> widths =
        FitColumnWidths(scaled, grid->columnCount(), 1, stretch, grid->viewport()->width());
    for (size_t c = 0; c < widths.size(); ++c)
        grid->setColumnWidth(int32_t(c), widths[c]);
}

void TFoucaultMainForm::GridResize(QWidget* sender)
{
    if (qobject_cast<QTableWidget*>(sender))
        FitGridColumns(sender);
}

// ---- control states ---------------------------------------------------------------------------

void TFoucaultMainForm::UpdateControls()
{
    // The rules for what is allowed are decided in one place from the measurement and the two
    // selections; this method only hands them to the widgets. It has to run after every change of
    // the lists, the selection or the result.
    const TFoucaultControlStates s = FoucaultControlStates(Measurement, Result.Ok, SelectedRun, SelectedImage);
    btShowProtocol->setEnabled(s.ShowProtocol);
    btSaveProtocol->setEnabled(s.ShowProtocol);
    btExportWft->setEnabled(s.ShowProtocol);
    btAnalyze->setEnabled(s.Analyze);
    btEvaluateImages->setEnabled(s.EvaluateImages);
    btEvaluateSingle->setEnabled(s.EvaluateSingle);
    btKeepImageRun->setEnabled(s.KeepImageRun);
    btRemoveImage->setEnabled(s.RemoveImage);
    btClearImages->setEnabled(s.ClearImages);
    // The pupil search shares the state of the button that clears the images. btAutoPupilClick
    // itself also does nothing with an empty list.
    btAutoPupil->setEnabled(s.ClearImages);
    btRemoveRun->setEnabled(s.RemoveRun);
    btRemoveZone->setEnabled(s.RemoveZone);
    btAddZone->setEnabled(s.AddZone);
    btAddRun->setEnabled(s.AddRun);
    // The menu items copy the state of their buttons, so this has to come after the buttons are
    // set. A new pair in the table is enough to keep another item in step.
    const std::pair<QAction*, QPushButton*> follow[] = {
        {mnShowProtocol, btShowProtocol}, {mnSaveProtocol, btSaveProtocol},     {mnExportWft, btExportWft},
        {mnAnalyze, btAnalyze},           {mnEvaluateImages, btEvaluateImages}, {mnEvaluateSingle, btEvaluateSingle},
        {mnAutoPupil, btAutoPupil}};
    for (const auto& [item, button] : follow)
        item->setEnabled(button->isEnabled());
}

// ---- layout -----------------------------------------------------------------------------------

bool TFoucaultMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Resize events also arrive while the window is being built and while it is taken down. The
    // two flags keep the layout methods from touching controls that are not there yet or no
    // longer.
    if (event->type() == QEvent::Resize && layoutReady_ && !destroyed_)
    {
        if (watched == tsMirror)
            tsMirrorResize();
        else if (watched == tsReadings)
            tsReadingsResize();
        else if (watched == tsImages)
            tsImagesResize();
        else if (watched == pnResultBody)
            pnResultBodyResize();
        else if (watched == pnWfBody)
            pnWfBodyResize();
        else if (auto* viewport = qobject_cast<QWidget*>(watched);
                 viewport && qobject_cast<QTableWidget*>(viewport->parentWidget()))
            GridResize(viewport->parentWidget());
        else if (auto* image = dynamic_cast<TImage*>(watched))
            ImageResize(image);
    }
    // The event is always passed on: the filter only adds the layout and never swallows a resize.
    return QMainWindow::eventFilter(watched, event);
}

// The width at which a grid shows its wanted columns side by side: columns, frame and, when the
// rows are higher than the viewport, the vertical scroll bar. The viewport's height is the one
// from before the new layout, since the callers ask before they place the grid.
int32_t TFoucaultMainForm::ColumnsWidth(QTableWidget* grid)
{
    int32_t rowsHeight = grid->horizontalHeader()->isHidden() ? 0 : grid->horizontalHeader()->height();
    for (int32_t r = 0; r < grid->rowCount(); ++r)
        rowsHeight += grid->rowHeight(r);
    const bool scrolls = rowsHeight > grid->viewport()->height();
    int32_t stretch = -1,
            width = 2 * grid->frameWidth() + 2 + (scrolls ? grid->verticalScrollBar()->sizeHint().width() : 0);
    for (int32_t columnWidth : WantedColumnWidths(grid, stretch))
        width += columnWidth;
    return width;
}

void TFoucaultMainForm::tsMirrorResize()
{
    const int32_t W = tsMirror->width(), H = tsMirror->height();
    const int32_t left = S(876), top = S(4);
    // The height follows the available width plus S(24), limited by the page and never under
    // S(100). If S returned its argument, W = 1300 and H = 700 would give min(1300 - 876 - 8 + 24,
    // 700 - 4 - 8) = 440, beside a width of 416.
    const int32_t height = std::max(std::min(W - left - S(8) + S(24), H - top - S(8)), S(100));
    platform::SetBounds(ImageMask, left, top, std::max(W - left - S(8), S(100)), height);
    platform::SetBounds(gbZones, S(450), S(4), S(420), std::max(H - S(8), S(300)));
    // Reads the group's height back, so gbZones has to be placed first. S(94) is the grid's top
    // S(86) plus a margin of S(8).
    platform::SetBounds(gridZones, S(8), S(86), S(404), std::max(gbZones->height() - S(94), S(60)));
}

void TFoucaultMainForm::tsReadingsResize()
{
    const int32_t W = tsReadings->width(), H = tsReadings->height();
    // In a narrow window the graphs give up width for the readings grid's columns, down to S(400).
    const int32_t gridRoom = W - ColumnsWidth(gridReadings) - S(12);
    // The graphs get S(476) and half of what the page has beyond S(1192), but no more than the
    // grid leaves. With S returning its argument and columns of 700, W = 1392 gives min(576, 680)
    // = 576. W = 1100 gives min(476, 388) = 388, raised to the floor of 400.
    const int32_t panelWidth = std::max(std::min(std::max(S(476) + (W - S(1192)) / 2, S(476)), gridRoom), S(400));
    const int32_t panelLeft = W - panelWidth - S(4);
    platform::SetBounds(pnReadGraphs, panelLeft, S(4), panelWidth, std::max(H - S(8), S(100)));
    const int32_t readingsHeight = std::max((H - S(18)) / 2, S(100));
    platform::SetBounds(ImageReadings, 0, 0, panelWidth, readingsHeight);
    platform::SetBounds(ImageDeviation, 0, readingsHeight + S(4), panelWidth,
                        std::max(pnReadGraphs->height() - readingsHeight - S(4), S(40)));
    const int32_t gridWidth = std::max(panelLeft - S(8), S(200));
    // S(80) leaves room for the two rows of controls below. The grid ends at H - S(76), the first
    // row starts at H - S(72), and the second row's button ends S(14) above the lower edge.
    const int32_t gridHeight = std::max(H - S(80), S(100));
    platform::SetBounds(gridReadings, S(4), S(4), gridWidth, gridHeight);
    const int32_t y = S(4) + gridHeight + S(4);
    platform::SetBounds(btAddRun, S(4), y, S(90), S(26));
    platform::SetBounds(btRemoveRun, S(98), y, S(104), S(26));
    platform::SetBounds(cbRunEnabled, S(210), y + S(2), S(180), S(22));
    // Where the graphs leave the run's name and axis no room beside the buttons, they go to the
    // row below, beside "Keep as a fixed run".
    const bool oneRow = S(686) + S(4) <= panelLeft;
    // In one row the axis box ends at S(396) + S(200) + S(90) = S(686), the width tested above. In
    // two rows the name starts at S(182), right of btKeepImageRun, which ends at S(174).
    const int32_t nameX = oneRow ? S(396) : S(182), nameY = oneRow ? y : y + S(30);
    // The label is looked up by its object name; renaming it would leave it where it was without
    // any error.
    if (QWidget* label = tsReadings->findChild<QWidget*>("lbRunName"))
        platform::SetBounds(label, nameX, nameY + S(4), S(44), S(20));
    platform::SetBounds(edRunName, nameX + S(44), nameY + S(2), S(150), S(22));
    platform::SetBounds(cbRunAxis, nameX + S(200), nameY + S(1), S(90), S(24));
    platform::SetBounds(btKeepImageRun, S(4), y + S(32), S(170), S(26));
}

void TFoucaultMainForm::tsImagesResize()
{
    const int32_t W = tsImages->width(), H = tsImages->height();
    const int32_t singleHeight = GroupSingle->height();
    platform::SetBounds(GroupSingle, 0, std::max(H - singleHeight, 0), W, singleHeight);
    // The single evaluation's line ends inside its group in a narrow window.
    platform::SetBounds(lbSingleInfo, S(684), S(18), std::max(std::min(S(590), W - S(684) - S(6)), S(100)), S(34));
    const int32_t leftWidth = pnImgLeft->width();
    const int32_t w = W - leftWidth;
    const int32_t h = H - singleHeight - S(14);
    platform::SetBounds(pnImgLeft, 0, 0, leftWidth, std::max(H - singleHeight, S(100)));
    // The zone grid's columns side by side, its notes whole, where the picture beside keeps room
    // (with the vertical scroll bar when the zones are more than the grid shows).
    const int32_t zonesWidth = ColumnsWidth(gridImageZones);
    // The largest of three wishes: the share 314 / 706 of the free width, S(314), and the zone
    // columns as far as S(160) remain for the picture. With S returning its argument, w = 1000
    // gives 445 as the share; zone columns of 500 win with 500.
    const int32_t infoWidth =
        std::max({int32_t(platform::Round(w * 314.0 / 706.0)), S(314), std::min(zonesWidth, w - S(160))});
    const int32_t zonesHeight = std::max(int32_t(platform::Round(0.35 * h)), S(182));
    // The notes below the zones keep every line: in a low window the contrast chart gives up
    // height for them, down to a third of its own.
    const int32_t chartHeight =
        std::max(std::min(int32_t(platform::Round((infoWidth - S(8)) * 176.0 / 306.0)), h - S(150)), S(176));
    // The text wraps to the panel, so its height can be asked only after infoWidth is known. Empty
    // notes take no room.
    const int32_t notesHeight = lbImageInfo->text().isEmpty() ? 0 : lbImageInfo->heightForWidth(infoWidth);
    // The chart gets what the zones and notes leave, within its limits. With S returning its
    // argument, h = 600, zones 210, chart 251 and notes 100 leave 282, so it keeps 251; notes of
    // 200 leave 182. The bounds are in order because chartHeight is at least S(176).
    const int32_t contrastHeight =
        std::clamp(h - zonesHeight - notesHeight - S(8), chartHeight / 3, chartHeight);
    platform::SetBounds(pnImgInfo, W - infoWidth - S(4), S(4), infoWidth, std::max(h, contrastHeight + zonesHeight));
    platform::SetBounds(ImageContrast, 0, 0, infoWidth, contrastHeight);
    platform::SetBounds(gridImageZones, 0, contrastHeight + S(4), infoWidth, zonesHeight);
    const int32_t infoTop = contrastHeight + zonesHeight + S(8);
    platform::SetBounds(lbImageInfo, 0, infoTop, infoWidth, std::max(pnImgInfo->height() - infoTop, S(20)));
    // Placed last, since the picture takes the width that the image list and the information panel
    // leave. In a very narrow window the minimum S(60) wins.
    platform::SetBounds(ImageFoucault, leftWidth + S(4), S(4), std::max(W - leftWidth - infoWidth - S(12), S(60)),
                        std::max(h, S(60)));
}

void TFoucaultMainForm::pnResultBodyResize()
{
    const int32_t W = pnResultBody->width(), H = pnResultBody->height();
    // The summary gets 45 percent of the height, and multiplying first keeps the integer division
    // exact enough. With S returning its argument, H = 800 gives 360 and leaves 800 - 360 - 12 =
    // 428 for the table.
    const int32_t memoHeight = std::max(H * 45 / 100, S(160));
    platform::SetBounds(MemoSummary, S(4), S(4), std::max(W - S(8), S(60)), memoHeight);
    platform::SetBounds(gridResult, S(4), memoHeight + S(8), std::max(W - S(8), S(60)),
                        std::max(H - memoHeight - S(12), S(60)));
}

void TFoucaultMainForm::pnWfBodyResize()
{
    const int32_t W = pnWfBody->width(), H = pnWfBody->height();
    const int32_t m = S(8), g = S(6);
    // Three columns share the width without two margins and two gaps. For W = 1000, m = 8 and g =
    // 6 that is (1000 - 16 - 12) / 3 = 324. The two rows leave a gap above, between and below.
    const int32_t cw = std::max((W - 2 * m - 2 * g) / 3, S(60));
    const int32_t ch = std::max((H - 3 * g) / 2, S(60));
    TImage* const pictures[] = {ImageMap, ImageProfile, ImageTA, ImagePSF, ImageMTF, ImageZernike};
    // The array is laid out row by row: index 4, ImageMTF, goes to column 4 % 3 = 1 and row 4 / 3
    // = 1. Changing the order of the array moves the pictures.
    for (int32_t i = 0; i < 6; ++i)
        platform::SetBounds(pictures[i], m + (i % 3) * (g + cw), g + (i / 3) * (g + ch), cw, ch);
}

// ---- deferred redraw --------------------------------------------------------------------------

void TFoucaultMainForm::ImageResize(TImage* image)
{
    // A placeholder drawn before its view had this size shows its whole text at once; the
    // pictures wait until the resizing settles.
    if (framework::DrawnTextCut(image))
        RedrawPictures([image](TImage* view) { return view == image; });
    // Stopping and starting begins the waiting time again, so a burst of resizes ends in one
    // redraw after the last of them.
    tmRedraw->stop();
    tmRedraw->start();
}

bool TFoucaultMainForm::PictureNeedsRedraw(TImage* image)
{
    // Uses the same lower limit of 40 as the drawing. A control 20 wide with a picture 40 wide
    // counts as up to date; comparing the bare sizes would ask for a redraw every time.
    const platform::TPicture& picture = ZoomSet.PictureOf(image);
    return picture.Width() != std::max(image->width(), 40) || picture.Height() != std::max(image->height(), 40);
}

// Asks about views but redraws by drawing method, because several methods fill more than one view.
// The two reading graphs share one call, and the contrast chart comes with the image evaluation.
void TFoucaultMainForm::RedrawPictures(const std::function<bool(TImage*)>& needed)
{
    if (needed(ImageMask))
        DrawCouderMaskView();
    if (needed(ImageReadings) || needed(ImageDeviation))
        DrawReadingGraphs();
    if (needed(ImageFoucault))
        DrawFoucaultgramView();
    if (needed(ImageContrast))
        ShowImageEvaluation();
    // DrawResultViews draws the whole group, so the first view that needs it is enough; without
    // the break it could run up to six times.
    for (TImage* view : {ImageProfile, ImageTA, ImageMap, ImagePSF, ImageMTF, ImageZernike})
        if (needed(view))
        {
            DrawResultViews();
            break;
        }
}

void TFoucaultMainForm::tmRedrawTimer()
{
    // Stopped first, so the timer fires once per burst and the drawing is not repeated until the
    // next resize starts it.
    tmRedraw->stop();
    RedrawPictures([this](TImage* view) { return PictureNeedsRedraw(view); });
}

} // namespace foucault
