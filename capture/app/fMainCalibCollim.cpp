// TfrmMain: the collimation readout of the Tools panel: the tool (Bahtinov mask, tri-Bahtinov
// mask, defocused star), its analysis of at most one live frame per 300 ms, the smoothed readout
// with the focuser's way, and the simulated camera's mask choice.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uSimCamera.h"
#include "capture/panels/uPanelRows.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"

#include <QComboBox>
#include <QLabel>

namespace capture
{

using panelrows::TRows;

// Chooses a measuring tool and turns live frames into a text readout. CollimationFrame passes the
// latest frame to MeasureCollimation, which limits the rate, runs the analysis for the chosen row
// and shows its result. Results and smoothing live in Collim, and CollimChange empties them
// whenever the tool or the sign changes. The simulator's mask row is laid out here but hidden, and
// UpdateSimMaskControls shows it and moves the controls below. Handlers are connected after the
// saved sign is loaded, so building triggers none of them.
void TfrmMain::BuildCollimationSection()
{
    secCollim = AddSection(ToolsHost, "Collimation and Bahtinov mask", 210);
    secCollim->setObjectName("secCollim");
    TRows rows(secCollim, ScalePx(280));
    cbCollim = rows.Row("Tool", new QComboBox(secCollim));
    cbCollim->setObjectName("cbCollim");
    // The row number is the tool: CollimChange and MeasureCollimation rely on 0 to 3 in this
    // order.
    cbCollim->addItems({"off", "Bahtinov mask", "Tri-Bahtinov mask", "defocused star"});
    lblSimMask = rows.Caption("Mask (simulator)");
    lblSimMask->setObjectName("lblSimMask");
    cbSimMask = new QComboBox(secCollim);
    cbSimMask->setObjectName("cbSimMask");
    cbSimMask->addItems({"none", "Bahtinov mask", "Tri-Bahtinov mask"});
    cbSimMask->setGeometry(rows.w / 2, rows.y, rows.w / 2 - rows.pad, rows.rowH);
    rows.y += rows.rowH + rows.pad;
    chkCollimSign = new TFlatCheck(secCollim);
    chkCollimSign->setObjectName("chkCollimSign");
    chkCollimSign->SetText("invert sign");
    chkCollimSign->setToolTip("A positive mask error means: move the focuser to a higher position.\r\n"
                              "If focusing on your telescope works the other way, check this.\r\n"
                              "Applies to both the Bahtinov and the Tri-Bahtinov mask.");
    rows.Full(chkCollimSign);
    lblCollim = new QLabel("Measurement is off.", secCollim);
    lblCollim->setObjectName("lblCollim");
    lblCollim->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rows.Full(lblCollim, ScalePx(80));
    rows.End();
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        Settings.CollimInvertSign = ini.ReadBool("Collim", "InvertSign", false);
    }
    chkCollimSign->SetCheckedQuiet(Settings.CollimInvertSign);
    chkCollimSign->setEnabled(false);
    connect(cbCollim, &QComboBox::currentIndexChanged, this, [this] { CollimChange(); });
    chkCollimSign->OnChange = [this](TFlatCheck* c)
    {
        Settings.CollimInvertSign = c->Checked();
        CollimChange();
    };
    connect(cbSimMask, &QComboBox::currentIndexChanged, this, [this] { SimMaskChange(); });
    // The simulator's choice starts hidden; the timer shows it with the simulated camera.
    lblSimMask->hide();
    cbSimMask->hide();
    // Closes the gap of the hidden mask row. In Qt, bottom() is top plus height minus 1, so for y
    // = 40 and height 24 it gives 63, and the added 1 yields the true edge 64.
    chkCollimSign->move(chkCollimSign->x(), cbCollim->geometry().bottom() + 1 + ScalePx(6));
    lblCollim->move(lblCollim->x(), chkCollimSign->geometry().bottom() + 1 + ScalePx(9));
}

// Old readings must not be averaged with those of another tool or sign, so the smoothing restarts.
// Clearing Measured lets the next frame be analysed without the 300 ms wait.
void TfrmMain::CollimChange()
{
    if (!cbCollim)
        return;
    Collim.Defocus = {};
    Collim.Bahtinov = {};
    Collim.Tri = {};
    Collim.Smooth.Count = 0;
    Collim.Measured = false;
    const int32_t tool = cbCollim->currentIndex();
    // The sign goes only into the two mask readouts, not into the defocused star's.
    chkCollimSign->setEnabled(tool == 1 || tool == 2);
    lblCollim->setText(tool <= 0 ? "Measurement is off." : "Waiting for a frame.");
    if (pbPreview)
        pbPreview->update();
}

// Skips the analysis while the stack view is shown, the tool is off or there is no usable frame.
void TfrmMain::CollimationFrame()
{
    if (cbCollim && cbCollim->currentIndex() > 0 && !StackViewShown() && LatestFrame && LatestFrame->Width > 0)
        MeasureCollimation(*LatestFrame);
}

void TfrmMain::MeasureCollimation(const TQVFrame& frame)
{
    const uint64_t now = TickMs();
    // After a measurement at 1000 ms, a frame at 1200 is dropped and one at 1300 is measured.
    // Measured covers the first frame, for which LastMs means nothing yet.
    if (Collim.Measured && now - Collim.LastMs < 300)
        return;
    Collim.LastMs = now;
    Collim.Measured = true;
    const double sign = chkCollimSign->Checked() ? -1.0 : 1.0;
    std::string text;
    switch (cbCollim->currentIndex())
    {
    case 1:
        // Each analysis starts from an empty result; only Smooth carries over from frame to frame.
        Collim.Bahtinov = {};
        AnalyseBahtinov(frame, Collim.Bahtinov);
        text = BahtinovReadout(Collim.Bahtinov, sign, Collim.Smooth);
        break;
    case 2:
        Collim.Tri = {};
        AnalyseTriBahtinov(frame, Collim.Tri);
        text = TriBahtinovReadout(Collim.Tri, sign, Collim.Smooth);
        break;
    case 3:
        Collim.Defocus = {};
        AnalyseDefocusedStar(frame, Collim.Defocus);
        text = DefocusReadout(Collim.Defocus, Collim.Smooth);
        break;
    default:
        return;
    }
    const QString shown = QString::fromStdString(text).replace("\r\n", "\n");
    if (lblCollim->text() != shown)
        lblCollim->setText(shown);
}

void TfrmMain::SimMaskChange()
{
    // An empty selection has index -1 and counts as "none".
    if (cbSimMask)
        SimMask = std::max(cbSimMask->currentIndex(), 0);
}

void TfrmMain::UpdateSimMaskControls()
{
    if (!cbSimMask)
        return;
    const bool visible = CameraWorker && dynamic_cast<TSimCamera*>(CameraDevice) != nullptr;
    // isHidden tells the row's own state; isVisible would also be false while the panel around it
    // is hidden, and the layout would be redone each time.
    if (visible == !cbSimMask->isHidden())
        return;
    cbSimMask->setVisible(visible);
    lblSimMask->setVisible(visible);
    // The sign box goes below the mask row if that is shown, otherwise directly below the tool
    // row.
    const QWidget* above = visible ? static_cast<QWidget*>(cbSimMask) : static_cast<QWidget*>(cbCollim);
    chkCollimSign->move(chkCollimSign->x(), above->geometry().bottom() + 1 + ScalePx(6));
    lblCollim->move(lblCollim->x(), chkCollimSign->geometry().bottom() + 1 + ScalePx(9));
}

} // namespace capture
