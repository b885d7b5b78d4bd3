/*
 * Builds the message and input boxes out of flat buttons and gives such dialogs their Esc, Enter
 * and night look. TFlatDialogHelper watches the events of the whole application, themes its form
 * when it is shown at night and turns the two keys into a click on the button that FindFlatButton
 * returns. The Build functions lay out a window of fixed size, centre it and then attach the
 * helper; a button's ModalResult ends the modal loop. FlatMessageDlg and FlatInputQuery hand the
 * question to AskChoice or AskInput together with a callback that shows the window. The message
 * box is Qt's own by day, while the input box is the same window in both modes.
 */
#include "capture/toolkit/uFlatBoxes.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/gui/Dialogs.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComplex>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace capture
{

using namespace platform;

// ---- dialog helper ----

TFlatButton* FindFlatButton(QWidget* container, bool cancel)
{
    // children() follows the order of creation unless widgets are restacked, so of two candidates
    // the one built first wins, and a button nested in an earlier panel comes before a later
    // direct child.
    for (QObject* child : container->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        // The child list also holds layouts and helper objects, and windows owned by the form. A
        // nested window has its own buttons, which must not answer for this form.
        if (!w || w->isWindow())
            continue;
        // isHidden looks at the button's own flag and, unlike isVisible, does not depend on the
        // parents being on screen.
        if (auto* button = qobject_cast<TFlatButton*>(w))
            if (!button->isHidden() && button->isEnabled() && (cancel ? button->Cancel : button->Default))
                return button;
        if (TFlatButton* found = FindFlatButton(w, cancel))
            return found;
    }
    return nullptr;
}

// The form is the QObject parent, so deleting the form deletes the helper too, and callers may
// drop the pointer they get back. The form must not be null.
TFlatDialogHelper::TFlatDialogHelper(QWidget* form) : QObject(form), form_(form)
{
    form->installEventFilter(this);
    // A key press is delivered to the focused control, so a filter on the form alone would miss
    // it.
    qApp->installEventFilter(this);
}

TFlatDialogHelper::~TFlatDialogHelper()
{
    qApp->removeEventFilter(this);
}

// Returning true swallows an event, false lets it travel on. Keys count only for widgets whose
// window is this form, so an open popup or a second dialog keeps its own keys.
bool TFlatDialogHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_ && event->type() == QEvent::Show)
    {
        if (PreviousOnShow)
            PreviousOnShow();
        // The theme is applied at show time, so it follows the value NightMode has at that moment
        // and also reaches controls added after the helper was attached.
        if (NightMode)
        {
            ApplyThemeToForm(form_);
            ApplyTitleBarTheme(form_);
        }
        return false;
    }
    // Keys reach the form before the focused control (the class library's key preview).
    if (event->type() == QEvent::KeyPress)
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == form_)
            return KeyDown(static_cast<QKeyEvent*>(event));
    return false;
}

// Returns true when the key was used up here; the focused control then never sees it.
bool TFlatDialogHelper::KeyDown(QKeyEvent* event)
{
    // The keypad modifier is not in the mask, so Enter on the number pad works like the main one.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;
    // Esc has three levels: a Cancel button, whose OnClick then runs as with the mouse, else the
    // dialog's cancel result, else a plain close. The key is consumed in each case.
    if (event->key() == Qt::Key_Escape)
    {
        if (TFlatButton* button = FindFlatButton(form_, true))
            button->Click();
        else if (auto* dialog = qobject_cast<QDialog*>(form_))
            dialog->done(mrCancel);
        else
            form_->close();
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        QWidget* active = form_->focusWidget();
        // A focused flat button handles Enter in its own keyPressEvent. Without this test Enter on
        // a focused Cancel button would click the default button instead.
        if (qobject_cast<TFlatButton*>(active))
            return false;
        // While the list of a combo box is open, Enter picks a row and must not close the dialog.
        if (auto* combo = qobject_cast<QComboBox*>(active); combo && combo->view()->isVisible())
            return false;
        if (TFlatButton* button = FindFlatButton(form_, false))
        {
            button->Click();
            return true;
        }
    }
    // Without a default button Enter goes on to the focused control.
    return false;
}

