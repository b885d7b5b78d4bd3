/*
 * Reads and writes table cells as standard strings and keeps columns wide enough for their
 * captions. SetGridHeader writes each caption into row 0 through SetCell, then sets the width
 * through SetColumnWidthForCaption, which asks ColumnCaptionWidth for the least width.
 */
#include "platform/gui/FormParts.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace platform::formparts
{

void SetCell(QTableWidget* grid, int32_t row, int32_t column, const std::string& text)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item)
    {
        item = new QTableWidgetItem;
        // The table owns the item from here on and deletes it.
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
    if (!header->isHidden())
    {
        // What the header asks for its section: the caption in the bold a selection gives it,
        // the style's margins, an icon and a sort indicator.
        return model->headerData(column, Qt::Horizontal).toString().isEmpty() ? 0
                                                                                : header->sectionSizeHint(column);
    }
    if (model->rowCount() == 0)
        return 0;
    const QModelIndex index = model->index(0, column);
    const QAbstractItemDelegate* delegate = grid->itemDelegateForIndex(index);
    if (!delegate || model->data(index).toString().isEmpty())
        return 0;
    // What the cell's delegate asks for, and the grid line the table draws inside the column.
    QStyleOptionViewItem option;
    // initFrom brings the viewport's font, so the grid's own font and its metrics are set over it
    // before the delegate measures.
    option.initFrom(grid->viewport());
    option.font = grid->font();
    option.fontMetrics = QFontMetrics(option.font);
    // A hint of 80 gives 81 with the grid lines shown.
    return delegate->sizeHint(option, index).width() + (grid->showGrid() ? 1 : 0);
}

void SetColumnWidthForCaption(QTableView* grid, int32_t column, int32_t width)
{
    // A caption that needs 85 raises a width of 60 to 85; a width of 120 stays.
    grid->setColumnWidth(column, std::max(width, ColumnCaptionWidth(grid, column)));
}

void SetGridHeader(QTableWidget* grid, const std::vector<TGridColumn>& columns)
{
    grid->setColumnCount(int32_t(columns.size()));
    // Rows below the caption row are dropped here, and row 0 has to exist before SetCell can fill
    // it.
    grid->setRowCount(1);
    for (size_t c = 0; c < columns.size(); ++c)
    {
        // The caption goes in before the width is set, because with a hidden header the measuring
        // reads row 0.
        SetCell(grid, 0, int32_t(c), columns[c].Caption);
        SetColumnWidthForCaption(grid, int32_t(c), columns[c].Width);
    }
}

} // namespace platform::formparts
