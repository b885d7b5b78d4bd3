// The OrvoIF main window: creation of the controls, pages and menus, and their layout.
#include "interferogram/app/IFMainFormUnit.h"

#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoZernike.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "framework/views/OrvoViewDialogs.h"
#include "interferogram/app/IFJobMode.h"
#include "interferogram/app/IFMainFormParts.h"
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
#include "interferogram/model/IFTexts.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Files.h"
#include "platform/os/LargeBlocks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace interferogram
{

using namespace formparts;

// Builds the main window and keeps its pages laid out as it is resized. The constructor creates
// controls and menus first, then FormCreate attaches the zoomers, loads the settings, fills the
// controls and releases the layout code through FLayoutReady. Toolbar buttons and menu entries
// lead to the same click handlers, while edits are sorted by kind into setup, display, averaging
// and item changes. A page resize passes through eventFilter to TabResize, which moves the
// controls at once and leaves the pictures to the tmRedraw timer. FormDestroy undoes the links
// that outlive the form, and a second call does nothing.
std::string IFLegacySettingsDir;

// ---- small services ------------------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& items)
    : QGroupBox(caption, parent)
{
    // The group's own name prefixes those of its buttons, so "rgTestType" yields "rgTestType_0",
    // "rgTestType_1" and so on in the order of items.
    setObjectName(name);
    for (int i = 0; i < items.size(); ++i)
    {
        // The group is the Qt parent, so it deletes the buttons, and as siblings they exclude one
        // another. No position is set here: the creator of the group must place the buttons
        // through Buttons.
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(name + "_" + QString::number(i));
        Buttons.push_back(button);
    }
}

// Searches for the checked button and returns its position in Buttons, which is the order of the
// items given to the constructor. The result is -1 while no button is checked, so callers must not
// use it as an index without a test.
int32_t TRadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < Buttons.size(); ++i)
        if (Buttons[i]->isChecked())
            return int32_t(i);
    return -1;
}

// An index outside the list is ignored and the present choice stays, so passing -1 does not clear
// the group. A valid index checks one button and Qt unchecks the others; a real change also fires
// their toggled signals.
void TRadioGroup::SetItemIndex(int32_t index)
{
    if (index >= 0 && index < int32_t(Buttons.size()))
        Buttons[size_t(index)]->setChecked(true);
}

// Maps a reliability level to a background colour: yellow for irLimited, a pale green for irNormal
// and a stronger green for irHigh. Any value without a case of its own gets the red of the default
// branch, so a newly added level shows as red until it has a case.
platform::TColor ReliabilityColor(TIFReliability reliability)
{
    switch (reliability)
    {
    case TIFReliability::irLimited:
        return platform::RGBToColor(255, 240, 160);
    case TIFReliability::irNormal:
        return platform::RGBToColor(200, 240, 208);
    case TIFReliability::irHigh:
        return platform::RGBToColor(176, 240, 176);
    default:
        return platform::RGBToColor(255, 160, 160);
    }
}

// ---- creation ----------------------------------------------------------------------------

TIFMainForm::TIFMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("IFMainForm");
    setWindowTitle("OrvoIF - evaluation of optics from interferograms");
    setAcceptDrops(true);
    // The order matters: the menus and FormCreate need the members that CreateControls fills, and
    // FormCreate selects a page and arranges the controls on the others.
    CreateControls();
    CreateMenus();
    // The same 1200 x 721 is passed to MakeControlFrame as the design size. Both places have to
    // change together, or the fixed coordinates no longer fit the smallest window.
    resize(1200, 721);
    setMinimumSize(1200, 721);
    FormCreate();
}

TIFMainForm::~TIFMainForm()
{
    // This runs before the QMainWindow part deletes the child widgets, so the cleanup still finds
    // the controls alive.
    FormDestroy();
}

// Converts a design coordinate to the present scale of this form. The Arrange methods work with
// real page sizes, so their fixed distances pass through here, while the Create methods give plain
// design numbers.
int32_t TIFMainForm::S(int32_t design)
{
    return framework::FitScaleDesign(this, design);
}