TFlatDialogHelper* AttachFlatDialogHelper(QWidget* form)
{
    InstallMenuHook();
    return new TFlatDialogHelper(form);
}

// Uses the window's present width and height, so its size must be set before the call. With the
// main window centred on (960, 540), a window of 400 by 200 is moved to (760, 440).
void CentreOnMainWindow(QWidget* window)
{
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
        {
            main = w;
            break;
        }
    // Without a visible main window the screen's free area is used, and without a screen a fixed
    // rectangle, so there is something to centre on in each case.
    const QRect over = main ? main->frameGeometry()
                            : (window->screen() ? window->screen()->availableGeometry() : QRect(0, 0, 1024, 768));
    window->move(over.center() - QPoint(window->width() / 2, window->height() / 2));
}

// ---- message and input boxes ----

namespace
{

// The caption is held by pointer and read when a box is built, so the button shows the text the
// resource holds at that time.
struct TButtonInfo
{
    TMsgDlgBtn Button;
    const TResourceString* Caption;
    int32_t Result;
};

// The order the buttons appear in, left to right.
const TButtonInfo kButtons[] = {{mbYes, &utxtui::rsyes, mrYes},       {mbYesToAll, &utxtui::rsyestoall, mrYesToAll},
                                {mbNo, &utxtui::rsno, mrNo},          {mbNoToAll, &utxtui::rsnotoall, mrNoToAll},
                                {mbOK, &utxtui::rsok, mrOk},          {mbAll, &utxtui::rsall, mrAll},
                                {mbRetry, &utxtui::rsretry, mrRetry}, {mbIgnore, &utxtui::rsignore, mrIgnore},
                                {mbAbort, &utxtui::rsabort, mrAbort}, {mbCancel, &utxtui::rscancel, mrCancel},
                                {mbClose, &utxtui::rsclose, mrClose}};

QString Q(const TResourceString& s)
{
    return QString::fromStdString(s.Text);
}

// Translates the button set to Qt's flags and the answer back to a modal result with one table,
// read in both directions.
int32_t DayMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons)
{
    const QMessageBox::Icon icon = dlgType == TMsgDlgType::mtWarning        ? QMessageBox::Warning
                                   : dlgType == TMsgDlgType::mtError        ? QMessageBox::Critical
                                   : dlgType == TMsgDlgType::mtInformation  ? QMessageBox::Information
                                   : dlgType == TMsgDlgType::mtConfirmation ? QMessageBox::Question
                                                                            : QMessageBox::NoIcon;
    const struct
    {
        TMsgDlgBtn Button;
        QMessageBox::StandardButton Qt;
        int32_t Result;
    } map[] = {{mbYes, QMessageBox::Yes, mrYes},
               {mbNo, QMessageBox::No, mrNo},
               {mbOK, QMessageBox::Ok, mrOk},
               {mbCancel, QMessageBox::Cancel, mrCancel},
               {mbAbort, QMessageBox::Abort, mrAbort},
               {mbRetry, QMessageBox::Retry, mrRetry},
               {mbIgnore, QMessageBox::Ignore, mrIgnore},
               {mbAll, QMessageBox::YesToAll, mrAll},
               {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
               {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
               {mbHelp, QMessageBox::Help, mrNone},
               {mbClose, QMessageBox::Close, mrClose}};
    QMessageBox::StandardButtons qtButtons;
    for (const auto& m : map)
        if (buttons & m.Button)
            qtButtons |= m.Qt;
    // A set that matches no row of the table still needs a way out, so the box then gets an Ok
    // button.
    QMessageBox box(icon, caption, text, qtButtons ? qtButtons : QMessageBox::Ok);
    const int answer = box.exec();
    // mbAll and mbYesToAll share one Qt button, so the answer alone does not identify the row.
    // Testing the requested bit as well gives mrYesToAll when only mbYesToAll was asked for.
    for (const auto& m : map)
        if (answer == m.Qt && (buttons & m.Button))
            return m.Result;
    // The substitute Ok has no bit in the requested set, so the table misses it and it is
    // translated here.
    return answer == QMessageBox::Ok ? mrOk : mrCancel;
}

} // namespace

// Places the controls by hand, because the window cannot be resized: the text is measured first
// and the window size follows from it. The caller owns the dialog, and the dialog owns its
// controls.
std::unique_ptr<QDialog> BuildFlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType,
                                             TMsgDlgButtons buttons)
{
    std::vector<const TButtonInfo*> shown;
    for (const TButtonInfo& info : kButtons)
        if (buttons & info.Button)
            shown.push_back(&info);
    // Index 4 is the OK row, so this line depends on the order of kButtons. The table has no row
    // for mbHelp, so a set with that bit alone arrives here as well.
    if (shown.empty())
        shown.push_back(&kButtons[4]);

    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(caption);
    dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    const char* glyph = dlgType == TMsgDlgType::mtWarning        ? "!"
                        : dlgType == TMsgDlgType::mtError        ? "\xC3\x97"
                        : dlgType == TMsgDlgType::mtInformation  ? "i"
                        : dlgType == TMsgDlgType::mtConfirmation ? "?"
                                                                 : nullptr;
    if (glyph)
    {
        auto* icon = new QLabel(QString::fromUtf8(glyph), dialog.get());
        icon->setObjectName(QStringLiteral("Glyph"));
        QFont font = icon->font();
        font.setPointSize(20);
        font.setBold(true);
        icon->setFont(font);
        SetControlFontColor(icon, dlgType == TMsgDlgType::mtError ? clRed : TColor(0xD77800));
        icon->setGeometry(ScalePx(18), ScalePx(12), ScalePx(28), ScalePx(36));
    }
    const int32_t x0 = glyph ? ScalePx(56) : ScalePx(16);
    // The text wraps at the given width, and the huge height lets the measured rectangle grow to
    // as many lines as it needs.
    const QRect measured =
        QFontMetrics(dialog->font()).boundingRect(QRect(0, 0, ScalePx(420), 100000), Qt::TextWordWrap, text);
    const int32_t tw = std::max(ScalePx(160), measured.width());
    const int32_t th = measured.height();
    auto* message = new QLabel(text, dialog.get());
    message->setObjectName(QStringLiteral("Message"));
    message->setWordWrap(true);
    // Left to itself QLabel guesses the format, and a message with tags in it could be shown as
    // rich text instead of literally.
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setGeometry(x0, ScalePx(16), tw + ScalePx(4), th + ScalePx(4));

    const int32_t bw = ScalePx(88);
    const int32_t n = int32_t(shown.size());
    // The wider of button row and text decides. If ScalePx leaves values unchanged, two buttons
    // with a glyph and 300 pixels of text give max(2 * 96 + 24, 56 + 300 + 20) = 376.
    const int32_t width = std::max(n * (bw + ScalePx(8)) + ScalePx(24), x0 + tw + ScalePx(20));
    const int32_t height = std::max(ScalePx(48), ScalePx(16) + th) + ScalePx(64);
    dialog->setFixedSize(width, height);
    // Right-aligns the row with a margin of 16; the added 8 cancels the gap counted after the last
    // button. In a window of 376 two buttons start at 176 and 272, and the second ends at 360.
    int32_t x = width + ScalePx(8) - ScalePx(16) - n * (bw + ScalePx(8));
    for (size_t i = 0; i < shown.size(); ++i)
    {
        auto* button = new TFlatButton(dialog.get());
        button->SetText(Q(*shown[i]->Caption));
        button->ModalResult = shown[i]->Result;
        button->setGeometry(x, height - ScalePx(44), bw, ScalePx(28));
        // The leftmost button takes Enter and the first focus, so the order of kButtons also
        // decides the default answer.
        button->Default = i == 0;
        // A lone button answers Esc too, so a box with just OK can be left with either key.
        button->Cancel = shown[i]->Button == mbCancel || shown[i]->Button == mbNo || shown[i]->Button == mbClose ||
                         shown.size() == 1;
        if (i == 0)
            button->setFocus();
        x += bw + ScalePx(8);
    }
    // The size is final by now, which the centring needs.
    CentreOnMainWindow(dialog.get());
    AttachFlatDialogHelper(dialog.get());
    return dialog;
}

