/*
 * Runs a dialog that turns telescope, camera and method entries into a defocus plan and shows it
 * as result labels and a coloured recommendation. ReadInput gathers the entries, PlanDefocus does
 * the arithmetic and Calculate stores and displays the outcome. The Calculate, Suggest and Apply
 * buttons all go through btnCalculateClick, which turns an exception into a message box and
 * answers whether the plan can be used. Plan, DefocusMm and DiscDiameterPx belong to the current
 * calculation only while PlanValid is true. Controls are positioned by hand, so a change of
 * visible fields or of size has to end in LayoutForm.
 */
#include "roddier/app/DefocusCalculatorUnit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/Dialogs.h"
#include "roddier/app/MainRules.h"
#include "roddier/views/GuiLayout.h"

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

// fromStdString decodes UTF-8, which the captions with µ, λ, ± and ∓ depend on.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The parent owns the new widget and deletes it, as in the two helpers below, so the form needs no
// clean-up of its own.
QLabel* NewLabel(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Buttons in a QDialog are auto-default unless told otherwise, and one with the focus would
    // take over the Enter key. Switching that off leaves Enter to btnCalculate, the one button
    // made default.
    button->setAutoDefault(false);
    return button;
}

double Number(const QLineEdit* edit, double defaultValue)
{
    return ParseFloatDefault(edit->text().toStdString(), defaultValue);
}

// Clamps before the conversion because casting a double outside the int32_t range is undefined. An
// entry of 5e12 becomes 2000000000, which still fits.
int32_t WholeNumber(const QLineEdit* edit, double defaultValue)
{
    const double v = std::clamp(Number(edit, defaultValue), -2.0e9, 2.0e9);
    return int32_t(platform::Round(v));
}

} // namespace

std::string DefocusMethodHint(int32_t method)
{
    switch (method)
    {
    case 1:
        return "DM: diffraction model of the pair, started from SOR - the same defocus rules as SOR; the image size "
               "must also fit the FFT grid (automatic limit 2048).";
    case 2:
        return "Multi-plane: planes -dz, -z1, 0, +z1, +dz. The outer planes define the pupil edge (W020 >= 15 "
               "waves), near-focus planes 1 - 3 waves give the strongest phase diversity; one FFT grid for all "
               "planes (limit 4096).";
    // Index 0 and any unknown value get the SOR text. Its rule solved for the defocus is W020 >=
    // n^2 / 6.4: order 12 needs 144 / 6.4 = 22.5 waves, while order 8 would need only 10, so there
    // the 15-wave minimum decides.
    default:
        return "SOR (TIE): geometric curvature signal of the INTRA / EXTRA pair. Physical model: disc 150 - 300 px, "
               "W020 at least 15 waves, for order n F_n = n^2 / (32 W020) <= 0.2 (22.5 waves for order 12).";
    }
}

