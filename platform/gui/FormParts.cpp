#include "platform/gui/FormParts.h"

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

void SetGridHeader(QTableWidget* grid, const std::vector<TGridColumn>& columns)
{
    grid->setColumnCount(int32_t(columns.size()));
    grid->setRowCount(1);
    for (size_t c = 0; c < columns.size(); ++c)
    {
        SetCell(grid, 0, int32_t(c), columns[c].Caption);
        grid->setColumnWidth(int32_t(c), columns[c].Width);
    }
}

} // namespace platform::formparts
