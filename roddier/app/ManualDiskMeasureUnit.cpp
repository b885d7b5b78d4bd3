/*
 * Lets the user fit a circle to a defocused disc in a modal window and returns its diameter and
 * centre. The state is one centre and one radius, held in image pixels. Once the window is built,
 * mouse, wheel, buttons and typed fields change them through SetCenter and SetRadius, which clamp
 * the value, rewrite the fields and redraw. DrawPicture also stores the screen-to-image scales
 * that the mouse handlers divide by, so it has to run after each layout change. ManualDiskMeasure
 * runs the window and reads the state back once it has been accepted.
 */
#include "roddier/app/ManualDiskMeasureUnit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/Dialogs.h"
#include "roddier/app/MainRules.h"
#include "roddier/views/GuiLayout.h"
#include "roddier/views/ResultsUnit.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace roddier
{
namespace
{

int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

// The parent widget owns the label through Qt's parent-child tree, so the returned pointer must
// not be deleted by hand. NewButton and NewEdit work the same way.
QLabel* NewLabel(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and a focused one
    // would then take over the Enter key from btnUse.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

void SetGreyText(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
    label->setPalette(palette);
}

} // namespace

// Stretches the image's own value range linearly to 0..255: the smallest value turns black, the
// largest white. With a range of 100 to 300, a pixel of 150 gives t = 0.25 and level 64. An empty
// image returns early, before its first element is read.
TRgbImage ManualDiskGreyImage(const framework::TDoubleImage& image)
{
    const int32_t w = image.Width(), h = image.Height();
    TRgbImage grey = NewRgbImage(w, h);
    if (image.Empty())
        return grey;
    double lo = image.Data()[0], hi = lo;
    for (size_t i = 0; i < image.Size(); ++i)
    {
        lo = std::min(lo, image.Data()[i]);
        hi = std::max(hi, image.Data()[i]);
    }
    // A flat image would divide by zero below. Widening the range by 1 makes t = 0 for its pixels,
    // so it comes out black.
    if (std::fabs(hi - lo) <= 1e-30)
        hi = lo + 1;
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* line = RgbImageLine(grey, y);
        for (int32_t x = 0; x < w; ++x)
        {
            const double t = std::clamp((image[y][x] - lo) / (hi - lo), 0.0, 1.0);
            const auto level = uint8_t(platform::Round(255 * t));
            SetRgbPixel(line, x, level, level, level);
        }
    }
    return grey;
}

// Builds the widgets, connects them, then prepares the state and draws once. Throws
// platform::Exception for an image under 8 pixels in either direction. At exactly 8 by 8 the
// centre is 3.5 and the largest centred radius 3.5, so a diameter of 7 can still pass the 5 px
// minimum in btnUseClick.
TManualDiskMeasureForm::TManualDiskMeasureForm(QWidget* owner, const framework::TDoubleImage& image,
                                               double initialDiameter)
    : QDialog(owner), image_(image)
{
    if (image.Width() < 8 || image.Height() < 8)
        throw platform::Exception("The intra-focal image is too small for manual measurement.");
    setObjectName("ManualDiskMeasureForm");
    setWindowTitle("Manual measurement of defocused intra disc");
    // The window is still hidden, so Qt holds the resize event back until it is shown. That
    // matters because resizeEvent uses child widgets and the grey picture, which do not exist yet.
    resize(S(900), S(640));

    PanelTop = new QWidget(this);
    PanelTop->setObjectName("PanelTop");
    LabelTitle = NewLabel(PanelTop, "LabelTitle", "Manual diameter measurement of defocused intra disc");
    QFont bold = LabelTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    LabelTitle->setFont(bold);
    LabelInstruction =
        NewLabel(PanelTop, "LabelInstruction",
                 "Left click or drag: set center. Right click or drag: set circle edge. Mouse wheel: change radius.");
    LabelInstruction->setWordWrap(true);
    SetGreyText(LabelInstruction);

    PanelRight = new QWidget(this);
    PanelRight->setObjectName("PanelRight");
    LabelGeometry = NewLabel(PanelRight, "LabelGeometry", "Disc geometry");
    lbCenterX = NewLabel(PanelRight, "lbCenterX", "Center X [px]:");
    lbCenterY = NewLabel(PanelRight, "lbCenterY", "Center Y [px]:");
    lbRadiusPx = NewLabel(PanelRight, "lbRadiusPx", "Radius [px]:");
    lbDiameterPx = NewLabel(PanelRight, "lbDiameterPx", "Diameter [px]:");
    QFont captionBold = lbDiameterPx->font();
    captionBold.setBold(true);
    lbDiameterPx->setFont(captionBold);
    LabelGeometry->setFont(captionBold);
    edCenterX = NewEdit(PanelRight, "edCenterX");
    edCenterY = NewEdit(PanelRight, "edCenterY");
    edRadiusPx = NewEdit(PanelRight, "edRadiusPx");
    edDiameterPx = NewEdit(PanelRight, "edDiameterPx");
    // The diameter is derived from the radius, so it is display only and ReadFields does not read
    // it. The button colour as background marks it as not editable.
    edDiameterPx->setReadOnly(true);
    QPalette face = edDiameterPx->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    edDiameterPx->setPalette(face);
    LabelFine = NewLabel(PanelRight, "LabelFine", "Fine radius adjustment");
    LabelFine->setFont(captionBold);
    btnMinus5 = NewButton(PanelRight, "btnMinus5", "- 5 px");
    btnMinus1 = NewButton(PanelRight, "btnMinus1", "- 1 px");
    btnPlus1 = NewButton(PanelRight, "btnPlus1", "+ 1 px");
    btnPlus5 = NewButton(PanelRight, "btnPlus5", "+ 5 px");
    LabelAuxiliary = NewLabel(PanelRight, "LabelAuxiliary", "Auxiliary actions");
    LabelAuxiliary->setFont(captionBold);
    btnAutoCenter = NewButton(PanelRight, "btnAutoCenter", "Set image center");
    LabelResultHint = NewLabel(PanelRight, "LabelResultHint",
                               "The green circle marks the outer edge of the defocused disc. The red cross marks the "
                               "center. After confirmation, the measured diameter is passed to the main form as an "
                               "integer number of pixels.");
    LabelResultHint->setWordWrap(true);
    LabelResultHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetGreyText(LabelResultHint);

    ImageDisk = new platform::TImage(this, "ImageDisk");
    ImageDisk->SetStretch(true);
    ImageDisk->SetProportional(true);
    ImageDisk->SetCenter(true);

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName("PanelBottom");
    btnUse = NewButton(PanelBottom, "btnUse", "&Use diameter");
    btnUse->setDefault(true);
    btnCancel = NewButton(PanelBottom, "btnCancel", "&Cancel");

    SetControlHint(edCenterX, "Centre of the disc, x [px] in the image. Left click or drag in the image sets it; a "
                              "typed value is used when the field is left.");
    SetControlHint(edCenterY, "Centre of the disc, y [px] in the image. Left click or drag in the image sets it; a "
                              "typed value is used when the field is left.");
    SetControlHint(edRadiusPx, "Radius of the outer edge of the defocused disc [px]. Right click or drag in the image, "
                               "the mouse wheel or the buttons below change it; a typed value is used when the field "
                               "is left.");
    SetControlHint(edDiameterPx,
                   "Diameter = 2 x radius [px]; this value is passed to the main window by Use diameter.");

    // The instruction may need more lines than its label has: the label and the window grow.
    topHeight_ = S(64);
    // The wrapped height is measured once, for the starting window width, and LayoutForm reuses
    // the result on later resizes.
    const int32_t instructionTop = S(34), instructionWidth = S(900) - S(24);
    const int32_t wrapped =
        WrappedCaptionHeight(LabelInstruction, LabelInstruction->text().toStdString(), instructionWidth) + 4;
    int32_t instructionHeight = S(20);
    if (wrapped > instructionHeight)
    {
        instructionHeight = wrapped;
        // With a design scale of 1, a wrapped height of 36 gives a bottom of 34 + 36 + 6 = 76, so
        // the window and the top strip both grow by 12 and the picture area keeps its height. A
        // wrapped height of 24 gives 64, which already fits.
        const int32_t bottom = instructionTop + instructionHeight + S(6);
        if (bottom > topHeight_)
        {
            // Uses the old topHeight_ to find the growth, so it must come before the assignment
            // below.
            resize(width(), height() + bottom - topHeight_);
            topHeight_ = bottom;
        }
    }
    instructionHeight_ = instructionHeight;

    // editingFinished comes from Enter or loss of focus, not from setText, so UpdateFields can
    // rewrite the fields without calling ReadFields again. Passing this as the context object is
    // what lets the destructor find and cut these connections.
    for (QLineEdit* edit : {edCenterX, edCenterY, edRadiusPx})
        connect(edit, &QLineEdit::editingFinished, this, [this] { ReadFields(); });
    connect(btnMinus1, &QPushButton::clicked, this, [this] { SetRadius(Radius - 1); });
    connect(btnPlus1, &QPushButton::clicked, this, [this] { SetRadius(Radius + 1); });
    connect(btnMinus5, &QPushButton::clicked, this, [this] { SetRadius(Radius - 5); });
    connect(btnPlus5, &QPushButton::clicked, this, [this] { SetRadius(Radius + 5); });
    // Pixel indices start at 0, so the middle of a 640 pixel wide image is 319.5, not 320.
    connect(btnAutoCenter, &QPushButton::clicked, this,
            [this] { SetCenter((image_.Width() - 1) / 2.0, (image_.Height() - 1) / 2.0); });
    connect(btnUse, &QPushButton::clicked, this, [this] { btnUseClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    ImageDisk->OnMouseDown = [this](platform::TImage*, platform::TMouseButton button, platform::TShiftState, int32_t x,
                                    int32_t y) { ImageDiskMouseDown(button, x, y); };
    ImageDisk->OnMouseMove = [this](platform::TImage*, platform::TShiftState, int32_t x, int32_t y)
    { ImageDiskMouseMove(x, y); };
    ImageDisk->OnMouseUp = [this](platform::TImage*, platform::TMouseButton, platform::TShiftState, int32_t, int32_t)
    { ImageDiskMouseUp(); };
    ImageDisk->OnMouseWheel = [this](QWidget*, platform::TShiftState shift, int32_t delta, QPoint, bool& handled)
    { ImageDiskMouseWheel(shift, delta, handled); };

    // Preparation.
    CenterX = (image.Width() - 1) / 2.0;
    CenterY = (image.Height() - 1) / 2.0;
    // A starting diameter of 100 gives radius 50. At 4 or less it is not used, and the radius
    // becomes 40% of the shorter side, for example 192 for a 640 by 480 image.
    Radius = initialDiameter > 4 ? initialDiameter / 2 : 0.4 * std::min(image.Width(), image.Height());
    // Built once and kept without marks; DrawPicture paints the circle and cross on a fresh copy
    // each time.
    Grey = ManualDiskGreyImage(image);
    // Layout comes first because DrawPicture takes its bitmap size from ImageDisk.
    LayoutForm();
    UpdateFields();
    DrawPicture();
}

// Disconnects by sender and receiver, which removes whatever links these three fields have to this
// form, whatever the signal.
TManualDiskMeasureForm::~TManualDiskMeasureForm()
{
    // The dialog's own destructor hides it, and the hide takes the focus from a field, whose
    // "editing finished" would then read the fields of a window that is half gone.
    for (QLineEdit* edit : {edCenterX, edCenterY, edRadiusPx})
        disconnect(edit, nullptr, this, nullptr);
}

// Places every widget from the current window size. The panels and ImageDisk use window
// coordinates, while controls on a panel are relative to that panel. The lower bounds of 1 and 10
// keep sizes positive in a very small window.
void TManualDiskMeasureForm::LayoutForm()
{
    const int32_t w = width(), h = height();
    const int32_t rightWidth = S(250), bottomHeight = S(46);
    PanelTop->setGeometry(0, 0, w, topHeight_);
    LabelTitle->setGeometry(S(12), S(8), std::max(10, w - S(24)), S(22));
    LabelInstruction->setGeometry(S(12), S(34), std::max(10, w - S(24)), instructionHeight_);
    PanelBottom->setGeometry(0, h - bottomHeight, w, bottomHeight);
    const int32_t middle = std::max(1, h - topHeight_ - bottomHeight);
    PanelRight->setGeometry(w - rightWidth, topHeight_, rightWidth, middle);
    ImageDisk->setGeometry(S(8), topHeight_, std::max(1, w - rightWidth - S(16)), middle);

    const int32_t left = S(10), labelWidth = S(100), editLeft = S(114), editWidth = S(120), row = S(30);
    int32_t top = S(4);
    LabelGeometry->setGeometry(left, top, rightWidth - 2 * left, S(20));
    top += S(26);
    const std::pair<QLabel*, QLineEdit*> fields[] = {
        {lbCenterX, edCenterX}, {lbCenterY, edCenterY}, {lbRadiusPx, edRadiusPx}, {lbDiameterPx, edDiameterPx}};
    for (const auto& [label, edit] : fields)
    {
        label->setGeometry(left, top + S(3), labelWidth, S(20));
        edit->setGeometry(editLeft, top, editWidth, S(24));
        top += row;
    }
    top += S(8);
    LabelFine->setGeometry(left, top, rightWidth - 2 * left, S(20));
    top += S(26);
    // Four buttons share the panel width less two margins and three gaps: (250 - 20 - 18) / 4 = 53
    // at a design scale of 1.
    const int32_t buttonWidth = (rightWidth - 2 * left - 3 * S(6)) / 4;
    int32_t x = left;
    for (QPushButton* button : {btnMinus5, btnMinus1, btnPlus1, btnPlus5})
    {
        button->setGeometry(x, top, buttonWidth, S(26));
        x += buttonWidth + S(6);
    }
    top += S(40);
    LabelAuxiliary->setGeometry(left, top, rightWidth - 2 * left, S(20));
    top += S(26);
    btnAutoCenter->setGeometry(left, top, rightWidth - 2 * left, S(26));
    top += S(40);
    // The hint takes the height that is left. At scale 1 and a 640 pixel high window with a 64
    // pixel top strip, middle is 530 and top is 290, which leaves 530 - 12 - 290 = 228.
    LabelResultHint->setGeometry(left, top, rightWidth - 2 * left, std::max(S(20), middle - S(12) - top));
    // Anchored to the right edge and placed first, since btnUse takes its position from it.
    btnCancel->setGeometry(w - S(12) - S(110), S(10), S(110), S(28));
    btnUse->setGeometry(btnCancel->x() - S(8) - S(130), S(10), S(130), S(28));
}

// The redraw follows the layout because a new picture size changes both ScaleX and ScaleY; with
// old scales, mouse positions would map to the wrong image pixels.
void TManualDiskMeasureForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutForm();
    DrawPicture();
}

// Takes image pixels and keeps the centre on the image, so x runs from 0 to 639 for a width of
// 640. Radius is left as it is.
void TManualDiskMeasureForm::SetCenter(double x, double y)
{
    CenterX = std::clamp(x, 0.0, double(image_.Width() - 1));
    CenterY = std::clamp(y, 0.0, double(image_.Height() - 1));
    UpdateFields();
    DrawPicture();
}

// Limits the radius so that the circle stays inside the image around the current centre. In a 101
// by 101 image with the centre at (30, 50), the distances to the edges are 30, 50, 70 and 50, so
// the limit is 30.
void TManualDiskMeasureForm::SetRadius(double r)
{
    const double limit = std::min({CenterX, CenterY, image_.Width() - 1 - CenterX, image_.Height() - 1 - CenterY});
    // The order decides which bound wins: the edge limit is applied last, so near a border the
    // radius can drop below 2, down to 0 with the centre on the edge. Calling std::clamp here
    // would be undefined when the limit is below 2.
    r = std::max(r, 2.0);
    r = std::min(r, limit);
    Radius = r;
    UpdateFields();
    DrawPicture();
}

void TManualDiskMeasureForm::UpdateFields()
{
    edCenterX->setText(QString::fromStdString(platform::FormatFloat("0.00", CenterX)));
    edCenterY->setText(QString::fromStdString(platform::FormatFloat("0.00", CenterY)));
    edRadiusPx->setText(QString::fromStdString(platform::FormatFloat("0.00", Radius)));
    edDiameterPx->setText(QString::fromStdString(platform::FormatFloat("0.00", 2 * Radius)));
}

// Applies typed values, with the current state as the default for each field. The fields carry two
// decimals, so the state takes on that precision here.
void TManualDiskMeasureForm::ReadFields()
{
    const double x = ParseFloatDefault(edCenterX->text().toStdString(), CenterX);
    const double y = ParseFloatDefault(edCenterY->text().toStdString(), CenterY);
    // All three texts must be read before SetCenter, which rewrites every field from the state and
    // would replace a newly typed radius with the old one.
    const double r = ParseFloatDefault(edRadiusPx->text().toStdString(), Radius);
    SetCenter(x, y);
    // Comes after SetCenter because the radius limit depends on the new centre.
    SetRadius(r);
}

// Renders a bitmap of the same size as ImageDisk, so a mouse position in the control divided by
// the scale gives image pixels. The two axes scale separately, so if the proportions differ, the
// circle is drawn as an ellipse that still matches the stretched picture.
void TManualDiskMeasureForm::DrawPicture()
{
    int32_t tw = ImageDisk->width(), th = ImageDisk->height();
    // A control without a usable size falls back to the image size, which makes that scale 1.
    if (tw < 2)
        tw = image_.Width();
    if (th < 2)
        th = image_.Height();
    ScaleX = double(tw) / image_.Width();
    ScaleY = double(th) / image_.Height();
    QImage grey;
    RgbImageToBitmap(Grey, grey);
    QImage bitmap(tw, th, QImage::Format_RGB888);
    QPainter painter(&bitmap);
    painter.drawImage(QRect(0, 0, tw, th), grey);
    const QPoint centre(int(platform::Round(CenterX * ScaleX)), int(platform::Round(CenterY * ScaleY)));
    painter.setPen(QPen(QColor(0, 255, 0), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, int(platform::Round(Radius * ScaleX)), int(platform::Round(Radius * ScaleY)));
    painter.setPen(QPen(QColor(255, 0, 0), 1));
    painter.drawLine(centre.x() - 8, centre.y(), centre.x() + 8, centre.y());
    painter.drawLine(centre.x(), centre.y() - 8, centre.x(), centre.y() + 8);
    // Painting must be finished before the bitmap is handed over.
    painter.end();
    ImageDisk->Picture().Assign(bitmap);
}

// Left sets the centre, right sets the radius to the distance from the centre, and both start a
// drag. At a scale of 2, a click at x = 300 means image x = 150. A right click 3 pixels across and
// 4 down from the centre gives radius 5.
void TManualDiskMeasureForm::ImageDiskMouseDown(platform::TMouseButton button, int32_t x, int32_t y)
{
    const double ix = ScaleX > 0 ? x / ScaleX : 0, iy = ScaleY > 0 ? y / ScaleY : 0;
    if (button == platform::TMouseButton::mbLeft)
    {
        DraggingCenter = true;
        SetCenter(ix, iy);
    }
    else if (button == platform::TMouseButton::mbRight)
    {
        DraggingRadius = true;
        SetRadius(std::hypot(ix - CenterX, iy - CenterY));
    }
}

void TManualDiskMeasureForm::ImageDiskMouseMove(int32_t x, int32_t y)
{
    const double ix = ScaleX > 0 ? x / ScaleX : 0, iy = ScaleY > 0 ? y / ScaleY : 0;
    if (DraggingCenter)
        SetCenter(ix, iy);
    if (DraggingRadius)
        SetRadius(std::hypot(ix - CenterX, iy - CenterY));
}

// Is not told which button was released, so letting go of either one ends both kinds of drag.
void TManualDiskMeasureForm::ImageDiskMouseUp()
{
    DraggingCenter = false;
    DraggingRadius = false;
}

// One step per event, 1 px or 5 px with Shift, whatever the size of delta; only its sign counts.
// SetRadius bounds the result, so stepping down from 3 by 5 ends at 2 unless the edge limit is
// smaller.
void TManualDiskMeasureForm::ImageDiskMouseWheel(platform::TShiftState shift, int32_t delta, bool& handled)
{
    const double step = (shift & platform::ssShift) ? 5 : 1;
    if (delta > 0)
        SetRadius(Radius + step);
    else if (delta < 0)
        SetRadius(Radius - step);
    handled = true;
}

void TManualDiskMeasureForm::btnUseClick()
{
    // Picks up text still being edited and applies the radius limit before the check, so the test
    // sees the values that will be returned.
    ReadFields();
    // Below 5 px the window stays open after the warning, and the user can correct the circle.
    if (2 * Radius >= 5)
        accept();
    else
        platform::ShowMessageBox(platform::TMessageKind::mtWarning, "Disc diameter",
                                 "The selected diameter must be at least 5 px.", this);
}

// Returns true only if the user confirmed. An exception from the form's constructor, for an image
// that is too small, passes on to the caller.
bool ManualDiskMeasure(QWidget* owner, const framework::TDoubleImage& image, double initialDiameter, double& diameter,
                       double& centreX, double& centreY)
{
    // Cleared before the form is created, so the outputs are 0 after a cancel or an exception.
    diameter = centreX = centreY = 0;
    TManualDiskMeasureForm form(owner, image, initialDiameter);
    if (form.exec() != QDialog::Accepted)
        return false;
    diameter = 2 * form.Radius;
    centreX = form.CenterX;
    centreY = form.CenterY;
    return true;
}

} // namespace roddier