TDefocusCalculatorForm::TDefocusCalculatorForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("DefocusCalculatorForm");
    setWindowTitle("Optimal defocus calculation for the Roddier method");
    // The dialog is still hidden, so Qt holds the resize event back until it is shown; by then the
    // children that LayoutForm touches exist.
    resize(S(800), S(600));

    LabelTitle = NewLabel(this, "LabelTitle", "Optimal defocus calculator");
    QFont bold = LabelTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    LabelTitle->setFont(bold);
    LabelIntro = NewLabel(this, "LabelIntro",
                          "Enter the telescope and camera parameters and the evaluation method. The calculator "
                          "determines the one-sided focus offset, the defocused-disc size and checks them against the "
                          "physical model of the method.");
    LabelIntro->setWordWrap(true);
    // Taken from the intro label and not from the title, so the headings are bold without the 1.25
    // enlargement.
    QFont heading = LabelIntro->font();
    heading.setBold(true);
    LabelInput = NewLabel(this, "LabelInput", "Input parameters");
    LabelInput->setFont(heading);
    LabelResults = NewLabel(this, "LabelResults", "Calculated values");
    LabelResults->setFont(heading);

    lbMethod = NewLabel(this, "lbMethod", "Method:");
    cbMethod = new QComboBox(this);
    cbMethod->setObjectName("cbMethod");
    // The order of the items is fixed: ReadInput casts the index to TDefocusMethod, and
    // DefocusMethodHint and cbMethodChange compare it with 1 and 2.
    cbMethod->addItems({"SOR (TIE, solution A)", "DM (diffraction model of a pair)", "Multi-plane diffraction"});
    cbMethod->setCurrentIndex(0);
    lbApertureMm = NewLabel(this, "lbApertureMm", "Aperture [mm]:");
    edApertureMm = NewEdit(this, "edApertureMm", "200");
    lbFocalLengthMm = NewLabel(this, "lbFocalLengthMm", "Focal length [mm]:");
    edFocalLengthMm = NewEdit(this, "edFocalLengthMm", "1000");
    lbPixelSizeUm = NewLabel(this, "lbPixelSizeUm", "Pixel size [um]:");
    edPixelSizeUm = NewEdit(this, "edPixelSizeUm", "2.9");
    lbBinning = NewLabel(this, "lbBinning", "Binning:");
    edBinning = NewEdit(this, "edBinning", "1");
    lbWavelengthNm = NewLabel(this, "lbWavelengthNm", "Wavelength [nm]:");
    edWavelengthNm = NewEdit(this, "edWavelengthNm", "555");
    lbDefocusWaves = NewLabel(this, "lbDefocusWaves", "Defocus W020 [waves]:");
    // By the formulas in the hints below, 30 waves at f/5 and 555 nm mean dz = 30 * 8 * 25 * 0.555
    // um = 3.33 mm, an edge blur of about R / sqrt(60) = 0.13 R and, for order 8, F_8 = 64 / 960 =
    // 0.067, well under 0.2.
    edDefocusWaves = NewEdit(this, "edDefocusWaves", "30");
    lbZernikeOrder = NewLabel(this, "lbZernikeOrder", "Zernike order:");
    edZernikeOrder = NewEdit(this, "edZernikeOrder", "8");
    lbNearFocusWaves = NewLabel(this, "lbNearFocusWaves", "Near-focus W020 [waves]:");
    edNearFocusWaves = NewEdit(this, "edNearFocusWaves", "2");
    lbCropPx = NewLabel(this, "lbCropPx", "Image size [px]:");
    edCropPx = NewEdit(this, "edCropPx", "0");
    LabelHint = NewLabel(this, "LabelHint", "");
    LabelHint->setWordWrap(true);
    LabelHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lblFRatio = NewLabel(this, "lblFRatio", "");
    lblEffectivePixel = NewLabel(this, "lblEffectivePixel", "");
    lblDefocusMm = NewLabel(this, "lblDefocusMm", "");
    lblDefocusMm->setFont(heading);
    lblTotalTravelMm = NewLabel(this, "lblTotalTravelMm", "");
    lblDiskDiameterPx = NewLabel(this, "lblDiskDiameterPx", "");
    lblDiskDiameterPx->setFont(heading);
    lblDiskRadiusPx = NewLabel(this, "lblDiskRadiusPx", "");
    lblEdgeBlur = NewLabel(this, "lblEdgeBlur", "");
    lblSampling = NewLabel(this, "lblSampling", "");
    lblGrid = NewLabel(this, "lblGrid", "");
    lblPlanes = NewLabel(this, "lblPlanes", "");
    for (QLabel* l : {lblGrid, lblPlanes})
        l->setWordWrap(true);
    memRecommendation = new QPlainTextEdit(this);
    memRecommendation->setObjectName("memRecommendation");
    memRecommendation->setReadOnly(true);

    btnCalculate = NewButton(this, "btnCalculate", "&Calculate");
    btnCalculate->setDefault(true);
    btnSuggest = NewButton(this, "btnSuggest", "&Suggest defocus");
    btnUseDefocus = NewButton(this, "btnUseDefocus", "&Apply to main form");
    btnClose = NewButton(this, "btnClose", "&Close");

    const std::pair<QWidget*, const char*> hints[] = {
        {cbMethod, "Evaluation method the images are taken for: SOR (TIE), DM (diffraction model of a pair) or the "
                   "Multi-plane diffraction reconstruction. The recommendations follow the physical model of the "
                   "method (docs, chapters 2.9, 6.10 and 7)."},
        {edApertureMm, "Clear aperture of the telescope [mm]."},
        {edFocalLengthMm, "Effective focal length at the camera [mm] (including a Barlow lens or reducer)."},
        {edPixelSizeUm, "Physical pixel size of the camera sensor [um] (without binning)."},
        {edBinning, "Binning used for the images (1 = none, 2 = 2x2, ...)."},
        {edWavelengthNm, "Wavelength of the test light [nm] (e.g. 550 for a green filter)."},
        {edDefocusWaves,
         "Defocus of the INTRA / EXTRA images (Multi-plane: of the outer planes) as the peak-to-valley defocus "
         "wavefront W020 = dz / (8 N^2 lambda) [waves]. Below 15 waves the SOR / DM results are attenuated by "
         "diffraction at the disc edge (blur about R / sqrt(2 W020))."},
        {edZernikeOrder, "Highest radial Zernike order of the evaluation (main window, default 8). Order n is "
                         "attenuated in SOR / DM when F_n = n^2 / (32 W020) exceeds about 0.2."},
        {edNearFocusWaves, "Multi-plane only: W020 of the planes near focus (-z1, +z1) [waves], recommended 1 - 3; "
                           "0 = only the outer pair and the focus plane."},
        {edCropPx, "DM and Multi-plane: side of the analysed images [px] for the FFT grid estimate. 0 = the disc + "
                   "25 % + 12 px (crop of the diffraction kernel); with registration in the main window the common "
                   "crop of both images is used."},
        {btnSuggest, "Sets the defocus to the larger of: the minimum for the Zernike order (F_n <= 0.2, at least 15 "
                     "waves) and the defocus giving a disc of 200 px."}};
    for (const auto& [control, hint] : hints)
        SetControlHint(control, hint);

    connect(btnCalculate, &QPushButton::clicked, this, [this] { btnCalculateClick(); });
    connect(btnSuggest, &QPushButton::clicked, this, [this] { btnSuggestClick(); });
    connect(btnUseDefocus, &QPushButton::clicked, this, [this] { btnUseDefocusClick(); });
    // Closing rejects, while btnUseDefocusClick accepts, so the dialog's result tells the caller
    // whether the defocus is to be taken over.
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    connect(cbMethod, &QComboBox::currentIndexChanged, this, [this] { cbMethodChange(); });

    ShowBareCaptions();
    // The index was set before the signal was connected, so the handler is called by hand to fill
    // in the hint, hide the fields the method does not use and place the controls.
    cbMethodChange();
}

