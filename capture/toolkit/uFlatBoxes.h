#pragma once
// The dialog helper of flat-button dialogs (Esc, Enter, the night look) and the message and input
// boxes. The boxes ask the dialog service of platform/gui, so a scoped answerer stands in for the
// user; otherwise they show Qt's boxes by day and the own night windows at night.

#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace capture
{

class TFlatButton;

// Esc and Enter for a dialog of flat buttons, and the night look when it is shown.
class TFlatDialogHelper : public QObject
{
    Q_OBJECT

public:
    explicit TFlatDialogHelper(QWidget* form);
    ~TFlatDialogHelper() override;
    // The form's show handler before the helper took it over; runs first.
    std::function<void()> PreviousOnShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool KeyDown(QKeyEvent* event);
    QWidget* form_;
};

TFlatDialogHelper* AttachFlatDialogHelper(QWidget* form);
// The first visible, enabled flat button with Cancel (or Default) set, depth-first in child order.
TFlatButton* FindFlatButton(QWidget* container, bool cancel);
// Centres a new window over the program's main window (or the screen without one).
void CentreOnMainWindow(QWidget* window);

enum class TMsgDlgType
{
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom
};

enum TMsgDlgBtn : uint32_t
{
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbCancel = 8,
    mbAbort = 16,
    mbRetry = 32,
    mbIgnore = 64,
    mbAll = 128,
    mbNoToAll = 256,
    mbYesToAll = 512,
    mbHelp = 1024,
    mbClose = 2048
};
using TMsgDlgButtons = uint32_t;

// Modal results of the class library.
enum : int32_t
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

// The night message window, built but not shown (FlatMessageDlg shows it).
std::unique_ptr<QDialog> BuildFlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType,
                                             TMsgDlgButtons buttons);
int32_t FlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                       int32_t helpContext = 0);
std::unique_ptr<QDialog> BuildFlatInputQuery(const QString& caption, const QString& prompt, const QString& value);
bool FlatInputQuery(const QString& caption, const QString& prompt, QString& value);

} // namespace capture