// Builds the frame, the five pages, the shared picture menu, the save dialog and the timers.
// ConnectHandlers has to stay last, because it dereferences controls made in the toolbar and
// status callbacks as well as those on the pages.
void TIFMainForm::CreateControls()
{
    const framework::TControlFrame frame = framework::MakeControlFrame(
        this, "PageMain", {1200, 721, 36, 24},
        [this](QWidget* toolbar)
        {
            ImageLogo = framework::MakeFrameLogo(toolbar, "OrvoIF", {4, 2, 32, 32});
            framework::TToolRow tools(toolbar, 42, 5, 26);
            btNew = tools.Add("btNew", "New", 70);
            btOpenSet = tools.Add("btOpenSet", "Open set...", 100);
            btSaveSet = tools.Add("btSaveSet", "Save set...", 100);
            btAddImages = tools.Add("btAddImages", "Add images...", 115);
            btAnalyze = tools.AddBold("btAnalyze", "Analyze", 90);
            btShowProtocol = tools.Add("btShowProtocol", "Protocol...", 100);
            btSaveProtocol = tools.Add("btSaveProtocol", "Save protocol...", 130);
            btExportWft = tools.Add("btExportWft", "Export DFTFringe...", 150);
        },
        [this](QWidget* status)
        {
            lbStatus =
                MakeLabel(status, "lbStatus",
                          "Enter the optics and the test, add interferograms (Add images... or drop files) and press "
                          "Analyze.",
                          6, 2, 900);
            // The text is anchored on both sides, the bar and the Stop button only on the right,
            // so a wider window gives its extra width to the text. At the design width the text
            // ends at 906, the bar covers 910 to 1110 and the button 1116 to 1196.
            platform::LayoutOf(lbStatus).Anchors = platform::akLeft | platform::akTop | platform::akRight;
            pbProgress = new QProgressBar(status);
            pbProgress->setObjectName("pbProgress");
            pbProgress->setMaximum(1000);
            pbProgress->setTextVisible(false);
            platform::SetBounds(pbProgress, 910, 4, 200, 16);
            platform::LayoutOf(pbProgress).Anchors = platform::akTop | platform::akRight;
            pbProgress->hide();
            btStop = MakeButton(status, "btStop", "Stop", 1116, 0, 80, 24);
            platform::LayoutOf(btStop).Anchors = platform::akTop | platform::akRight;
            btStop->hide();
        });
    QWidget* client = frame.Client;
    PanelToolbar = frame.Toolbar;
    PanelStatus = frame.Status;
    PageMain = frame.Pages;
    auto addPage = [&](const char* name, const char* caption)
    {
        QWidget* page = framework::AddFramePage(PageMain, name, caption);
        // The form watches the pages for resize events, which may arrive while controls are still
        // being created. TabResize ignores them until FLayoutReady is set.
        page->installEventFilter(this);
        return page;
    };
    tsSetup = addPage("tsSetup", "Optics and test");
    tsImages = addPage("tsImages", "Interferograms");
    tsPhase = addPage("tsPhase", "Phase");
    tsResult = addPage("tsResult", "Result");
    tsAverage = addPage("tsAverage", "Average");
    platform::AutoArrange(client);

    CreateSetupPage();
    CreateImagesPage();
    CreateResultPages();

    // One popup serves all zoomable views, and its opening handler receives the popup as sender.
    // CreateZoomers hands pmImage to the views later, so it must be assigned before FormCreate
    // runs.
    const framework::TPictureMenu pictureMenu = framework::MakeFramePictureMenu(
        this, {[this](platform::TPopupMenu* sender) { pmImagePopup(sender); }, [this] { miImageFitClick(); },
               [this] { miImageSaveClick(); }, [this] { miImageSaveFullClick(); }});
    pmImage = pictureMenu.Popup;
    miImageFit = pictureMenu.Fit;
    miImageSave = pictureMenu.SaveView;
    miImageSaveFull = pictureMenu.SaveFull;

    // The dialog is created without a parent, so no Qt parent deletes it; the form owns it and
    // FormDestroy frees it.
    SaveImageDialog = new platform::TSaveDialog;
    SaveImageDialog->Title = "Save picture";
    SaveImageDialog->Filter = framework::TViewGallery::PictureFilter;

    tmTest = framework::MakeFrameTimer(this, "tmTest", 300, [this] { tmTestTimer(); });
    // TabResize restarts this timer at every resize it handles, so the costly drawing starts only
    // after a pause.
    tmRedraw = framework::MakeFrameTimer(this, "tmRedraw", 150, [this] { tmRedrawTimer(); });
    ConnectHandlers();
}

