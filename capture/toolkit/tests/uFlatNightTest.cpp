#include "capture/toolkit/uFlatNight.h"

#include "capture/toolkit/tests/NightPixels.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace capture
{

namespace
{

using platform::ColorToQColor;

class NightPainting : public ::testing::Test
{
protected:
    // The mode outlives a test, and TearDown runs even when an ASSERT has ended the test body
    // early.
    void TearDown() override { SetNightMode(false); }
};

// findChildren returns the buttons in no order the tests could rely on for the layout, so they are
// sorted by x: index 0 is the leftmost button.
std::vector<TFlatButton*> Buttons(QWidget* dialog)
{
    std::vector<TFlatButton*> list = {};
    for (TFlatButton* b : dialog->findChildren<TFlatButton*>())
        list.push_back(b);
    std::sort(list.begin(), list.end(), [](TFlatButton* a, TFlatButton* b) { return a->x() < b->x(); });
    return list;
}

// A form with one widget of each themed kind. form has to stay the first member: members are
// initialised in declaration order and the others take &form as parent. The form owns them, so the
// raw pointers need no delete and are valid only as long as the struct.
struct TDesignedForm
{
    QDialog form;
    QLineEdit* edit = new QLineEdit(QStringLiteral("edit"), &form);
    QLabel* label = new QLabel(QStringLiteral("Label"), &form);
    QComboBox* combo = new QComboBox(&form);
    QDoubleSpinBox* spin = new QDoubleSpinBox(&form);
    QListWidget* list = new QListWidget(&form);
    QProgressBar* progress = new QProgressBar(&form);
    QPlainTextEdit* memo = new QPlainTextEdit(QStringLiteral("memo"), &form);
    TFlatButton* button = new TFlatButton(&form);
    QLineEdit* disabledEdit = new QLineEdit(QStringLiteral("disabled"), &form);

    TDesignedForm()
    {
        form.resize(360, 240);
        edit->setGeometry(10, 10, 150, 24);
        label->setGeometry(10, 40, 150, 20);
        combo->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
        combo->setCurrentIndex(2);
        combo->setGeometry(10, 66, 150, 24);
        spin->setGeometry(10, 96, 150, 24);
        list->addItems({QStringLiteral("a"), QStringLiteral("b")});
        list->setGeometry(180, 10, 160, 80);
        progress->setGeometry(180, 100, 160, 20);
        progress->setValue(40);
        progress->setTextVisible(false);
        memo->setGeometry(180, 130, 160, 60);
        button->SetText(QStringLiteral("Flat"));
        button->setGeometry(10, 140, 100, 28);
        // The button and the first edit cannot take focus, so a focus mark or text cursor on them
        // cannot make two pictures of the same form differ.
        button->setFocusPolicy(Qt::NoFocus);
        edit->setFocusPolicy(Qt::NoFocus);
        disabledEdit->setGeometry(10, 180, 150, 24);
        disabledEdit->setEnabled(false);
    }
};

TEST_F(NightPainting, DefaultColoursTakeTheNightRolesAndComeBackByDay)
{
    TDesignedForm d;
    d.form.show();
    const QImage day = d.form.grab().toImage();
    platform::testing::KeepShot(day, "night-form-day");

    // The returned palette is the one being left. ApplyThemeToControl needs it next to the new
    // mode to tell which colours to replace, so the switch comes first and its result is passed
    // on.
    const TThemePalette before = SetNightMode(true);
    ApplyThemeToControl(&d.form, before);
    const TThemePalette& night = NightPalette;
    EXPECT_EQ(ControlColor(&d.form), night[tcEditBg]);
    EXPECT_EQ(ControlColor(d.edit), night[tcEditBg]);
    EXPECT_EQ(ControlFontColor(d.edit), night[tcText]);
    EXPECT_EQ(ControlFontColor(d.label), night[tcText]);
    EXPECT_TRUE(ControlParentColor(d.label)) << "labels keep their colour";
    EXPECT_TRUE(ControlParentColor(d.button) && ControlParentFont(d.button)) << "flat controls only repaint";
    EXPECT_EQ(d.edit->palette().color(QPalette::Base), ColorToQColor(night[tcEditBg]));
    EXPECT_EQ(d.label->palette().color(QPalette::WindowText), ColorToQColor(night[tcText]));
    const QImage dark = d.form.grab().toImage();
    // This point is bare form: the list ends at x = 340 and the memo at y = 190.
    EXPECT_EQ(dark.pixelColor(350, 230), ColorToQColor(night[tcEditBg]));
    EXPECT_EQ(CountNonNightPixels(dark), 0);
    platform::testing::KeepShot(dark, "night-form");

    const TThemePalette nightBefore = SetNightMode(false);
    ApplyThemeToControl(&d.form, nightBefore);
    // The colour returns to the symbolic default and not to a fixed day value, so the next switch
    // to night can treat it as a default again.
    EXPECT_EQ(ControlColor(&d.form), platform::clDefault);
    EXPECT_EQ(d.form.grab().toImage(), day) << "day -> night -> day gives the day picture back";
    platform::testing::KeepShot(&d.form, "night-form-day-again");
}

TEST_F(NightPainting, ADropDownListKeepsItsSelectionAcrossTheSwitch)
{
    TDesignedForm d;
    int changes = 0;
    // Counts index changes during the switches. Clearing and refilling the items, for example,
    // would move the index away from 2 and back, and users of the combo box would take that for a
    // choice.
    QObject::connect(d.combo, &QComboBox::currentIndexChanged, [&] { ++changes; });
    const TThemePalette before = SetNightMode(true);
    ApplyThemeToForm(&d.form);
    EXPECT_TRUE(ComboPainted(d.combo));
    EXPECT_EQ(d.combo->currentIndex(), 2);
    ApplyThemeToForm(&d.form); // applying twice changes nothing
    EXPECT_TRUE(ComboPainted(d.combo));
    SetNightMode(false);
    // The way back names the night palette directly as the one being left, instead of using the
    // return value of SetNightMode.
    ApplyThemeToControl(&d.form, NightPalette);
    EXPECT_FALSE(ComboPainted(d.combo));
    EXPECT_EQ(d.combo->currentIndex(), 2);
    EXPECT_EQ(changes, 0);
    (void)before;

    // An editable combo box is not a drop-down list: it keeps the system's list.
    QComboBox editable;
    editable.setEditable(true);
    SetNightMode(true);
    ThemeComboBox(&editable);
    EXPECT_FALSE(ComboPainted(&editable));
}

TEST_F(NightPainting, TheStatusMirrorRepaintsOnlyWhenAPanelTextChanged)
{
    QWidget window;
    window.resize(400, 200);
    auto* status = new TStatusBar(&window);
    status->Panels = {{QStringLiteral("Camera"), 120}, {QStringLiteral("Idle"), 80}, {QStringLiteral("Rest"), 0}};
    status->setGeometry(0, 178, 400, 22);
    window.show();
    SetNightMode(true);
    // At night the real bar is hidden and the mirror takes its place at the same geometry. The
    // window is shown beforehand because isVisible() is false for children of a hidden window.
    ThemeStatusBar(status);
    TStatusMirror* mirror = StatusMirror();
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(mirror->geometry(), status->geometry());
    // Paint requests wait in the event queue. They are handled here, so that the count taken next
    // is a settled base for the comparisons.
    QApplication::processEvents();
    const int painted = mirror->PaintCount();
    ASSERT_GT(painted, 0);
    UpdateStatusMirror();
    QApplication::processEvents();
    EXPECT_EQ(mirror->PaintCount(), painted);
    status->SetPanelText(1, QStringLiteral("Exposing"));
    UpdateStatusMirror();
    QApplication::processEvents();
    EXPECT_EQ(mirror->PaintCount(), painted + 1);
    // Stands after the count checks because grab() runs the paint event as well.
    EXPECT_EQ(CountNonNightPixels(mirror->grab().toImage()), 0);
    platform::testing::KeepShot(mirror, "night-status-mirror");

    SetNightMode(false);
    ThemeStatusBar(status);
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(mirror->isVisible());
    HideStatusBar(status);
    EXPECT_FALSE(status->isVisible());
    // Deleting a widget takes it out of its parent's child list, so the window does not delete it
    // a second time.
    delete mirror;
}

TEST_F(NightPainting, MenusTakeThePaletteAndTheSectionMenuHook)
{
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("File"));
    QMenu* recent = file->addMenu(QStringLiteral("Recent"));
    SetNightMode(true);
    ThemeMenu(&bar);
    // Theming a menu reaches its submenus too: recent is never passed itself, yet it has the night
    // colour below. A null menu is accepted.
    ThemeMenu(file);
    ThemeMenu(nullptr);
    EXPECT_EQ(bar.palette().color(QPalette::Window), ColorToQColor(NightPalette[tcToolbar]));
    EXPECT_EQ(file->palette().color(QPalette::Window), ColorToQColor(NightPalette[tcBtnFace]));
    EXPECT_EQ(recent->palette().color(QPalette::Window), ColorToQColor(NightPalette[tcBtnFace]));
    EXPECT_EQ(file->palette().color(QPalette::Highlight), ColorToQColor(NightPalette[tcBtnDown]));
    // Added after ThemeMenu on purpose: the colours sit in the menu's palette, so later actions
    // get them without another call.
    file->addAction(QStringLiteral("Open"));
    file->addAction(QStringLiteral("Quit"))->setEnabled(false);
    EXPECT_EQ(CountNonNightPixels(file->grab().toImage()), 0);
    platform::testing::KeepShot(file, "night-menu");

    SetNightMode(false);
    ThemeMenu(file);
    // By day the submenu is back at the application's palette for its widget class.
    EXPECT_EQ(recent->palette().color(QPalette::Window), QApplication::palette(recent).color(QPalette::Window));

    QDialog dialog;
    AttachFlatDialogHelper(&dialog);
    ASSERT_TRUE(bool(ThemeMenuHook));
}

TEST_F(NightPainting, DialogHelperEscAndEnter)
{
    enum TSetup
    {
        NoButtons,
        CancelButton,
        FocusOnEdit,
        FocusOnFlatButton,
        ShiftedEsc
    };
    struct TCase
    {
        TSetup Setup;
        int Key;
        int Result;      // the dialog's result, -1 when it stays open
        int DefaultHits; // clicks of the default button
        int OtherHits;   // clicks of the other (cancel or focused) button
    };
    // Esc presses the cancel button, or gives mrCancel if there is none; Qt's own reject() would
    // leave 0. Enter presses the default button (6) unless a flat button has the focus, which then
    // wins (5). With Shift the key does nothing and the dialog stays open.
    const TCase cases[] = {
        {NoButtons, Qt::Key_Escape, mrCancel, 0, 0}, {CancelButton, Qt::Key_Escape, 5, 0, 1},
        {FocusOnEdit, Qt::Key_Return, 6, 1, 0},      {FocusOnFlatButton, Qt::Key_Return, 5, 0, 1},
        {ShiftedEsc, Qt::Key_Escape, -1, 0, 0},
    };
    for (const TCase& c : cases)
    {
        QDialog dialog;
        dialog.resize(300, 120);
        auto* edit = new QLineEdit(&dialog);
        edit->setGeometry(10, 10, 100, 24);
        TFlatButton* other = nullptr;
        TFlatButton* def = nullptr;
        int defaultHits = 0, otherHits = 0;
        if (c.Setup != NoButtons)
        {
            def = new TFlatButton(&dialog);
            def->Default = true;
            def->ModalResult = 6;
            def->setGeometry(120, 80, 80, 28);
            def->OnClick = [&](TFlatButton*) { ++defaultHits; };
            other = new TFlatButton(&dialog);
            other->Cancel = true;
            other->ModalResult = 5;
            other->setGeometry(210, 80, 80, 28);
            other->OnClick = [&](TFlatButton*) { ++otherHits; };
        }
        AttachFlatDialogHelper(&dialog);
        dialog.open();
        QWidget* target = c.Setup == FocusOnFlatButton ? static_cast<QWidget*>(other) : edit;
        // Focus is set after open(), since showing a dialog may choose a focus widget of its own.
        target->setFocus();
        QTest::keyClick(target, Qt::Key(c.Key), c.Setup == ShiftedEsc ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(dialog.isVisible() ? -1 : dialog.result(), c.Result) << int(c.Setup);
        EXPECT_EQ(defaultHits, c.DefaultHits) << int(c.Setup);
        EXPECT_EQ(otherHits, c.OtherHits) << int(c.Setup);
    }

    // Enter while a combo box's list is dropped down belongs to the list.
    QDialog dialog;
    auto* combo = new QComboBox(&dialog);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    auto* def = new TFlatButton(&dialog);
    def->Default = true;
    int hits = 0;
    def->OnClick = [&](TFlatButton*) { ++hits; };
    AttachFlatDialogHelper(&dialog);
    dialog.show();
    combo->setFocus();
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    // The same key is sent twice, with the list open and then closed. Only the second may reach
    // the default button, so hits goes from 0 to 1.
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(hits, 0);
    combo->hidePopup();
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(hits, 1);
}

TEST_F(NightPainting, MessageBoxAtNight)
{
    SetNightMode(true);
    struct TCase
    {
        TMsgDlgButtons Buttons;
        std::vector<QString> Captions;
        std::vector<bool> Cancel;
        int EscResult;
    };
    // The set of flags carries no order, so the captions show the fixed one: Cancel, Yes, No
    // becomes Yes, No, Cancel. Help gets no button and an empty set gets OK. A lone OK also
    // cancels, but beside Close it does not. If both No and Cancel carry the flag, Esc takes No,
    // the leftmost. With no cancel button, as for Retry, Ignore, Abort, the answer is mrCancel.
    const TCase cases[] = {
        {mbCancel | mbYes | mbNo, {"Yes", "No", "Cancel"}, {false, true, true}, mrNo},
        {0, {"OK"}, {true}, mrOk},
        {mbHelp | mbAbort | mbRetry | mbIgnore, {"Retry", "Ignore", "Abort"}, {false, false, false}, mrCancel},
        {mbYesToAll | mbNoToAll | mbAll | mbClose | mbOK,
         {"Yes to all", "No to all", "OK", "All", "Close"},
         {false, false, false, false, true},
         mrClose},
    };
    for (const TCase& c : cases)
    {
        auto dialog = BuildFlatMessageDlg(QStringLiteral("Title"), QStringLiteral("Short text"),
                                          TMsgDlgType::mtConfirmation, c.Buttons);
        const auto buttons = Buttons(dialog.get());
        ASSERT_EQ(buttons.size(), c.Captions.size());
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            EXPECT_EQ(buttons[i]->Text(), c.Captions[i]);
            // The leftmost button is the default one, whatever its kind.
            EXPECT_EQ(buttons[i]->Default, i == 0);
            EXPECT_EQ(buttons[i]->Cancel, c.Cancel[i]) << c.Captions[i].toStdString();
            EXPECT_EQ(buttons[i]->width(), ScalePx(88));
        }
        // The last button ends 16 pixels before the right edge.
        EXPECT_EQ(buttons.back()->geometry().right() + 1, dialog->width() - ScalePx(16));
        // Esc answers what closing the window answers (the window, shown, is not run modally here).
        dialog->show();
        // A key goes to the widget with the focus and rises from there; the dialog itself is the
        // target if no widget has it.
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog.get(), Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        const int result = dialog->result();
        // mrNone means closed without a button. It is turned into mrCancel here, as the dialog was
        // only shown and no modal call did it.
        EXPECT_EQ(result == mrNone ? mrCancel : result, c.EscResult);
    }

    // A long message wraps at 420 pixels and makes the window taller, not wider.
    const QString longText = QString(QStringLiteral("wrapping words ")).repeated(40);
    auto small = BuildFlatMessageDlg(QStringLiteral("T"), QStringLiteral("One line"), TMsgDlgType::mtError, mbOK);
    auto large = BuildFlatMessageDlg(QStringLiteral("T"), longText, TMsgDlgType::mtError, mbOK);
    EXPECT_GT(large->height(), small->height() + 40);
    // Left offset of the text, widest text line and right margin: 56 + 420 + 20 = 496 at a scale
    // of one. The 600 characters have to go into height.
    EXPECT_LE(large->width(), ScalePx(56) + ScalePx(420) + ScalePx(20));
    EXPECT_EQ(small->height(), ScalePx(48) + ScalePx(64));
    auto* glyph = large->findChild<QLabel*>(QStringLiteral("Glyph"));
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->text(), QString::fromUtf8("\xC3\x97"));
    EXPECT_EQ(large->findChild<QLabel*>(QStringLiteral("Message"))->x(), ScalePx(56));
    // A custom dialog has no glyph, so its text starts at the margin of 16 and not at 56.
    auto custom = BuildFlatMessageDlg(QStringLiteral("T"), QStringLiteral("x"), TMsgDlgType::mtCustom, mbOK);
    EXPECT_EQ(custom->findChild<QLabel*>(QStringLiteral("Glyph")), nullptr);
    EXPECT_EQ(custom->findChild<QLabel*>(QStringLiteral("Message"))->x(), ScalePx(16));
    large->show();
    ApplyThemeToForm(large.get());
    platform::testing::KeepShot(large.get(), "night-message");

    // A click answers the button's result; a window closed otherwise answers cancel.
    auto clicked = BuildFlatMessageDlg(QStringLiteral("Q"), QStringLiteral("Sure?"), TMsgDlgType::mtWarning,
                                       mbYes | mbNo | mbCancel);
    clicked->show();
    // Index 1 from the left is No, given the order Yes, No, Cancel.
    Buttons(clicked.get())[1]->Click();
    EXPECT_EQ(clicked->result(), mrNo);
    auto closed =
        BuildFlatMessageDlg(QStringLiteral("Q"), QStringLiteral("Sure?"), TMsgDlgType::mtWarning, mbYes | mbNo);
    closed->show();
    closed->reject();
    EXPECT_EQ(closed->result(), mrNone);

    // The whole call asks the dialog service with the buttons' results in their order.
    std::vector<int32_t> offered;
    // Needs a name: a temporary would be gone before the two calls below. The lambda writes to
    // offered, which is declared earlier and so outlives it.
    const platform::TScopedDialogAnswers answers(
        {.Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>& results)
         {
             EXPECT_EQ(title, "Q");
             EXPECT_FALSE(text.empty());
             offered = results;
             // Picks the second result when Cancel comes last, otherwise the first: {Yes, No,
             // Cancel} gives No, and the lone {OK} gives OK without reading a second element.
             return results.back() == mrCancel ? results[1] : results.front();
         }});
    EXPECT_EQ(
        FlatMessageDlg(QStringLiteral("Q"), QStringLiteral("Sure?"), TMsgDlgType::mtWarning, mbYes | mbNo | mbCancel),
        mrNo);
    EXPECT_EQ(offered, (std::vector<int32_t>{mrYes, mrNo, mrCancel}));
    EXPECT_EQ(FlatMessageDlg(QStringLiteral("Q"), QStringLiteral("Done."), TMsgDlgType::mtInformation, 0), mrOk);
    EXPECT_EQ(offered, (std::vector<int32_t>{mrOk}));
}

