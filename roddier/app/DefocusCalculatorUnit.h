#pragma once
// The defocus calculator: before taking images the user enters the telescope, the camera and the
// evaluation method, and the window plans the defocus (PlanDefocus): the one-sided focuser offset,
// the disc size, the edge blur, the sampling, the FFT grid and the recommendations, with a
// suggested defocus. "Apply to main form" hands the defocus and the disc diameter to the main
// window.

#include "roddier/multiplane/DefocusPlanning.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

namespace roddier
{

// The method texts of the hint label, by method ordinal.
std::string DefocusMethodHint(int32_t method);

class TDefocusCalculatorForm : public QDialog
{
public:
    explicit TDefocusCalculatorForm(QWidget* owner);

    QLabel *LabelTitle, *LabelIntro, *LabelInput, *LabelResults, *LabelHint;
    QLabel *lbMethod, *lbApertureMm, *lbFocalLengthMm, *lbPixelSizeUm, *lbBinning, *lbWavelengthNm, *lbDefocusWaves,
        *lbZernikeOrder, *lbNearFocusWaves, *lbCropPx;
    QComboBox* cbMethod;
    QLineEdit *edApertureMm, *edFocalLengthMm, *edPixelSizeUm, *edBinning, *edWavelengthNm, *edDefocusWaves,
        *edZernikeOrder, *edNearFocusWaves, *edCropPx;
    QLabel *lblFRatio, *lblEffectivePixel, *lblDefocusMm, *lblTotalTravelMm, *lblDiskDiameterPx, *lblDiskRadiusPx,
        *lblEdgeBlur, *lblSampling, *lblGrid, *lblPlanes;
    QPlainTextEdit* memRecommendation;
    QPushButton *btnCalculate, *btnSuggest, *btnUseDefocus, *btnClose;

    bool PlanValid = false;
    double DefocusMm = 0, DiscDiameterPx = 0;
    TDefocusPlan Plan;

    // The input of the fields, read leniently.
    TDefocusInput ReadInput() const;
    // Raises the planner's refusal.
    void Calculate();
    // Calculate with its error box; whether it succeeded.
    bool btnCalculateClick();
    void btnSuggestClick();
    void btnUseDefocusClick();
    void cbMethodChange();
    void ShowBareCaptions();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutForm();
};

} // namespace roddier