void TIFMainForm::CreateSetupPage()
{
    QWidget* p = tsSetup;
    gbOptics = MakeGroup(p, "gbOptics", "Optics", 4, 4, 586, 240);
    // Labels start at 8 and are lw wide; the inputs follow after a gap of 4, here at 8 + 250 + 4 =
    // 262. The Test group below shares both values, so the two input columns line up.
    const int32_t lw = 250, ex = 8 + lw + 4;
    // Rows are 28 apart and labels sit 2 lower than their input to align the text. Row 2, for
    // example, puts the edit at 78 and its label at 80.
    auto row = [](int32_t i) { return 22 + i * 28; };
    MakeLabel(gbOptics, "lbTitle", "Name of the optics:", 8, row(0) + 2, lw);
    edTitle = MakeEdit(gbOptics, "edTitle", ex, row(0), 310);
    MakeLabel(gbOptics, "lbDiameter", "Diameter [mm]:", 8, row(1) + 2, lw);
    edDiameter = MakeEdit(gbOptics, "edDiameter", ex, row(1), 110);
    lbFocal = MakeLabel(gbOptics, "lbFocal", "Focal length [mm]:", 8, row(2) + 2, lw);
    edFocal = MakeEdit(gbOptics, "edFocal", ex, row(2), 110);
    lbRoc = MakeLabel(gbOptics, "lbRoc", "Radius of curvature [mm]:", 8, row(3) + 2, lw);
    edRoc = MakeEdit(gbOptics, "edRoc", ex, row(3), 110);
    MakeLabel(gbOptics, "lbConic", "Target conic constant:", 8, row(4) + 2, lw);
    edConic = MakeEdit(gbOptics, "edConic", ex, row(4), 110);
    MakeLabel(gbOptics, "lbObstruction", "Central obstruction [%]:", 8, row(5) + 2, lw);
    edObstruction = MakeEdit(gbOptics, "edObstruction", ex, row(5), 110);
    MakeLabel(gbOptics, "lbWavelength", "Wavelength [nm]:", 8, row(6) + 2, lw);
    cbWavelength =
        MakeCombo(gbOptics, "cbWavelength", {"632.8", "532", "635", "650", "543.5", "594.1", "405"}, ex, row(6), 110);
    // Since a typed value need not match a list entry, ConnectHandlers listens to the text of this
    // box and not to its index.
    cbWavelength->setEditable(true);

    gbTest = MakeGroup(p, "gbTest", "Test", 4, 250, 586, 290);
    rgTestType = new TRadioGroup(gbTest, "rgTestType", "Type of the test",
                                 {"Autocollimation - Bath at the focus, flat mirror (double pass)",
                                  "Centre of curvature - mirror (OPD = 2 x surface)",
                                  "Single pass - flat with a reference / optical null"});
    platform::SetBounds(rgTestType, 8, 20, 570, 112);
    // TRadioGroup has no layout, so the buttons are placed here. The three tops are 20, 43 and 66,
    // and the last one ends at 88 inside the 112 high group; a fourth button would end at 111 and
    // leave hardly any room.
    for (size_t i = 0; i < rgTestType->Buttons.size(); ++i)
        platform::SetBounds(rgTestType->Buttons[i], 10, 20 + int32_t(i) * 23, 550, 22);
    cbArtificialNull = MakeCheck(gbTest, "cbArtificialNull",
                                 "Artificial null: subtract the target conic (centre of curvature)", 8, 138, 570);
    cbAutoInvert = MakeCheck(gbTest, "cbAutoInvert", "Invert automatically when the spherical term has the wrong sign",
                             8, 162, 570);
    cbBathCorr = MakeCheck(gbTest, "cbBathCorr", "Subtract the astigmatism of the Bath beam separation", 8, 186, 570);
    lbBeamSep = MakeLabel(gbTest, "lbBeamSep", "Beam separation [mm]:", 8, 216, lw);
    edBeamSep = MakeEdit(gbTest, "edBeamSep", ex, 214, 110);
    lbBeamAngle = MakeLabel(gbTest, "lbBeamAngle", "Beam separation angle [deg]:", 8, 244, lw);
    edBeamAngle = MakeEdit(gbTest, "edBeamAngle", ex, 242, 110);

    gbAnalysis = MakeGroup(p, "gbAnalysis", "Analysis", 596, 4, 590, 436);
    // This group has longer captions and so its own columns: inputs start at 8 + 330 + 4 = 342,
    // and the 236 wide method box ends at 578 of the 590 available.
    const int32_t alw = 330, aex = 8 + alw + 4;
    // The rows are closer here, 26 apart. The last one, arow(9), is at 254, which leaves room for
    // the check boxes placed by fixed numbers from 284 on; another row would be at 280 and run
    // into them.
    auto arow = [](int32_t i) { return 20 + i * 26; };
    MakeLabel(gbAnalysis, "lbMethod", "Method:", 8, arow(0) + 2, alw);
    cbMethod =
        MakeCombo(gbAnalysis, "cbMethod", {"FFT - carrier fringes", "PSI - phase shifted series"}, aex, arow(0), 236);
    MakeLabel(gbAnalysis, "lbZernOrder", "Zernike radial order:", 8, arow(1) + 2, alw);
    cbZernOrder = MakeCombo(gbAnalysis, "cbZernOrder", {"4", "6", "8", "10", "12", "14"}, aex, arow(1), 80);
    MakeLabel(gbAnalysis, "lbFilterRel", "Sideband filter [x carrier]:", 8, arow(2) + 2, alw);
    edFilterRel = MakeEdit(gbAnalysis, "edFilterRel", aex, arow(2), 80);
    MakeLabel(gbAnalysis, "lbDCRadius", "DC region [fringes]:", 8, arow(3) + 2, alw);
    edDCRadius = MakeEdit(gbAnalysis, "edDCRadius", aex, arow(3), 80);
    MakeLabel(gbAnalysis, "lbEdgeMask", "Rim excluded [% of R]:", 8, arow(4) + 2, alw);
    edEdgeMask = MakeEdit(gbAnalysis, "edEdgeMask", aex, arow(4), 80);
    MakeLabel(gbAnalysis, "lbSmooth", "Smoothing sigma [map px]:", 8, arow(5) + 2, alw);
    edSmooth = MakeEdit(gbAnalysis, "edSmooth", aex, arow(5), 80);
    MakeLabel(gbAnalysis, "lbMaxPupil", "Max. pupil diameter [px]:", 8, arow(6) + 2, alw);
    edMaxPupil = MakeEdit(gbAnalysis, "edMaxPupil", aex, arow(6), 80);
    MakeLabel(gbAnalysis, "lbExtrapIter", "Fringe extrapolation iterations:", 8, arow(7) + 2, alw);
    edExtrapIter = MakeEdit(gbAnalysis, "edExtrapIter", aex, arow(7), 80);
    MakeLabel(gbAnalysis, "lbChannel", "Colour channel:", 8, arow(8) + 2, alw);
    cbChannel =
        MakeCombo(gbAnalysis, "cbChannel", {"automatic", "luminance", "red", "green", "blue"}, aex, arow(8), 120);
    MakeLabel(gbAnalysis, "lbMinContrast", "Leave out fringe contrast below [x median]:", 8, arow(9) + 2, alw);
    edMinContrast = MakeEdit(gbAnalysis, "edMinContrast", aex, arow(9), 80);
    cbRefine =
        MakeCheck(gbAnalysis, "cbRefine", "Second pass (adaptive demodulation by the fitted phase)", 8, 284, 570);
    MakeLabel(gbAnalysis, "lbRemove", "Piston, tilt and defocus are always removed; remove also:", 8, 310, 570);
    cbRemoveAstig = MakeCheck(gbAnalysis, "cbRemoveAstig", "astigmatism", 8, 332, 150);
    cbRemoveComa = MakeCheck(gbAnalysis, "cbRemoveComa", "coma", 166, 332, 150);
    cbRemoveSph = MakeCheck(gbAnalysis, "cbRemoveSph", "spherical aberration", 324, 332, 250);
    cbShowFringe = MakeCheck(gbAnalysis, "cbShowFringe", "Fringe / Wyant order", 8, 358, 250);
    cbAnnular = MakeCheck(gbAnalysis, "cbAnnular", "annular", 266, 358, 150);
    cbRemoveStripes = MakeCheck(gbAnalysis, "cbRemoveStripes", "Remove sensor banding", 8, 384, 250);
    cbAdaptiveFilter = MakeCheck(gbAnalysis, "cbAdaptiveFilter", "Narrower sideband if noisy", 266, 384, 300);

    gbDark = MakeGroup(p, "gbDark", "Calibration frames", 596, 446, 590, 124);
    cbDark = MakeCheck(gbDark, "cbDark", "Calibrate the images", 8, 22, 250);
    btDark = MakeButton(gbDark, "btDark", "Calibration...", 266, 20, 130);
    lbDarkFile = MakeLabel(gbDark, "lbDarkFile", "", 8, 52, 574, 44);
    lbDarkFile->setWordWrap(true);
}

