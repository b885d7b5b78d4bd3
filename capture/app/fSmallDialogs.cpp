// The about box, the park warning and the manual filter prompt of the camera program.

#include "capture/app/fSmallDialogs.h"

#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Graphics.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

namespace capture
{

namespace
{

// Takes design pixels, as all the numbers in the constructors below are, and scales each one
// separately. Passing a value that has already been through ScalePx would scale it twice.
void Bounds(QWidget* w, int32_t x, int32_t y, int32_t width, int32_t height)
{
    platform::SetBounds(w, ScalePx(x), ScalePx(y), ScalePx(width), ScalePx(height));
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

TFlatButton* Button(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new TFlatButton(parent);
    b->setObjectName(name);
    b->SetText(caption);
    return b;
}

// The forms are placed in screen pixels already: PrepareForm must not scale them again.
void Finish(QDialog* form)
{
    // Holds the screen's density times the GUI scale: 96 pixels per inch at 150 percent gives 144.
    // It has to be set before PrepareForm runs.
    form->setProperty("PixelsPerInch", MulDiv(ScreenPixelsPerInch(), UiScalePercent(), 100));
    PrepareForm(form);
    CentreOnMainWindow(form);
    AttachFlatDialogHelper(form);
}

// A picture of the about box: a small telescope drawn in the theme's highlight colour.
QPixmap LogoPicture(int32_t size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const TColor c = platform::ColorToRGB(ThemeColor(tcAccent));
    const QColor colour(platform::Red(c), platform::Green(c), platform::Blue(c));
    p.setPen(QPen(colour, size / 16.0));
    p.setBrush(colour);
    // The tube is drawn around the origin, so the origin moves to the middle first and the
    // rotation then tilts the tube about that point. Negative angles turn counterclockwise, which
    // lifts the right end.
    p.translate(size / 2.0, size / 2.0);
    p.rotate(-30);
    p.drawRoundedRect(QRectF(-size * 0.38, -size * 0.09, size * 0.7, size * 0.18), 3, 3);
    // The legs are given in plain picture coordinates, so the tilt has to be undone first. For a
    // size of 72 the left leg runs from (36, 39.6) to (21.6, 68.4).
    p.resetTransform();
    p.drawLine(QPointF(size * 0.5, size * 0.55), QPointF(size * 0.3, size * 0.95));
    p.drawLine(QPointF(size * 0.5, size * 0.55), QPointF(size * 0.7, size * 0.95));
    return picture;
}

// Opens the product page when the link label is clicked.
class TLinkFilter : public QObject
{
public:
    TLinkFilter(QObject* parent, std::function<void()> click) : QObject(parent), click_(std::move(click)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type test comes first because the cast to QMouseEvent is valid only for mouse
        // events. The left release is consumed; everything else goes on to the label.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        {
            click_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> click_;
};

} // namespace

// ---- About ----

std::function<void(const std::string& url)> TfrmAbout::OpenUrl;

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmAbout");
    setWindowTitle("About");
    resize(ScalePx(460), ScalePx(250));
    imgLogo = Label(this, "imgLogo", QString());
    // The picture is made at the scaled size, the same that Bounds gives the label, so it is shown
    // without resampling or cropping.
    imgLogo->setPixmap(LogoPicture(ScalePx(72)));
    Bounds(imgLogo, 16, 16, 72, 72);
    lblTitle = Label(this, "lblTitle", "OrvoCapture");
    QFont title = lblTitle->font();
    title.setBold(true);
    title.setPixelSize(ScalePx(25));
    lblTitle->setFont(title);
    Bounds(lblTitle, 104, 16, 300, 32);
    lblSubtitle = Label(this, "lblSubtitle", "Software for controlling astronomical cameras");
    Bounds(lblSubtitle, 104, 56, 300, 18);
    lblInfo = Label(this, "lblInfo",
                    "Protocol support (ALPACA, INDI, ASCOM)\n"
                    "Astrometry: ASTAP (https://www.hnsky.org/astap.htm)\n"
                    "Object catalog: deep_sky.csv from ASTAP");
    Bounds(lblInfo, 104, 84, 300, 54);
    lblWeb = Label(this, "lblWeb", kOrvoCaptureWebPage);
    QFont link = lblWeb->font();
    link.setUnderline(true);
    lblWeb->setFont(link);
    lblWeb->setCursor(Qt::PointingHandCursor);
    const TColor hl = platform::ColorToRGB(ThemeColor(tcAccent));
    lblWeb->setStyleSheet(
        QString("color: rgb(%1, %2, %3);").arg(platform::Red(hl)).arg(platform::Green(hl)).arg(platform::Blue(hl)));
    // installEventFilter takes no ownership; the filter lives as long as the label because the
    // label is its parent. The label in turn belongs to this form, so the captured pointer stays
    // valid for every click.
    lblWeb->installEventFilter(new TLinkFilter(lblWeb, [this] { lblWebClick(); }));
    Bounds(lblWeb, 104, 146, 300, 18);
    lblWeb->setVisible(*kOrvoCaptureWebPage != '\0');
    btnOK = Button(this, "btnOK", "OK");
    btnOK->Default = btnOK->Cancel = true;
    btnOK->ModalResult = mrOk;
    Bounds(btnOK, 360, 206, 84, 28);
    Finish(this);
    // Keeps the user from resizing the box. A plain resize can no longer enlarge it, which is why
    // LayoutLabels sets a new fixed size.
    setFixedSize(size());
}

// Must run again after a label's text or font changes, since it measures the current text. lblWeb
// takes its place in the stack even when hidden.
void TfrmAbout::LayoutLabels()
{
    const int32_t gap = ScalePx(10);
    const int32_t margin = ScalePx(16);
    int32_t top = lblTitle->y();
    int32_t right = 0;
    for (QLabel* label : {lblTitle, lblSubtitle, lblInfo, lblWeb})
    {
        const QFontMetrics metrics(label->font());
        const QStringList lines = label->text().split('\n');
        int32_t width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        label->setWordWrap(false);
        label->setGeometry(label->x(), top, width + 4, int32_t(lines.size()) * metrics.lineSpacing());
        // QRect's bottom() is y + height - 1, hence the 1. A label at 84 with three lines of 15
        // pixels ends at 129, and with a gap of 10 the next one starts at 139.
        top = label->geometry().bottom() + 1 + gap;
        right = std::max(right, label->geometry().right() + 1);
    }
    const int32_t lastBottom = top - gap;
    // The button only ever moves down, so short texts leave it at its designed place.
    if (btnOK->y() < lastBottom + gap)
        btnOK->move(btnOK->x(), lastBottom + gap);
    // At 100 percent the button ends at 444, and with the margin of 16 that is just the designed
    // width of 460. A label 404 wide at x 104 ends at 508 and widens the box to 524.
    const int32_t needW = std::max(right, btnOK->geometry().right() + 1) + margin;
    const int32_t needH = btnOK->geometry().bottom() + 1 + margin;
    const QSize grown(std::max(width(), needW), std::max(height(), needH));
    if (grown != size())
        setFixedSize(grown);
}

void TfrmAbout::lblWebClick()
{
    // Without an address neither the hook nor the browser is called. A hook in OpenUrl replaces
    // the browser entirely.
    if (*kOrvoCaptureWebPage == '\0')
        return;
    if (OpenUrl)
        OpenUrl(kOrvoCaptureWebPage);
    else
        QDesktopServices::openUrl(QUrl(kOrvoCaptureWebPage));
}

std::unique_ptr<TfrmAbout> MakeAbout(QWidget* owner, const std::string& version)
{
    // The box is also a Qt child of the owner, so the returned pointer must be released before the
    // owner is destroyed, or the box would be deleted twice.
    auto about = std::make_unique<TfrmAbout>(owner);
    about->lblTitle->setText(QString::fromStdString("OrvoCapture " + version));
    // Comes after setText because the version changes the width of the title.
    about->LayoutLabels();
    return about;
}

void ShowAbout(QWidget* owner, const std::string& version)
{
    const std::unique_ptr<TfrmAbout> box = MakeAbout(owner, version);
    TfrmAbout& about = *box;
    // The constructor centred the box at its designed size; LayoutLabels may have enlarged it
    // since.
    CentreOnMainWindow(&about);
    // Through the dialog service, so that an answerer in the user's place sees what the box says.
    const std::string text = about.lblTitle->text().toStdString() + "\n" + about.lblSubtitle->text().toStdString() +
                             "\n" + about.lblInfo->text().toStdString();
    // mrOk is the only answer offered, matching the ModalResult of btnOK. The modal loop runs only
    // if the service calls the lambda.
    platform::AskChoice(owner, about.windowTitle().toStdString(), text, {mrOk}, [&] { return int32_t(about.exec()); });
}

// ---- Park warning ----

TfrmParkWarn::TfrmParkWarn(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmParkWarn");
    setWindowTitle("Mount is starting to move");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(ScalePx(420), ScalePx(150));
    lblMessage = Label(this, "lblMessage", QString());
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Bounds(lblMessage, 16, 12, 388, 72);
    btnStop = Button(this, "btnStop", "STOP");
    btnStop->Default = true;
    QFont bold = btnStop->font();
    bold.setBold(true);
    btnStop->setFont(bold);
    btnStop->FontColor = ThemeColor(tcErr);
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    Bounds(btnStop, 16, 100, 180, 34);
    btnClose = Button(this, "btnClose", "Close");
    btnClose->Cancel = true;
    btnClose->OnClick = [this](TFlatButton*) { CloseClick(); };
    Bounds(btnClose, 300, 100, 104, 34);
    Finish(this);
}

// The handler finds the window already closed. Without a handler the click just closes it.
void TfrmParkWarn::StopClick()
{
    close();
    if (OnStop)
        OnStop(this);
}

// OnStop is not called here: dismissing the warning requests no stop.
void TfrmParkWarn::CloseClick()
{
    close();
}

// ---- Manual filter prompt ----

TfrmFilterPrompt::TfrmFilterPrompt(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmFilterPrompt");
    setWindowTitle("RGB Live stack \u2013 manual filter");
    // setWindowFlags replaces the whole set, so Qt::Dialog has to be named again.
    // CustomizeWindowHint drops the default decorations, leaving a title bar without a close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    resize(ScalePx(340), ScalePx(200));
    lblMessage = Label(this, "lblMessage", QString());
    QFont bold = lblMessage->font();
    bold.setBold(true);
    lblMessage->setFont(bold);
    lblMessage->setWordWrap(true);
    Bounds(lblMessage, 12, 10, 316, 36);
    rgFilter = new TFlatRadioGroup(this);
    rgFilter->setObjectName("rgFilter");
    rgFilter->SetText(" Filter ");
    rgFilter->SetColumns(4);
    // The order defines the indexes that Prompt takes and SelectedFilterIndex returns: 0 is L, 1
    // is R, 2 is G and 3 is B.
    rgFilter->SetItems({"L", "R", "G", "B"});
    rgFilter->SetItemIndex(0);
    Bounds(rgFilter, 12, 50, 316, 48);
    lblCounts = Label(this, "lblCounts", QString());
    Bounds(lblCounts, 12, 104, 316, 36);
    btnGo = Button(this, "btnGo", "Capture");
    btnGo->Default = true;
    btnGo->OnClick = [this](TFlatButton*) { GoClick(); };
    Bounds(btnGo, 12, 150, 140, 32);
    btnStop = Button(this, "btnStop", "\u25a0 Stop stack");
    btnStop->setToolTip("Stops the stack just like the button in the Capture panel. Anything not saved is discarded.");
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    Bounds(btnStop, 188, 150, 140, 32);
    Finish(this);
    btnGo->setFocus();
}

// Starts a round with the given filter preselected and undoes the locking by MarkCapturing. It
// returns at once; the user's answer arrives through OnGo.
void TfrmFilterPrompt::Prompt(int32_t index)
{
    rgFilter->SetItemIndex(index);
    rgFilter->setEnabled(true);
    btnGo->setEnabled(true);
    lblMessage->setText("Turn the filter, select it and confirm.");
    show();
    // Disabling btnGo in MarkCapturing took the focus from it, and a disabled button cannot
    // receive it, so this follows setEnabled.
    btnGo->setFocus();
}

// Locks the choice so that neither the filter nor a second confirmation can come in during the
// capture. btnStop stays usable.
void TfrmFilterPrompt::MarkCapturing()
{
    rgFilter->setEnabled(false);
    btnGo->setEnabled(false);
    lblMessage->setText(QString::fromStdString("Capturing filter " + SelectedFilterName() + "\u2026"));
}

void TfrmFilterPrompt::SetCounts(const QString& text)
{
    // Repeated calls with the same counts leave the label untouched.
    if (lblCounts->text() != text)
        lblCounts->setText(text);
}

int32_t TfrmFilterPrompt::SelectedFilterIndex() const
{
    return rgFilter->ItemIndex();
}

std::string TfrmFilterPrompt::SelectedFilterName() const
{
    const int32_t i = rgFilter->ItemIndex();
    // With nothing selected the index is negative and the name is empty. After Prompt(2) the
    // result is "G".
    return i >= 0 && i < rgFilter->Items().size() ? rgFilter->Items()[i].toStdString() : std::string();
}

// Leaves the controls enabled: locking them is up to the owner, through MarkCapturing.
void TfrmFilterPrompt::GoClick()
{
    if (OnGo)
        OnGo(this);
}

// Unlike the park warning, the prompt stays open here; its owner has to hide it.
void TfrmFilterPrompt::StopClick()
{
    if (OnStop)
        OnStop(this);
}

void TfrmFilterPrompt::closeEvent(QCloseEvent* event)
{
    // An ignored close event makes close() return false and keeps the window visible. As done()
    // and reject() are empty too, accept() has no effect either; hide() or destruction ends the
    // prompt.
    event->ignore();
}

} // namespace capture