// The second argument of each read is the fallback: 0 for most entries, 1 for binning and 8 for
// the order. Hidden fields are read too, so the near-focus and image-size entries reach
// PlanDefocus whatever the method. The index is clamped because a combo box without a selection
// reports -1.
TDefocusInput TDefocusCalculatorForm::ReadInput() const
{
    TDefocusInput in;
    in.Method = TDefocusMethod(std::clamp(cbMethod->currentIndex(), 0, 2));
    in.ApertureMm = Number(edApertureMm, 0);
    in.FocalLengthMm = Number(edFocalLengthMm, 0);
    in.PixelSizeUm = Number(edPixelSizeUm, 0);
    in.Binning = Number(edBinning, 1);
    in.WavelengthNm = Number(edWavelengthNm, 0);
    in.DefocusWaves = Number(edDefocusWaves, 0);
    in.MaxOrder = WholeNumber(edZernikeOrder, 8);
    in.NearDefocusWaves = Number(edNearFocusWaves, 0);
    in.ImageSizePx = WholeNumber(edCropPx, 0);
    return in;
}

// Throws when PlanDefocus refuses the input. PlanValid is dropped first and the plan is built in a
// local, so after a refusal Plan still holds the previous values but is marked as not current. The
// labels are not touched in that case; btnCalculateClick resets them.
void TDefocusCalculatorForm::Calculate()
{
    PlanValid = false;
    const TDefocusInput in = ReadInput();
    TDefocusPlan plan;
    std::string error;
    if (!PlanDefocus(in, plan, error))
        throw platform::Exception(error);
    Plan = plan;
    DefocusMm = plan.DefocusMm;
    DiscDiameterPx = plan.DiscPx;
    PlanValid = true;
    lblFRatio->setText(Q(platform::Format("Focal ratio: f/%.3f", {plan.FocalRatio})));
    lblEffectivePixel->setText(Q(platform::Format("Effective pixel size: %.3f µm", {plan.EffectivePixelUm})));
    lblDefocusMm->setText(Q(platform::Format("One-sided defocus: ± %.5f mm", {plan.DefocusMm})));
    lblTotalTravelMm->setText(Q(platform::Format("Total intra/extra travel: %.5f mm", {plan.TravelMm})));
    lblDiskDiameterPx->setText(Q(platform::Format("Target disc diameter: %.1f px", {plan.DiscPx})));
    lblDiskRadiusPx->setText(Q(platform::Format("Target disc radius: %.1f px", {plan.DiscPx / 2})));
    // The fraction is shown as a percentage, so 0.13 prints as "13 % R"; the doubled percent sign
    // yields a literal one.
    lblEdgeBlur->setText(
        Q(platform::Format("Edge blur: %.0f %% R (%.1f px), F_%d = %.2f",
                           {100 * plan.EdgeBlurFraction, plan.EdgeBlurPx, in.MaxOrder, plan.OrderFactor})));
    lblSampling->setText(
        Q(platform::Format("Sampling: λN %.2f µm, pixel %.2f λN", {plan.LambdaNUm, plan.PixelPerLambdaN})));
    lblGrid->setText(Q(plan.GridText));
    // The label has three forms. The pair methods show the suggested defocus with the part the
    // order demands. Multi-plane with a near-focus distance above 0 lists five planes, each ∓
    // standing for two of them plus the focus; without one, only the outer pair and the focus
    // remain.
    if (in.Method != TDefocusMethod::dfmMultiPlane)
        lblPlanes->setText(Q(platform::Format("Suggested W020: %.1f waves (order %d: %.1f waves, disc 200 px)",
                                              {plan.SuggestedDefocusWaves, in.MaxOrder, plan.OrderDefocusWaves})));
    else if (plan.NearDefocusMm > 0)
        lblPlanes->setText(
            Q(platform::Format("Planes: ∓%.4f, ∓%.4f, 0 mm (near-focus disc %.1f px); suggested outer W020 %.1f waves",
                               {plan.DefocusMm, plan.NearDefocusMm, plan.NearDiscPx, plan.SuggestedDefocusWaves})));
    else
        lblPlanes->setText(Q(platform::Format("Planes: ∓%.4f, 0 mm; suggested outer W020 %.1f waves",
                                              {plan.DefocusMm, plan.SuggestedDefocusWaves})));
    // Repainting is held off until the text and its colour are both in place, so the new text is
    // not shown in the old colour.
    memRecommendation->setUpdatesEnabled(false);
    memRecommendation->clear();
    QString text;
    // The line break goes before each message except the first, so three messages give two breaks
    // and no empty line at the end.
    for (size_t i = 0; i < plan.Messages.size(); ++i)
        text += (i ? "\n" : "") + Q(plan.Messages[i]);
    memRecommendation->setPlainText(text);
    QPalette palette = memRecommendation->palette();
    // Green stands for dflOK, blue for dflNote and dark red for any other level.
    const QColor colour = plan.Level == TDefocusLevel::dflOK     ? QColor(0, 128, 0)
                          : plan.Level == TDefocusLevel::dflNote ? QColor(0, 0, 128)
                                                                 : QColor(128, 0, 0);
    palette.setColor(QPalette::Text, colour);
    memRecommendation->setPalette(palette);
    memRecommendation->setUpdatesEnabled(true);
}