void TIFMainForm::CreateImagesPage()
{
    QWidget* p = tsImages;
    // The two lists run in parallel, one width for each of the twelve captions. The widths add up
    // to 723 and so fit the 730 wide list. ArrangeImagesPage addresses the File column by its
    // position 1, so a column inserted before it must be allowed for there.
    lvImages = MakeList(
        p, "lvImages",
        {"#", "File", "Use", "Rot.", "Inv.", "PSI", "Ser.", "Pupil x, y, r", "Obs.", "Fringes", "Contrast", "RMS [nm]"},
        {30, 98, 40, 45, 40, 45, 40, 150, 45, 60, 60, 70});
    platform::SetBounds(lvImages, 4, 4, 730, 304);
    btRemoveImage = MakeButton(p, "btRemoveImage", "Remove", 4, 314, 120);
    btClearImages = MakeButton(p, "btClearImages", "Remove all", 130, 314, 120);
    lbImageCount = MakeLabel(p, "lbImageCount", "", 262, 319, 466);

    gbItem = MakeGroup(p, "gbItem", "Selected interferogram", 4, 346, 730, 257);
    cbItemEnabled = MakeCheck(gbItem, "cbItemEnabled", "Use", 8, 20, 70);
    cbItemInvert = MakeCheck(gbItem, "cbItemInvert", "Invert the wavefront (sign of the carrier)", 86, 20, 400);
    MakeLabel(gbItem, "lbRotation", "Rotation of the optics [deg]:", 8, 48, 200);
    edRotation = MakeEdit(gbItem, "edRotation", 210, 46, 70);
    MakeLabel(gbItem, "lbPsiStep", "PSI step [deg]:", 292, 48, 110);
    edPsiStep = MakeEdit(gbItem, "edPsiStep", 404, 46, 60);
    MakeLabel(gbItem, "lbGroup", "PSI series:", 476, 48, 90);
    edGroup = MakeEdit(gbItem, "edGroup", 568, 46, 50);
    MakeLabel(gbItem, "lbPupil", "Mirror outline x, y, r [px]:", 8, 76, 200);
    edPupilX = MakeEdit(gbItem, "edPupilX", 210, 74, 70);
    edPupilY = MakeEdit(gbItem, "edPupilY", 286, 74, 70);
    edPupilR = MakeEdit(gbItem, "edPupilR", 362, 74, 70);
    MakeLabel(gbItem, "lbPupilObs", "Central shadow [% of the diameter]:", 8, 104, 260);
    edPupilObs = MakeEdit(gbItem, "edPupilObs", 270, 102, 70);
    btPupilApply = MakeButton(gbItem, "btPupilApply", "Use this outline", 8, 130, 150);
    btPupilAuto = MakeButton(gbItem, "btPupilAuto", "Detect automatically", 164, 130, 180);
    btShadowCentre = MakeButton(gbItem, "btShadowCentre", "Centre the shadow", 350, 130, 170);
    cbEditOutline = MakeCheck(gbItem, "cbEditOutline", "Edit the outline with the mouse", 8, 162, 400);
    lbItemInfo = MakeLabel(gbItem, "lbItemInfo", "", 8, 188, 714, 44);
    lbItemInfo->setWordWrap(true);
    // The label is two lines high, and the top alignment keeps a short text at the upper edge
    // instead of centring it.
    lbItemInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ImagePreview = MakeView(p, "ImagePreview");
    // These bounds equal what ArrangeImagesPage computes for a page of 1190 x 607 at scale 1. A
    // change here is overwritten by the first arrangement unless the same number is changed there.
    platform::SetBounds(ImagePreview, 740, 4, 448, 540);
    lbPreview = MakeLabel(p, "lbPreview", "Interferogram with the mirror outline (green) and the central shadow (red).",
                          740, 548, 448, 42);
    lbPreview->setWordWrap(true);
    lbPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Creates the controls of the Phase, Result and Average pages. Several views, lists and text boxes
// get no bounds here, since the Arrange methods place them once FLayoutReady is set; a control
// added without bounds needs a line in the matching method.
void TIFMainForm::CreateResultPages()
{
    // The list starts empty, and its entries have to be supplied at run time.
    cbPhaseImage = MakeCombo(tsPhase, "cbPhaseImage", {}, 4, 8, 300);
    lbPhaseInfo = MakeLabel(tsPhase, "lbPhaseInfo", "", 312, 2, 872, 38);
    lbPhaseInfo->setWordWrap(true);
    lbPhaseInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ImageSpectrum = MakeView(tsPhase, "ImageSpectrum");
    ImageWrapped = MakeView(tsPhase, "ImageWrapped");
    ImageModulation = MakeView(tsPhase, "ImageModulation");
    ImageUnwrapped = MakeView(tsPhase, "ImageUnwrapped");
    lbPhaseHelp = MakeLabel(tsPhase, "lbPhaseHelp",
                            "Spectrum with the sideband window, wrapped phase, fringe contrast and unwrapped phase of "
                            "the selected interferogram.",
                            4, 564, 1184, 40);
    lbPhaseHelp->setWordWrap(true);

    pnReliability = new QFrame(tsResult);
    pnReliability->setObjectName("pnReliability");
    pnReliability->setFrameShape(QFrame::StyledPanel);
    // Without this, Qt does not fill the frame from its own palette, and a background colour given
    // to the panel would not show.
    pnReliability->setAutoFillBackground(true);
    platform::SetBounds(pnReliability, 4, 4, 1182, 40);
    // The label is a child of the panel, so its coordinates count from the panel's corner and not
    // from the page. The same holds for its bounds in ArrangeResultPage.
    lbReliability = MakeLabel(pnReliability, "lbReliability", "", 8, 4, 1166, 32);
    lbReliability->setWordWrap(true);
    ImageMap = MakeView(tsResult, "ImageMap");
    ImageProfile = MakeView(tsResult, "ImageProfile");
    ImagePSF = MakeView(tsResult, "ImagePSF");
    ImageMTF = MakeView(tsResult, "ImageMTF");
    ImageZernike = MakeView(tsResult, "ImageZernike");
    cbMapKind = MakeCombo(tsResult, "cbMapKind",
                          {"Wavefront error", "Surface error (wavefront / 2)",
                           "Non-modal residual (map minus Zernike fit)", "Zernike part of the wavefront"},
                          4, 424, 300);
    lbMapKind = MakeLabel(tsResult, "lbMapKind", "Map shown", 312, 428, 150);
    lbResultNotes = MakeLabel(tsResult, "lbResultNotes", "", 4, 456, 470, 126);
    lbResultNotes->setWordWrap(true);
    lbResultNotes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mmSummary = new QPlainTextEdit(tsResult);
    mmSummary->setObjectName("mmSummary");
    mmSummary->setReadOnly(true);
    mmSummary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    gbAverage = MakeGroup(tsAverage, "gbAverage", "Averaging", 4, 4, 724, 116);
    cbStandAstig = MakeCheck(gbAverage, "cbStandAstig", "Separate the astigmatism of the stand", 8, 20, 400);
    cbRejectOutliers = MakeCheck(gbAverage, "cbRejectOutliers", "Leave out outliers", 8, 44, 400);
    cbSignAgreement = MakeCheck(gbAverage, "cbSignAgreement", "Agree the signs automatically", 8, 68, 400);
    // ArrangeAveragePage widens column 1 (File) and gives the remainder to the last column, so the
    // order of these captions matters to it.
    lvAverage = MakeList(tsAverage, "lvAverage",
                         {"#", "File", "Rotation", "RMS [nm]", "Astig 0 [nm]", "Astig 45 [nm]", "Status"},
                         {30, 180, 70, 70, 90, 90, 160});
    mmAverage = new QPlainTextEdit(tsAverage);
    mmAverage->setObjectName("mmAverage");
    mmAverage->setReadOnly(true);
    ImageAstig = MakeView(tsAverage, "ImageAstig");
    lbAverageHelp = MakeLabel(tsAverage, "lbAverageHelp",
                              "Astigmatism 45 deg against 0 deg of each interferogram (blue; rejected: maroon), the "
                              "stand (red) at the centre of the fitted circle (grey).",
                              740, 462, 452, 40);
    lbAverageHelp->setWordWrap(true);
}

void TIFMainForm::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("mnFile");
    // Adds an entry, names it and connects it with the form as context, so Qt drops the connection
    // when the form is destroyed. The handlers take no argument, which discards the checked flag
    // that triggered sends.
    auto add = [this](QMenu* menu, const QString& name, const QString& caption, auto handler)
    {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    mnNew = add(file, "mnNew", "New", [this] { btNewClick(); });
    mnOpenSet = add(file, "mnOpenSet", "Open set...", [this] { btOpenSetClick(); });
    mnOpenSet->setShortcut(QKeySequence("Ctrl+O"));
    mnSaveSet = add(file, "mnSaveSet", "Save set...", [this] { btSaveSetClick(); });
    mnSaveSet->setShortcut(QKeySequence("Ctrl+S"));
    mnAddImages = add(file, "mnAddImages", "Add images...", [this] { btAddImagesClick(); });
    mnDark = add(file, "mnDark", "&Calibration frames...", [this] { btDarkClick(); });
    mnShowProtocol = add(file, "mnShowProtocol", "Protocol...", [this] { btShowProtocolClick(); });
    mnSaveProtocol = add(file, "mnSaveProtocol", "Save protocol...", [this] { btSaveProtocolClick(); });
    mnExportWft = add(file, "mnExportWft", "Export DFTFringe...", [this] { btExportWftClick(); });
    file->addSeparator();
    mnExit = add(file, "mnExit", "Exit", [this] { close(); });
    QMenu* processing = menuBar()->addMenu("&Processing");
    processing->setObjectName("mnProcessing");
    mnAnalyze = add(processing, "mnAnalyze", "Analyze", [this] { btAnalyzeClick(); });
    mnStop = add(processing, "mnStop", "Stop", [this] { btStopClick(); });
    // Stop starts out disabled, just as btStop starts hidden.
    mnStop->setEnabled(false);
    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("mnHelp");
    mnUserGuide = add(help, "mnUserGuide", "User guide", [this] { mnHelpClick(); });
    mnAbout = add(help, "mnAbout", "About", [this] { ShowProgramAbout(this); });
}

void ShowProgramAbout(QWidget* owner)
{
    framework::ShowAboutBox(owner, "OrvoIF",
                            "Interferograms of optical systems (Bath interferometer in autocollimation or at the "
                            "centre of curvature): FFT / PSI phase, unwrapping, Zernike, wavefront, Strehl, PSF, MTF.",
                            "Companion of OrvoRonchi, OrvoRoddier, OrvoFoucault and OrvoSHartman", IFProgramVersion());
}

// Connects the controls to the handlers, grouped by what a change affects. The signals
// textChanged, toggled and currentIndexChanged also fire when the program sets a new value, not
// only on user input, so code that fills these controls runs the handlers too.
void TIFMainForm::ConnectHandlers()
{
    connect(btNew, &QPushButton::clicked, this, [this] { btNewClick(); });
    connect(btAddImages, &QPushButton::clicked, this, [this] { btAddImagesClick(); });
    connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
    connect(btAnalyze, &QPushButton::clicked, this, [this] { btAnalyzeClick(); });
    connect(btExportWft, &QPushButton::clicked, this, [this] { btExportWftClick(); });
    ImageLogo->OnClick = [this](TImage*) { ShowProgramAbout(this); };
    connect(btOpenSet, &QPushButton::clicked, this, [this] { btOpenSetClick(); });
    connect(btSaveSet, &QPushButton::clicked, this, [this] { btSaveSetClick(); });
    connect(btShowProtocol, &QPushButton::clicked, this, [this] { btShowProtocolClick(); });
    connect(btSaveProtocol, &QPushButton::clicked, this, [this] { btSaveProtocolClick(); });
    // The pointer is captured by value because the handler runs long after the loop variable is
    // gone. SetupChange receives it to tell which control changed.
    for (QLineEdit* e : {edTitle, edDiameter, edFocal, edRoc, edConic, edObstruction, edBeamSep, edBeamAngle,
                         edFilterRel, edDCRadius, edEdgeMask, edSmooth, edMaxPupil, edExtrapIter, edMinContrast})
        connect(e, &QLineEdit::textChanged, this, [this, e] { SetupChange(e); });
    connect(cbWavelength, &QComboBox::currentTextChanged, this, [this] { SetupChange(cbWavelength); });
    for (QComboBox* c : {cbMethod, cbZernOrder})
        connect(c, &QComboBox::currentIndexChanged, this, [this, c] { SetupChange(c); });
    for (QCheckBox* c : {cbArtificialNull, cbAutoInvert, cbBathCorr, cbRefine, cbRemoveStripes, cbAdaptiveFilter})
        connect(c, &QCheckBox::toggled, this, [this, c] { SetupChange(c); });
    // The averaging choices only recombine the wavefronts already at hand.
    for (QCheckBox* c : {cbStandAstig, cbRejectOutliers, cbSignAgreement})
        connect(c, &QCheckBox::toggled, this, [this] { AverageChange(); });
    for (QRadioButton* r : rgTestType->Buttons)
        connect(r, &QRadioButton::toggled, this,
                [this](bool on)
                {
                    // A change of choice fires toggled twice, once for the button going off and
                    // once for the one going on. The test lets only the second through, so
                    // TestTypeClick runs once per change.
                    if (on)
                        TestTypeClick();
                });
    // These go to DisplayChange and not to SetupChange, although they stand in the same group as
    // the analysis settings. A new check box there must be added to the list whose effect it
    // shares.
    for (QCheckBox* c : {cbRemoveAstig, cbRemoveComa, cbRemoveSph, cbShowFringe, cbAnnular})
        connect(c, &QCheckBox::toggled, this, [this] { DisplayChange(); });
    connect(cbChannel, &QComboBox::currentIndexChanged, this, [this] { ChannelChange(); });
    connect(cbMapKind, &QComboBox::currentIndexChanged, this, [this] { cbMapKindChange(); });
    connect(cbPhaseImage, &QComboBox::currentIndexChanged, this, [this] { cbPhaseImageChange(); });
    connect(cbDark, &QCheckBox::toggled, this, [this] { DarkChange(); });
    connect(btDark, &QPushButton::clicked, this, [this] { btDarkClick(); });

    connect(lvImages, &QTreeWidget::itemSelectionChanged, this, [this] { lvImagesSelectItem(); });
    for (QCheckBox* c : {cbItemEnabled, cbItemInvert})
        connect(c, &QCheckBox::toggled, this, [this, c] { ItemChange(c); });
    for (QLineEdit* e : {edRotation, edPsiStep, edGroup})
        connect(e, &QLineEdit::textChanged, this, [this, e] { ItemChange(e); });
    connect(btRemoveImage, &QPushButton::clicked, this, [this] { btRemoveImageClick(); });
    connect(btClearImages, &QPushButton::clicked, this, [this] { btClearImagesClick(); });
    connect(btPupilApply, &QPushButton::clicked, this, [this] { btPupilApplyClick(); });
    connect(btPupilAuto, &QPushButton::clicked, this, [this] { btPupilAutoClick(); });
    connect(btShadowCentre, &QPushButton::clicked, this, [this] { btShadowCentreClick(); });
    connect(cbEditOutline, &QCheckBox::toggled, this, [this] { cbEditOutlineClick(); });
}

// Registers the eleven views with the gallery and gives them the same popup and mouse handlers.
// The table copies the view pointers, so all pages must exist before this runs.
void TIFMainForm::CreateZoomers()
{
    struct TViewZoom
    {
        TImage* View;
        double MaxZoom;
    };
    const TViewZoom views[] = {{ImagePreview, 40},   {ImageSpectrum, 16}, {ImageWrapped, 16}, {ImageModulation, 16},
                               {ImageUnwrapped, 16}, {ImageMap, 8},       {ImageProfile, 8},  {ImagePSF, 8},
                               {ImageMTF, 8},        {ImageZernike, 8},   {ImageAstig, 8}};
    for (const TViewZoom& v : views)
    {
        framework::TZoomRedrawEvent redraw;
        // Only the preview gets a redraw callback, which draws it again for the zoomer's present
        // zoom and centre. The other views are added with an empty one.
        if (v.View == ImagePreview)
            redraw = [this](framework::TImageZoomer* z) { RenderPreview(z->Zoom, z->CenterX, z->CenterY); };
        FGallery.Add(v.View, redraw, v.MaxZoom);
        v.View->PopupMenu = pmImage;
        // The handlers receive the view as s, so they capture only the form and not the loop
        // variable v.
        v.View->OnMouseDown = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseDown(s, b, sh, x, y); };
        v.View->OnMouseMove = [this](TImage* s, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseMove(s, sh, x, y); };
        v.View->OnMouseUp = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseUp(s, b, sh, x, y); };
        v.View->OnMouseWheel = [this](QWidget* s, TShiftState sh, int32_t d, QPoint p, bool& h)
        { ZoomImageMouseWheel(s, sh, d, p, h); };
        v.View->OnDblClick = [this](TImage* s) { ZoomImageDblClick(s); };
    }
}

