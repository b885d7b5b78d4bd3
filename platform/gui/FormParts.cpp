#include "platform/gui/FormParts.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>

namespace platform::formparts
{

void SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item)
    {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(Q(text));
}

std::string Cell(const QTableWidget* grid, int32_t row, int32_t column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? S8(item->text()) : std::string();
}

int32_t ColumnCaptionWidth(const QTableView* grid, int32_t column)
{
    const QHeaderView* header = grid->horizontalHeader();
    const QAbstractItemModel* model = grid->model();
    if (!header || !model || column < 0 || column >= model->columnCount())
        return 0;
    const bool shown = !header->isHidden();
    if (!shown && model->rowCount() == 0)
        return 0;
    const QString caption =
        shown ? model->headerData(column, Qt::Horizontal).toString() : model->data(model->index(0, column)).toString();
    if (caption.isEmpty())
        return 0;
    // The header draws its text between two header margins, a cell between two focus margins
    // and a pixel each; what is wider is drawn shortened with an ellipsis.
    const QStyle* style = grid->style();
    const int32_t margins = shown ? 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header)
                                  : 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    return QFontMetrics(shown ? header->font() : grid->font()).horizontalAdvance(caption) + margins;
}

void SetColumnWidthForCaption(QTableView* grid, int32_t column, int32_t width)
{
    grid->setColumnWidth(column, std::max(width, ColumnCaptionWidth(grid, column)));
}

void SetGridHeader(QTableWidget* grid, const std::vector<TGridColumn>& columns)
{
    grid->setColumnCount(int32_t(columns.size()));
    grid->setRowCount(1);
    for (size_t c = 0; c < columns.size(); ++c)
    {
        SetCell(grid, 0, int32_t(c), columns[c].Caption);
        SetColumnWidthForCaption(grid, int32_t(c), columns[c].Width);
    }
}

} // namespace platform::formparts