// The list of results is built in the order of kButtons, with the same fallback to OK as the box.
// The look is chosen inside the callback, when a window is really needed.
int32_t FlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                       int32_t)
{
    // The results of the buttons the box shows, in their order.
    std::vector<int32_t> results;
    for (const TButtonInfo& info : kButtons)
        if (buttons & info.Button)
            results.push_back(info.Result);
    if (results.empty())
        results.push_back(mrOk);
    return AskChoice(QApplication::activeWindow(), caption.toStdString(), text.toStdString(), results,
                     [&]
                     {
                         if (!NightMode)
                             return DayMessageDlg(caption, text, dlgType, buttons);
                         std::unique_ptr<QDialog> dialog = BuildFlatMessageDlg(caption, text, dlgType, buttons);
                         const int32_t result = dialog->exec();
                         // Closing the window from its title bar ends exec with 0, which equals
                         // mrNone; callers get that as a cancel.
                         return result == mrNone ? int32_t(mrCancel) : result;
                     });
}

// The width follows the prompt but has a lower limit. Unscaled, a prompt of 200 pixels gives a
// field of 316 and a window of 340, with OK from 124 to 224 and Cancel from 228 to 328, so the
// right margin of 12 matches the left one.
std::unique_ptr<QDialog> BuildFlatInputQuery(const QString& caption, const QString& prompt, const QString& value)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(caption);
    const int32_t w = std::max(QFontMetrics(dialog->font()).horizontalAdvance(prompt) + ScalePx(4), ScalePx(316));
    const int32_t width = w + ScalePx(24);
    dialog->setFixedSize(width, ScalePx(112));
    auto* label = new QLabel(prompt, dialog.get());
    label->setObjectName(QStringLiteral("Prompt"));
    label->setGeometry(ScalePx(12), ScalePx(12), w, ScalePx(18));
    auto* edit = new QLineEdit(value, dialog.get());
    // FlatInputQuery finds the field by this name, so the two must change together.
    edit->setObjectName(QStringLiteral("Edit"));
    edit->setGeometry(ScalePx(12), ScalePx(34), w, edit->sizeHint().height());
    auto* ok = new TFlatButton(dialog.get());
    ok->setObjectName(QStringLiteral("OK"));
    ok->SetText(QStringLiteral("OK"));
    ok->Default = true;
    ok->ModalResult = mrOk;
    ok->setGeometry(width - ScalePx(216), ScalePx(74), ScalePx(100), ScalePx(28));
    auto* cancel = new TFlatButton(dialog.get());
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->SetText(Q(utxtui::rscancel));
    cancel->Cancel = true;
    cancel->ModalResult = mrCancel;
    cancel->setGeometry(width - ScalePx(112), ScalePx(74), ScalePx(100), ScalePx(28));
    CentreOnMainWindow(dialog.get());
    AttachFlatDialogHelper(dialog.get());
    // Typing can start at once. Enter in the field still reaches OK, because the helper sees the
    // key first and OK is marked Default.
    edit->setFocus();
    return dialog;
}

// Returns false on cancel and then leaves value as it was; the answer is collected in a copy.
bool FlatInputQuery(const QString& caption, const QString& prompt, QString& value)
{
    std::string text = value.toStdString();
    const bool ok = AskInput(QApplication::activeWindow(), caption.toStdString(), prompt.toStdString(), text,
                             [&](std::string& answer)
                             {
                                 std::unique_ptr<QDialog> dialog = BuildFlatInputQuery(caption, prompt, value);
                                 // Closing the window gives 0, not mrCancel, so the test is
                                 // against mrOk.
                                 if (dialog->exec() != mrOk)
                                     return false;
                                 answer = dialog->findChild<QLineEdit*>(QStringLiteral("Edit"))->text().toStdString();
                                 return true;
                             });
    if (ok)
        value = QString::fromStdString(text);
    return ok;
}

} // namespace capture