void TIFMainForm::FormCreate()
{
    const std::string version = IFProgramVersion();
    // With an empty version the title set in the constructor stays as it is.
    if (!version.empty())
        setWindowTitle(Q("OrvoIF " + version + " - evaluation of optics from interferograms"));
    InitIFMeasurement(FMeas);
    FResult = TIFResult();
    FSelected = -1;
    CreateZoomers();
    // The hook is a variable of the framework and not of this form, so FormDestroy must clear it;
    // otherwise it would go on calling through a dead form. It is set before the refresh steps
    // below, so that pictures published by them reach the gallery.
    framework::PublishHook = [this](TImage* target, const QImage& picture, bool view)
    { FGallery.Publish(target, picture, view); };
    LoadSettings();
    SetToControls();
    RefreshImageList();
    CalibrationSummary();
    ClearResults();
    ShowSelectedItem();
    // The handlers are already connected, so filling the controls may run them. Clearing the flag
    // after those steps lets the window open as unmodified.
    FModified = false;
    PageMain->setCurrentWidget(tsSetup);
    UpdateButtons();
    // The flag must be set before the loop, because ArrangeControls returns at once without it.
    // The setup page is not in the list, as it has no Arrange method.
    FLayoutReady = true;
    for (QWidget* page : {tsImages, tsPhase, tsResult, tsAverage})
        ArrangeControls(page);
    framework::StartGuiTour(this, nullptr);
}

