/*
 * Edits a toolbar layout as a list of checkable rows and turns the checked rows back into item
 * ids. ShowToolbarConfig fills the dialog, runs it modally and collects the rows only after OK.
 * Each row stores its index into ids_, or -1 for a separator, and that number, not the caption,
 * decides which id comes back. The buttons change only the rows, so the caller's list stays
 * untouched until the rows are collected.
 */
#include "capture/panels/fToolbarCfg.h"

#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uUIHelpers.h"

#include <QSignalBlocker>
#include <algorithm>
#include <memory>

namespace capture
{

namespace
{

const char* const kSeparator = "|";
const QString kSeparatorText = QString::fromUtf8(
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 separator "
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80");

// Returns the first match, or -1 if the id is absent.
int32_t IndexOf(const TItemList& list, const std::string& id)
{
    const auto it = std::find(list.begin(), list.end(), id);
    return it == list.end() ? -1 : int32_t(it - list.begin());
}

// The default item text is split at commas and nowhere else: blanks belong to the ids.
TItemList SplitAtCommas(const std::string& text)
{
    TItemList parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        // Empty parts are kept, so "a,,b" gives "a", "" and "b"; FillList later drops whatever is
        // not an offered id.
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

} // namespace

TTbDlg::TTbDlg(QWidget* owner, const TItemList& ids, const TItemList& captions, const std::string& defaultItems)
    : QDialog(owner), ids_(ids), captions_(captions), defaultItems_(defaultItems)
{
    setObjectName(QStringLiteral("TbDlg"));
    setWindowTitle(QStringLiteral("Customize toolbar"));
    // Design pixels at 96 dpi; PrepareForm brings the form to the screen's density and zoom.
    resize(560, 560);

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);
    lblInfo->setText(QString::fromUtf8("Checked buttons are on the toolbar, in the order shown. Change the order with "
                                       "the Up / Down buttons. Items \"Menu \xE2\x80\xA6\" add any menu command to "
                                       "the toolbar."));
    lblInfo->setGeometry(12, 10, 536, 52);

    lbItems = new QListWidget(this);
    lbItems->setObjectName(QStringLiteral("lbItems"));
    lbItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lbItems->setGeometry(12, 70, 396, 478);

    const auto button = [this](const char* name, const char* caption, int32_t top)
    {
        auto* b = new TFlatButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->SetText(QString::fromUtf8(caption));
        b->setGeometry(416, top, 132, 28);
        return b;
    };
    btnUp = button("btnUp", "Up", 70);
    btnDown = button("btnDown", "Down", 104);
    btnAddSep = button("btnAddSep", "Add separator", 150);
    btnRemoveSep = button("btnRemoveSep", "Remove separator", 184);
    btnDefault = button("btnDefault", "Default", 230);
    btnOK = button("btnOK", "OK", 486);
    btnCancel = button("btnCancel", "Cancel", 520);
    btnOK->Default = true;
    // ShowToolbarConfig accepts the edited list only when exec() returns this value.
    btnOK->ModalResult = mrOk;
    btnCancel->Cancel = true;
    btnCancel->ModalResult = mrCancel;
    btnUp->OnClick = [this](TFlatButton*) { UpClick(); };
    btnDown->OnClick = [this](TFlatButton*) { DownClick(); };
    btnAddSep->OnClick = [this](TFlatButton*) { AddSepClick(); };
    btnRemoveSep->OnClick = [this](TFlatButton*) { RemoveSepClick(); };
    btnDefault->OnClick = [this](TFlatButton*) { DefaultClick(); };

    // Comes after all controls exist, since their geometry above is in unscaled design pixels;
    // centring follows once the form has its final size.
    PrepareForm(this);
    CentreOnMainWindow(this);
    AttachFlatDialogHelper(this);
}

QString TTbDlg::ItemCaption(const std::string& id) const
{
    if (id == kSeparator)
        return kSeparatorText;
    const int32_t i = IndexOf(ids_, id);
    // An id without a caption, because captions_ is shorter than ids_ or the id is unknown, is
    // shown as the id itself.
    if (i >= 0 && size_t(i) < captions_.size())
        return QString::fromStdString(captions_[size_t(i)]);
    return QString::fromStdString(id);
}

// The row has no owner yet, so the caller must insert it into lbItems, which then deletes it. The
// flags leave out dragging, so the order changes only through the buttons.
QListWidgetItem* TTbDlg::NewRow(const QString& caption, int32_t index, bool checked) const
{
    auto* row = new QListWidgetItem(caption);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    row->setData(Qt::UserRole, index);
    return row;
}

int32_t TTbDlg::RowIndex(int32_t row) const
{
    const QListWidgetItem* item = lbItems->item(row);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

// With ids a, b, c, d and items c, |, x, a, the rows become c, |, a checked, then b, d unchecked;
// x is dropped because it is not on offer.
void TTbDlg::FillList(const TItemList& items)
{
    // Keeps the list from emitting signals for each row while it is rebuilt.
    const QSignalBlocker quiet(lbItems);
    lbItems->setUpdatesEnabled(false);
    lbItems->clear();
    for (const std::string& item : items)
    {
        const int32_t i = item == kSeparator ? -1 : IndexOf(ids_, item);
        if (item == kSeparator || i >= 0)
            lbItems->addItem(NewRow(ItemCaption(item), i, true));
    }
    for (size_t i = 0; i < ids_.size(); ++i)
        if (IndexOf(items, ids_[i]) < 0)
            lbItems->addItem(NewRow(ItemCaption(ids_[i]), int32_t(i), false));
    lbItems->setUpdatesEnabled(true);
}

void TTbDlg::CollectItems(TItemList& items) const
{
    items.clear();
    for (int32_t row = 0; row < lbItems->count(); ++row)
    {
        // Unchecked separators are left out as well, so clearing the check mark has the same
        // effect on the result as removing the row.
        if (lbItems->item(row)->checkState() != Qt::Checked)
            continue;
        const int32_t i = RowIndex(row);
        items.push_back(i < 0 ? std::string(kSeparator) : ids_[size_t(i)]);
    }
}

void TTbDlg::MoveSelected(int32_t delta)
{
    const int32_t row = lbItems->currentRow();
    const int32_t target = row + delta;
    // The row test is needed on its own: with no current row, moving down gives -1 + 1 = 0, which
    // looks like a valid target.
    if (row < 0 || target < 0 || target >= lbItems->count())
        return;
    // Taking the row out and putting it back keeps its caption, index and check mark together.
    QListWidgetItem* item = lbItems->takeItem(row);
    // The target needs no correction after the removal: moving row 3 of 5 down leaves four rows,
    // and inserting at 4 appends it.
    lbItems->insertItem(target, item);
    // The selection follows the row, so repeated clicks keep moving the same one.
    lbItems->setCurrentRow(target);
}

void TTbDlg::AddSepClick()
{
    const int32_t row = lbItems->currentRow();
    // Inserts below the current row, or at the end when there is none.
    const int32_t at = row < 0 ? lbItems->count() : row + 1;
    lbItems->insertItem(at, NewRow(kSeparatorText, -1, true));
    lbItems->setCurrentRow(at);
}

void TTbDlg::RemoveSepClick()
{
    const int32_t row = lbItems->currentRow();
    // RowIndex also gives -1 for a missing row, so the row number is checked first; button rows
    // cannot be removed, only unchecked.
    if (row < 0 || RowIndex(row) != -1)
        return;
    // takeItem hands ownership to the caller, hence the delete.
    delete lbItems->takeItem(row);
    // Selects the row that moved up, or the new last one: removing row 4 of 5 leaves four rows,
    // and min(4, 3) selects row 3.
    if (lbItems->count() > 0)
        lbItems->setCurrentRow(std::min(row, lbItems->count() - 1));
}

void TTbDlg::DefaultClick()
{
    // Discards the present order and check marks; offered ids missing from the default remain
    // below as unchecked rows.
    FillList(SplitAtCommas(defaultItems_));
}

bool ShowToolbarConfig(QWidget* owner, const TItemList& ids, const TItemList& captions, TItemList& items,
                       const std::string& defaultItems)
{
    auto dialog = std::make_unique<TTbDlg>(owner, ids, captions, defaultItems);
    // The constructor leaves the list empty, so it must be filled before the dialog is shown.
    dialog->FillList(items);
    if (dialog->exec() != mrOk)
        return false;
    dialog->CollectItems(items);
    return true;
}

} // namespace capture