TEST_F(NightPainting, InputQueryOkAndCancel)
{
    SetNightMode(true);
    QString value = QStringLiteral("m31");
    // Esc cancels, Enter accepts what was typed.
    for (const auto& [key, result] : {std::pair{Qt::Key_Escape, int(mrCancel)}, std::pair{Qt::Key_Return, int(mrOk)}})
    {
        // The built dialog does not write to value: even after Enter has accepted m42, the check
        // further down still finds m31 as the starting text.
        auto query = BuildFlatInputQuery(QStringLiteral("Target"), QStringLiteral("Name:"), value);
        query->show();
        auto* edit = query->findChild<QLineEdit*>(QStringLiteral("Edit"));
        EXPECT_EQ(query->focusWidget(), edit);
        edit->setText(QStringLiteral("m42"));
        QTest::keyClick(edit, key);
        EXPECT_EQ(query->result(), result);
    }
    // The whole call through the dialog service: a cancel keeps the value, an answer replaces it.
    bool accept = false;
    const platform::TScopedDialogAnswers answers(
        {.Input = [&](QWidget*, const std::string& title, const std::string& prompt, std::string& text)
         {
             EXPECT_EQ(title + "|" + prompt + "|" + text, "Target|Name:|m31");
             // Writes the text even when it is about to refuse. FlatInputQuery must therefore hand
             // over a copy and store it only on true, or the cancelled call would change value.
             text = "m42";
             return accept;
         }});
    EXPECT_FALSE(FlatInputQuery(QStringLiteral("Target"), QStringLiteral("Name:"), value));
    EXPECT_EQ(value, QStringLiteral("m31"));
    accept = true;
    EXPECT_TRUE(FlatInputQuery(QStringLiteral("Target"), QStringLiteral("Name:"), value));
    EXPECT_EQ(value, QStringLiteral("m42"));

    auto dialog = BuildFlatInputQuery(QStringLiteral("Target"), QStringLiteral("Name:"), value);
    EXPECT_EQ(dialog->width(), ScalePx(316) + ScalePx(24));
    EXPECT_EQ(dialog->height(), ScalePx(112));
    dialog->show();
    ApplyThemeToForm(dialog.get());
    // Qt draws the text cursor by inverting what lies below it: the picture is taken without it.
    QImage picture = dialog->grab().toImage();
    // Blackens the inside of the edit field and leaves its 2-pixel rim to be checked. The unnamed
    // painter ends with this statement, so the picture is complete before the pixels are counted.
    QPainter(&picture).fillRect(
        dialog->findChild<QLineEdit*>(QStringLiteral("Edit"))->geometry().adjusted(2, 2, -2, -2), Qt::black);
    EXPECT_EQ(CountNonNightPixels(picture), 0);
    platform::testing::KeepShot(dialog.get(), "night-input-query");
}

} // namespace
} // namespace capture
