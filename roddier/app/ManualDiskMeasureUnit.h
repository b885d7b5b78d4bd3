#pragma once
// The manual disc measurement: the user places the centre and the outer edge of the defocused
// INTRA disc on a grey picture of the image when the automatic measurement is not trusted, and the
// window hands back the diameter and the centre in image pixels. Left button: centre; right
// button: edge; wheel and buttons: radius in steps of 1 or 5 px; typed values are used when a field
// is left.

#include "framework/image/shared/ImageTypes.h"
#include "platform/gui/ImageControl.h"
#include "roddier/shared/ResultsPicture.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>

namespace roddier
{

class TManualDiskMeasureForm : public QDialog
{
public:
    // Raises "The intra-focal image is too small for manual measurement." below 8 x 8 pixels. The
    // image must outlive the window.
    TManualDiskMeasureForm(QWidget* owner, const framework::TDoubleImage& image, double initialDiameter);
    ~TManualDiskMeasureForm() override;

    QWidget *PanelTop, *PanelRight, *PanelBottom;
    QLabel *LabelTitle, *LabelInstruction, *LabelGeometry, *LabelFine, *LabelAuxiliary, *LabelResultHint;
    QLabel *lbCenterX, *lbCenterY, *lbRadiusPx, *lbDiameterPx;
    QLineEdit *edCenterX, *edCenterY, *edRadiusPx, *edDiameterPx;
    QPushButton *btnMinus5, *btnMinus1, *btnPlus1, *btnPlus5, *btnAutoCenter, *btnUse, *btnCancel;
    platform::TImage* ImageDisk;

    double CenterX = 0, CenterY = 0, Radius = 0;
    bool DraggingCenter = false, DraggingRadius = false;
    double ScaleX = 0, ScaleY = 0;
    // The grey picture of the image, rendered once.
    TRgbImage Grey;

    void SetCenter(double x, double y);
    void SetRadius(double r);
    void ReadFields();
    void UpdateFields();
    void DrawPicture();
    void btnUseClick();
    void ImageDiskMouseDown(platform::TMouseButton button, int32_t x, int32_t y);
    void ImageDiskMouseMove(int32_t x, int32_t y);
    void ImageDiskMouseUp();
    void ImageDiskMouseWheel(platform::TShiftState shift, int32_t delta, bool& handled);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutForm();
    const framework::TDoubleImage& image_;
    int32_t topHeight_ = 0;
    int32_t instructionHeight_ = 0;
};

// The grey picture: 255 x (value - min) / (max - min) clamped to 0 .. 1, rounded halves to even,
// in all three channels (max = min + 1 when they are equal within 1e-30).
TRgbImage ManualDiskGreyImage(const framework::TDoubleImage& image);

// Opens the window modally; true on OK with diameter = 2 x radius and the centre, else false and
// zeros. Raises the window's "too small" message.
bool ManualDiskMeasure(QWidget* owner, const framework::TDoubleImage& image, double initialDiameter, double& diameter,
                       double& centreX, double& centreY);

} // namespace roddier