// Ends a running job, saves the settings and releases what Qt does not own. The destroyed_ flag
// makes a repeated call harmless, so the destructor can call it even if it has run before.
void TIFMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    if (FRun.Busy())
    {
        // A run under way ends at its next report.
        FRun.Cancel();
        FRunJob.reset();
        SetBusy(false);
    }
    // Settings are saved only while FQuietMarker is empty; with a marker set, the stored settings
    // are left untouched.
    if (FQuietMarker.empty())
        SaveSettings();
    framework::PublishHook = nullptr;
    FGallery.Clear();
    delete SaveImageDialog;
    SaveImageDialog = nullptr;
}

// ---- layout ------------------------------------------------------------------------------------

bool TIFMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize)
        for (QWidget* page : {tsImages, tsPhase, tsResult, tsAverage})
            if (watched == page)
                TabResize(page);
    return QMainWindow::eventFilter(watched, event);
}

void TIFMainForm::TabResize(QWidget* page)
{
    if (!FLayoutReady || !page)
        return;
    ArrangeControls(page);
    // A placeholder drawn before its view had this size shows its whole text at once; the
    // pictures wait until the resizing settles.
    FGallery.RedrawCutPlaceholders();
    // Each restart puts the redraw off again. With the interval of 150 ms, resizes at 0, 100 and
    // 200 ms lead to a single redraw at about 350 ms.
    tmRedraw->stop();
    tmRedraw->start();
}