// Puts every result label back to its caption without a number, so that no figure from an earlier
// calculation stays beside entries that were refused. The default palette also removes the colour
// of the last verdict.
void TDefocusCalculatorForm::ShowBareCaptions()
{
    lblFRatio->setText("Focal ratio: ");
    lblEffectivePixel->setText("Effective pixel size: ");
    lblDefocusMm->setText("One-sided defocus: ");
    lblTotalTravelMm->setText("Total intra/extra travel: ");
    lblDiskDiameterPx->setText("Target disc diameter: ");
    lblDiskRadiusPx->setText("Target disc radius: ");
    lblEdgeBlur->setText("Edge blur: ");
    lblSampling->setText("Sampling: ");
    lblGrid->setText("FFT grid: ");
    lblPlanes->setText("Suggested W020: ");
    memRecommendation->setPlainText("Recommendation: enter the parameters and run the calculation.");
    memRecommendation->setPalette(QPalette());
}

// Answers true only when Calculate ran to its end, and the other handlers rely on that before they
// read Plan or close the dialog.
bool TDefocusCalculatorForm::btnCalculateClick()
{
    try
    {
        Calculate();
        return true;
    }
    catch (const std::exception& e)
    {
        // Calculate sets PlanValid before it fills the labels, so an exception during the display
        // would otherwise leave it true. The captions are reset before the message box opens,
        // because the form stays in sight behind it.
        PlanValid = false;
        ShowBareCaptions();
        platform::ShowMessageBox(platform::TMessageKind::mtError, "Invalid input values", e.what(), this);
        return false;
    }
}

