#pragma once
// The modal dialog "Customize toolbar": which toolbar items the main window shows and in which
// order. It works on plain lists of item ids ("|" is a separator) and captions and knows nothing
// of the main window.

#include "capture/toolkit/uFlatCtrls.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <string>
#include <vector>

namespace capture
{

using TItemList = std::vector<std::string>;

// The rows: the current toolbar first (ids no longer offered dropped), then every other id on
// offer, unchecked. OK replaces `items` by the checked rows and returns true; otherwise `items`
// stays as it was.
bool ShowToolbarConfig(QWidget* owner, const TItemList& ids, const TItemList& captions, TItemList& items,
                       const std::string& defaultItems);

class TTbDlg : public QDialog
{
    Q_OBJECT

public:
    TTbDlg(QWidget* owner, const TItemList& ids, const TItemList& captions, const std::string& defaultItems);

    QString ItemCaption(const std::string& id) const;
    void FillList(const TItemList& items);
    void CollectItems(TItemList& items) const;
    void MoveSelected(int32_t delta);
    void UpClick() { MoveSelected(-1); }
    void DownClick() { MoveSelected(+1); }
    void AddSepClick();
    void RemoveSepClick();
    void DefaultClick();

    // The id-list index a row stands for, or -1 for a separator row.
    int32_t RowIndex(int32_t row) const;

    QLabel* lblInfo;
    QListWidget* lbItems;
    TFlatButton* btnUp;
    TFlatButton* btnDown;
    TFlatButton* btnAddSep;
    TFlatButton* btnRemoveSep;
    TFlatButton* btnDefault;
    TFlatButton* btnOK;
    TFlatButton* btnCancel;

private:
    QListWidgetItem* NewRow(const QString& caption, int32_t index, bool checked) const;

    TItemList ids_;
    TItemList captions_;
    std::string defaultItems_;
};

} // namespace capture