// Sends the page to its own Arrange method with its present size. A page without width or height
// is skipped, since the sizes computed from it would be meaningless.
void TIFMainForm::ArrangeControls(QWidget* page)
{
    if (!FLayoutReady || !page || page->width() <= 0 || page->height() <= 0)
        return;
    const int32_t W = page->width(), H = page->height();
    if (page == tsImages)
        ArrangeImagesPage(W, H);
    else if (page == tsPhase)
        ArrangePhasePage(W, H);
    else if (page == tsResult)
        ArrangeResultPage(W, H);
    else if (page == tsAverage)
        ArrangeAveragePage(W, H);
}

void TIFMainForm::ArrangeImagesPage(int32_t W, int32_t H)
{
    // The extra room beyond the 1190 x 607 design page is clamped at zero, so a smaller page keeps
    // the design sizes instead of squeezing the controls.
    const int32_t dx = std::max(0, W - S(1190)), dy = std::max(0, H - S(607));
    // The list takes two fifths of the extra width and the preview the rest. At scale 1 a page
    // 1290 wide has dx = 100, so L is 770, the preview starts at 780 and is 508 wide instead of
    // 448.
    const int32_t L = S(730) + 2 * dx / 5;
    platform::SetBounds(lvImages, S(4), S(4), L, S(304) + dy);
    // The File column takes all the width the list gains, for example 98 + 770 - 730 = 138; the
    // other columns stay as they are.
    lvImages->setColumnWidth(1, S(98) + L - S(730));
    SetTop(btRemoveImage, S(314) + dy);
    SetTop(btClearImages, S(314) + dy);
    platform::SetBounds(lbImageCount, S(262), S(319) + dy, L - S(264), lbImageCount->height());
    platform::SetBounds(gbItem, S(4), S(346) + dy, L, gbItem->height());
    const int32_t P = S(4) + L + S(6);
    const int32_t width = std::max(S(40), W - P - S(2));
    platform::SetBounds(ImagePreview, P, S(4), width, S(540) + dy);
    platform::SetBounds(lbPreview, P, S(548) + dy, width, S(42));
}

void TIFMainForm::ArrangePhasePage(int32_t W, int32_t H)
{
    SetWidth(lbPhaseInfo, std::max(S(40), W - lbPhaseInfo->x() - S(4)));
    // The four views share what is left after the margins, the info line above and the help text
    // below. For 1190 x 607 at scale 1, w is 590 and h is (607 - 43 - 42 - 8) / 2 = 257, so the
    // lower row ends at 560, just above the help text at 564.
    const int32_t w = (W - S(10)) / 2, h = (H - S(43) - S(42) - S(8)) / 2;
    platform::SetBounds(ImageSpectrum, S(4), S(42), w, h);
    platform::SetBounds(ImageWrapped, S(8) + w, S(42), w, h);
    platform::SetBounds(ImageModulation, S(4), S(42) + h + S(4), w, h);
    platform::SetBounds(ImageUnwrapped, S(8) + w, S(42) + h + S(4), w, h);
    platform::SetBounds(lbPhaseHelp, S(4), H - S(43), W - S(6), lbPhaseHelp->height());
}