// Calculates twice: first to get a suggestion that fits the current entries, then to show the plan
// for the defocus just written into the field. If the first run fails, the field keeps its text.
void TDefocusCalculatorForm::btnSuggestClick()
{
    if (!btnCalculateClick())
        return;
    // Rounded up to a tenth so that the entry does not fall below the suggestion: 17.32 becomes
    // ceil(173.2) / 10 = 17.4.
    const double waves = std::ceil(10 * Plan.SuggestedDefocusWaves) / 10;
    edDefocusWaves->setText(Q(platform::FormatFloat("0.0", waves)));
    btnCalculateClick();
}

// Calculates again before accepting, since the entries may have been edited after the last run. On
// an error the dialog stays open.
void TDefocusCalculatorForm::btnUseDefocusClick()
{
    if (btnCalculateClick())
        accept();
}

// Label and edit of a row are shown or hidden together, because LayoutForm looks only at the edit.
void TDefocusCalculatorForm::cbMethodChange()
{
    const int32_t method = std::clamp(cbMethod->currentIndex(), 0, 2);
    LabelHint->setText(Q(DefocusMethodHint(method)));
    lbNearFocusWaves->setVisible(method == 2);
    edNearFocusWaves->setVisible(method == 2);
    lbCropPx->setVisible(method >= 1);
    edCropPx->setVisible(method >= 1);
    LayoutForm();
    // Recalculates only when a valid plan is on display. Choosing a method before the first
    // calculation, or after a failed one, therefore brings up no error box.
    if (PlanValid)
        btnCalculateClick();
}

void TDefocusCalculatorForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutForm();
}

// Places all controls from the current size in two equal columns, carrying a running y down each.
// At scale 1 and a width of 800 the margin is 12, a column is (800 - 36) / 2 = 382 wide and the
// right one starts at 406, ending 12 before the edge.
void TDefocusCalculatorForm::LayoutForm()
{
    const int32_t w = width(), h = height(), margin = S(12);
    LabelTitle->setGeometry(margin, S(8), w - 2 * margin, S(24));
    // The returned bottom edge depends on how the text wraps, and everything below is placed from
    // it, so a narrower window pushes both columns down.
    const int32_t introBottom = PlaceWrappedLabel(LabelIntro, margin, S(36), w - 2 * margin, S(20), 0);
    const int32_t top = introBottom + S(8);
    const int32_t column = (w - 3 * margin) / 2;
    LabelInput->setGeometry(margin, top, column, S(20));
    const int32_t labelWidth = S(150), editLeft = margin + labelWidth + S(6), editWidth = column - labelWidth - S(6);
    int32_t y = top + S(26);
    lbMethod->setGeometry(margin, y + S(3), labelWidth, S(20));
    cbMethod->setGeometry(editLeft, y, editWidth, S(24));
    y += S(30);
    const std::pair<QLabel*, QLineEdit*> fields[] = {
        {lbApertureMm, edApertureMm},     {lbFocalLengthMm, edFocalLengthMm},   {lbPixelSizeUm, edPixelSizeUm},
        {lbBinning, edBinning},           {lbWavelengthNm, edWavelengthNm},     {lbDefocusWaves, edDefocusWaves},
        {lbZernikeOrder, edZernikeOrder}, {lbNearFocusWaves, edNearFocusWaves}, {lbCropPx, edCropPx}};
    for (const auto& [label, edit] : fields)
    {
        // isHidden is true only for fields switched off explicitly. isVisible would not do, since
        // it is false for every child until the dialog is shown, and the constructor already lays
        // the form out. A skipped row does not advance y, so the rows after it close up.
        if (edit->isHidden())
            continue;
        label->setGeometry(margin, y + S(3), labelWidth, S(20));
        edit->setGeometry(editLeft, y, std::min(editWidth, S(120)), S(24));
        y += S(30);
    }
    PlaceWrappedLabel(LabelHint, margin, y + S(4), column, S(40), 0);

    const int32_t right = 2 * margin + column;
    LabelResults->setGeometry(right, top, column, S(20));
    int32_t ry = top + S(26);
    for (QLabel* l : {lblFRatio, lblEffectivePixel, lblDefocusMm, lblTotalTravelMm, lblDiskDiameterPx, lblDiskRadiusPx,
                      lblEdgeBlur, lblSampling})
    {
        l->setGeometry(right, ry, column, S(20));
        ry += S(24);
    }
    for (QLabel* l : {lblGrid, lblPlanes})
        ry = PlaceWrappedLabel(l, right, ry, column, S(20), 0) + S(4);
    const int32_t buttonTop = h - margin - S(28);
    // The box takes the height left between the labels and a gap of 10 above the buttons, but at
    // least 60. With buttonTop 560 and ry 400 that is 560 - 10 - 400 - 4 = 146.
    memRecommendation->setGeometry(right, ry + S(4), column, std::max(S(60), buttonTop - S(10) - ry - S(4)));
    int32_t x = w - margin;
    // Placed from the right edge leftwards, so the list is the reverse of the order on screen. A
    // button is 100 wide, or wider if its caption needs it.
    for (QPushButton* b : {btnClose, btnUseDefocus, btnSuggest, btnCalculate})
    {
        const int32_t bw = std::max(S(100), b->sizeHint().width() + S(12));
        x -= bw;
        b->setGeometry(x, buttonTop, bw, S(28));
        x -= S(8);
    }
}

} // namespace roddier