void TIFMainForm::ArrangeResultPage(int32_t W, int32_t H)
{
    const int32_t dx = std::max(0, W - S(1190)), dy = std::max(0, H - S(607));
    // The map takes two fifths of the extra width and three fifths of the extra height. With H =
    // 707 at scale 1, dy is 100 and mh is 432: 60 go to the pictures and 40 to the notes and the
    // summary below.
    const int32_t mw = S(470) + 2 * dx / 5, mh = S(372) + 3 * dy / 5;
    platform::SetBounds(pnReliability, S(4), S(4), W - S(8), S(40));
    platform::SetBounds(lbReliability, S(8), S(4), W - S(24), S(32));
    platform::SetBounds(ImageMap, S(4), S(48), mw, mh);
    const int32_t G = S(4) + mw + S(6);
    // The four smaller views form a 2 x 2 block exactly as high as the map. At the design size G
    // is 480, w is 352 and h is 184, and two heights with the gap of 4 give the map's 372.
    const int32_t w = (W - G - S(6)) / 2, h = (mh - S(4)) / 2;
    platform::SetBounds(ImageProfile, G, S(48), w, h);
    platform::SetBounds(ImagePSF, G + w + S(4), S(48), w, h);
    platform::SetBounds(ImageMTF, G, S(48) + h + S(4), w, h);
    platform::SetBounds(ImageZernike, G + w + S(4), S(48) + h + S(4), w, h);
    const int32_t T = S(48) + mh + S(4);
    SetTop(cbMapKind, T);
    SetTop(lbMapKind, T + S(4));
    // The notes fill the space down to the lower margin but never drop below a minimum height. At
    // the design size T is 424 and the height is 607 - 424 - 32 - 25 = 126.
    platform::SetBounds(lbResultNotes, S(4), T + S(32), mw, std::max(S(20), H - T - S(32) - S(25)));
    platform::SetBounds(mmSummary, G, T, W - G - S(2), std::max(S(40), H - T - S(23)));
}

void TIFMainForm::ArrangeAveragePage(int32_t W, int32_t H)
{
    const int32_t dy = std::max(0, H - S(607));
    // The plot is square: as large as the height allows with its help text below, limited by the
    // width the left column leaves, and at least 452. For 1390 x 707 at scale 1 this is min(552,
    // 652) = 552, which leaves L = 824.
    const int32_t side = std::max(S(452), std::min(std::max(S(40), H - S(155)), W - S(738)));
    const int32_t L = std::max(S(40), W - side - S(14));
    SetWidth(gbAverage, L);
    // The list starts below the real bottom of the group, so a taller group pushes it down; at the
    // design size this is 4 + 116 + 4 = 124.
    const int32_t listTop = std::max(S(104), gbAverage->y() + gbAverage->height() + S(4));
    platform::SetBounds(lvAverage, S(4), listTop, L, std::max(S(40), dy / 2 + S(344) - listTop));
    // The list and the text share the extra height. Taking dy - dy / 2 here instead of a second dy
    // / 2 keeps the odd pixel: for dy = 101 the list gets 50 and the text 51.
    platform::SetBounds(mmAverage, S(4), S(348) + dy / 2, L, S(236) + dy - dy / 2);
    const int32_t columns = lvAverage->columnCount();
    if (columns > 2)
    {
        lvAverage->setColumnWidth(1, S(180) + (L - S(724)) / 2);
        int32_t others = 0;
        // The sum leaves out the last column and must follow the widening of column 1, since it
        // reads the widths now in force.
        for (int c = 0; c < columns - 1; ++c)
            others += lvAverage->columnWidth(c);
        // The last column takes the rest, less 30 kept free, but at least 110. At the design size
        // the others add up to 530, so it gets 724 - 530 - 30 = 164.
        lvAverage->setColumnWidth(columns - 1, std::max(S(110), L - others - S(30)));
    }
    platform::SetBounds(ImageAstig, L + S(10), S(4), side, side);
    platform::SetBounds(lbAverageHelp, L + S(10), side + S(10), side, lbAverageHelp->height());
}

void TIFMainForm::tmRedrawTimer()
{
    // Stopping first makes the timer act once per resize. During a run it is started again, so the
    // redraw is postponed until FBusy is clear and not lost.
    tmRedraw->stop();
    if (FBusy)
    {
        tmRedraw->start();
        return;
    }
    bool resultViews = false, phaseViews = false;
    // The list is fetched once and used for both the placeholders and the loop below, so both work
    // on the same set of views.
    const std::vector<TImage*> resized = FGallery.ResizedViews();
    FGallery.RedrawPlaceholders(resized);
    for (TImage* view : resized)
    {
        if (view == ImagePreview)
        {
            // The item may be null when nothing is selected, so the pointer is tested before
            // Loaded. A loaded image is drawn afresh at zoom 1 with the centre at 0, 0; in the
            // other cases ShowSelectedItem decides what appears.
            const TIFImageItem* item = SelectedItem();
            if (item && item->Loaded)
                RenderPreview(1, 0, 0);
            else
                ShowSelectedItem();
        }
        else if (view->window() == this && (tsResult->isAncestorOf(view) || tsAverage->isAncestorOf(view)))
            resultViews = true;
        else if (tsPhase->isAncestorOf(view))
            phaseViews = true;
    }
    if (phaseViews)
        UpdatePhaseView();
    // The result and average views are drawn again from the records at their new size.
    if (resultViews && FResult.Ok)
        UpdateResultView();
}

} // namespace interferogram
