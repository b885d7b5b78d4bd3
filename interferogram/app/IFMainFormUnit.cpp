#include "interferogram/app/IFMainFormUnit.h"

#include "framework/app/OrvoAppSettings.h"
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
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/model/IFCore.h"
#include "interferogram/model/IFReport.h"
#include "interferogram/model/IFSet.h"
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

std::string IFLegacySettingsDir;

namespace
{

const char* const ViewHint = "Mouse wheel: zoom, drag: move, double click: whole picture, right button: save";
const char* const WftOutlineText = "An imported wavefront has the outline of its file.";
const int32_t ZernikeOrders[] = {4, 6, 8, 10, 12, 14};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The first comma as a point, blanks around the number ignored.
std::string NumberText(const std::string& text)
{
    std::string s = platform::Trim(text);
    const size_t comma = s.find(',');
    if (comma != std::string::npos)
        s[comma] = '.';
    return s;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y, int32_t w,
                  int32_t h = 20)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    platform::SetBounds(label, x, y, w, h);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name, int32_t x, int32_t y, int32_t w)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    platform::SetBounds(edit, x, y, w, 22);
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y, int32_t w)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    platform::SetBounds(box, x, y, w, 22);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y, int32_t w,
                        int32_t h = 26)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    platform::SetBounds(button, x, y, w, h);
    return button;
}

QComboBox* MakeCombo(QWidget* parent, const QString& name, const QStringList& items, int32_t x, int32_t y, int32_t w)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(items);
    platform::SetBounds(combo, x, y, w, 24);
    return combo;
}

QGroupBox* MakeGroup(QWidget* parent, const QString& name, const QString& caption, int32_t x, int32_t y, int32_t w,
                     int32_t h)
{
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    platform::SetBounds(group, x, y, w, h);
    return group;
}

TImage* MakeView(QWidget* parent, const QString& name)
{
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    image->SetCenter(true);
    image->SetProportional(true);
    image->setToolTip(ViewHint);
    return image;
}

QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& columns,
                      const std::vector<int32_t>& widths)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(columns);
    list->header()->setStretchLastSection(false);
    for (size_t c = 0; c < widths.size(); ++c)
        list->setColumnWidth(int(c), widths[c]);
    return list;
}

void SetWidth(QWidget* w, int32_t width)
{
    platform::SetBounds(w, w->x(), w->y(), width, w->height());
}

void SetTop(QWidget* w, int32_t top)
{
    platform::SetBounds(w, w->x(), top, w->width(), w->height());
}

std::string Fixed1(double v)
{
    return platform::FormatFixed(v, 1);
}

// Existing files through the open dialog; false when cancelled or none was chosen.
bool ChooseFiles(QWidget* owner, const std::string& title, const std::string& filter, const std::string& initialDir,
                 std::vector<std::string>& files)
{
    platform::TOpenDialog dialog;
    dialog.Title = title;
    dialog.Filter = filter;
    dialog.InitialDir = initialDir;
    dialog.AllowMultiSelect = true;
    files.clear();
    if (!dialog.Execute(owner))
        return false;
    files = dialog.Files;
    return !files.empty();
}

bool SamePupil(const TIFPupil& a, const TIFPupil& b)
{
    return a.CX == b.CX && a.CY == b.CY && a.R == b.R && a.Obstruction == b.Obstruction && a.ObsDX == b.ObsDX &&
           a.ObsDY == b.ObsDY;
}

} // namespace

// ---- small services ------------------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& items)
    : QGroupBox(caption, parent)
{
    setObjectName(name);
    for (int i = 0; i < items.size(); ++i)
    {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(name + "_" + QString::number(i));
        Buttons.push_back(button);
    }
}

int32_t TRadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < Buttons.size(); ++i)
        if (Buttons[i]->isChecked())
            return int32_t(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int32_t index)
{
    if (index >= 0 && index < int32_t(Buttons.size()))
        Buttons[size_t(index)]->setChecked(true);
}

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

std::string FloatToEditText(double value)
{
    if (std::isnan(value))
        return {};
    return platform::FormatGeneral(value, 10);
}

std::string ItemQualityText(const TIFPhaseResult& phase)
{
    std::string text;
    if (!std::isnan(phase.IntensityNoise))
        text += platform::Format(" Noise %.1f %% of the level, phase noise %.3f rad.",
                                 {100 * phase.IntensityNoise, phase.PhaseNoise});
    if (phase.LowContrastFraction > 0)
        text += platform::Format(" %.1f %% of the pupil left out (low contrast).", {100 * phase.LowContrastFraction});
    if (phase.BandingLevel > 0)
        text += platform::Format(" Sensor banding %.1f %% removed.", {100 * phase.BandingLevel});
    return text;
}

bool ParseEditNumber(const std::string& text, double& value)
{
    return platform::TryStrToFloat(NumberText(text), value);
}

bool ReadBoundedFloat(const std::string& text, const std::string& label, double& value, double minimum, double maximum,
                      std::string& error)
{
    double v = 0;
    if (ParseEditNumber(text, v) && v >= minimum && v <= maximum)
    {
        value = v;
        return true;
    }
    if (error.empty())
        error = platform::Format("%s: enter a number from %s to %s.",
                                 {label, FloatToEditText(minimum), FloatToEditText(maximum)});
    return false;
}

// ---- creation ----------------------------------------------------------------------------

TIFMainForm::TIFMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("IFMainForm");
    setWindowTitle("OrvoIF - evaluation of optics from interferograms");
    setAcceptDrops(true);
    CreateControls();
    CreateMenus();
    resize(1200, 721);
    setMinimumSize(1200, 721);
    FormCreate();
}

TIFMainForm::~TIFMainForm()
{
    FormDestroy();
}

int32_t TIFMainForm::S(int32_t design)
{
    return framework::FitScaleDesign(this, design);
}

void TIFMainForm::CreateControls()
{
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    setCentralWidget(client);

    PanelToolbar = new QWidget(client);
    PanelToolbar->setObjectName("PanelToolbar");
    platform::SetBounds(PanelToolbar, 0, 0, 1200, 36);
    platform::LayoutOf(PanelToolbar).Align = platform::TAlign::alTop;
    ImageLogo = new TImage(PanelToolbar, "ImageLogo");
    ImageLogo->setObjectName("ImageLogo");
    ImageLogo->setToolTip("About OrvoIF");
    ImageLogo->SetStretch(true);
    ImageLogo->SetProportional(true);
    platform::SetBounds(ImageLogo, 4, 2, 32, 32);
    const QImage icon = framework::AboutIconPicture(32, 32, platform::clBtnFace);
    if (!icon.isNull())
        ImageLogo->Picture().Assign(icon);
    int32_t x = 42;
    auto addTool = [&](const QString& name, const QString& caption, int32_t width)
    {
        QPushButton* b = MakeButton(PanelToolbar, name, caption, x, 5, width);
        x += width + 4;
        return b;
    };
    btNew = addTool("btNew", "New", 70);
    btOpenSet = addTool("btOpenSet", "Open set...", 100);
    btSaveSet = addTool("btSaveSet", "Save set...", 100);
    btAddImages = addTool("btAddImages", "Add images...", 115);
    btAnalyze = addTool("btAnalyze", "Analyze", 90);
    QFont bold = btAnalyze->font();
    bold.setBold(true);
    btAnalyze->setFont(bold);
    btShowProtocol = addTool("btShowProtocol", "Protocol...", 100);
    btSaveProtocol = addTool("btSaveProtocol", "Save protocol...", 130);
    btExportWft = addTool("btExportWft", "Export DFTFringe...", 150);

    PanelStatus = new QWidget(client);
    PanelStatus->setObjectName("PanelStatus");
    platform::SetBounds(PanelStatus, 0, 697, 1200, 24);
    platform::LayoutOf(PanelStatus).Align = platform::TAlign::alBottom;
    lbStatus = MakeLabel(PanelStatus, "lbStatus",
                         "Enter the optics and the test, add interferograms (Add images... or drop files) and press "
                         "Analyze.",
                         6, 2, 900);
    platform::LayoutOf(lbStatus).Anchors = platform::akLeft | platform::akTop | platform::akRight;
    pbProgress = new QProgressBar(PanelStatus);
    pbProgress->setObjectName("pbProgress");
    pbProgress->setMaximum(1000);
    pbProgress->setTextVisible(false);
    platform::SetBounds(pbProgress, 910, 4, 200, 16);
    platform::LayoutOf(pbProgress).Anchors = platform::akTop | platform::akRight;
    pbProgress->hide();
    btStop = MakeButton(PanelStatus, "btStop", "Stop", 1116, 0, 80, 24);
    platform::LayoutOf(btStop).Anchors = platform::akTop | platform::akRight;
    btStop->hide();

    PageMain = new QTabWidget(client);
    PageMain->setObjectName("PageMain");
    platform::SetBounds(PageMain, 0, 36, 1200, 661);
    platform::LayoutOf(PageMain).Align = platform::TAlign::alClient;
    auto addPage = [&](const QString& name, const QString& caption)
    {
        auto* page = new QWidget;
        page->setObjectName(name);
        PageMain->addTab(page, caption);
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

    pmImage = new platform::TPopupMenu(this);
    pmImage->setObjectName("pmImage");
    miImageFit = pmImage->addAction("Whole picture");
    miImageFit->setObjectName("miImageFit");
    miImageSave = pmImage->addAction("Save picture as shown...");
    miImageSave->setObjectName("miImageSave");
    miImageSaveFull = pmImage->addAction("Save the whole picture...");
    miImageSaveFull->setObjectName("miImageSaveFull");
    pmImage->OnPopup = [this](platform::TPopupMenu* sender) { pmImagePopup(sender); };
    connect(miImageFit, &QAction::triggered, this, [this] { miImageFitClick(); });
    connect(miImageSave, &QAction::triggered, this, [this] { miImageSaveClick(); });
    connect(miImageSaveFull, &QAction::triggered, this, [this] { miImageSaveFullClick(); });

    SaveImageDialog = new platform::TSaveDialog;
    SaveImageDialog->Title = "Save picture";
    SaveImageDialog->Filter = "PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg";

    tmTest = new QTimer(this);
    tmTest->setObjectName("tmTest");
    tmTest->setInterval(300);
    connect(tmTest, &QTimer::timeout, this, [this] { tmTestTimer(); });
    tmRedraw = new QTimer(this);
    tmRedraw->setObjectName("tmRedraw");
    tmRedraw->setInterval(150);
    connect(tmRedraw, &QTimer::timeout, this, [this] { tmRedrawTimer(); });
    ConnectHandlers();
}

void TIFMainForm::CreateSetupPage()
{
    QWidget* p = tsSetup;
    gbOptics = MakeGroup(p, "gbOptics", "Optics", 4, 4, 586, 240);
    const int32_t lw = 250, ex = 8 + lw + 4;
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
    cbWavelength->setEditable(true);

    gbTest = MakeGroup(p, "gbTest", "Test", 4, 250, 586, 290);
    rgTestType = new TRadioGroup(gbTest, "rgTestType", "Type of the test",
                                 {"Autocollimation - Bath at the focus, flat mirror (double pass)",
                                  "Centre of curvature - mirror (OPD = 2 x surface)",
                                  "Single pass - flat with a reference / optical null"});
    platform::SetBounds(rgTestType, 8, 20, 570, 112);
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
    const int32_t alw = 330, aex = 8 + alw + 4;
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
    lbItemInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ImagePreview = MakeView(p, "ImagePreview");
    platform::SetBounds(ImagePreview, 740, 4, 448, 540);
    lbPreview = MakeLabel(p, "lbPreview", "Interferogram with the mirror outline (green) and the central shadow (red).",
                          740, 548, 448, 42);
    lbPreview->setWordWrap(true);
    lbPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TIFMainForm::CreateResultPages()
{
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
    pnReliability->setAutoFillBackground(true);
    platform::SetBounds(pnReliability, 4, 4, 1182, 40);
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
    lvAverage = MakeList(tsAverage, "lvAverage",
                         {"#", "File", "Rotation", "RMS [nm]", "Astig 0 [nm]", "Astig 45 [nm]", "Status"},
                         {30, 180, 70, 70, 90, 90, 160});
    mmAverage = new QPlainTextEdit(tsAverage);
    mmAverage->setObjectName("mmAverage");
    mmAverage->setReadOnly(true);
    ImageAstig = MakeView(tsAverage, "ImageAstig");
    lbAverageHelp = MakeLabel(tsAverage, "lbAverageHelp", "Astigmatism of each interferogram against its rotation.",
                              740, 462, 452, 40);
    lbAverageHelp->setWordWrap(true);
}

void TIFMainForm::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("mnFile");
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
                    if (on)
                        TestTypeClick();
                });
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
        if (v.View == ImagePreview)
            redraw = [this](framework::TImageZoomer* z) { RenderPreview(z->Zoom, z->CenterX, z->CenterY); };
        FZoomers.push_back(std::make_unique<framework::TImageZoomer>(v.View, redraw, v.MaxZoom));
        v.View->PopupMenu = pmImage;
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
    if (!version.empty())
        setWindowTitle(Q("OrvoIF " + version + " - evaluation of optics from interferograms"));
    InitIFMeasurement(FMeas);
    FResult = TIFResult();
    FSelected = -1;
    CreateZoomers();
    IFProgressHook = [this](const std::string& phase, double fraction) { return ShowProgress(phase, fraction); };
    framework::PublishHook = [this](TImage* target, const QImage& picture, bool view)
    { PublishPicture(target, picture, view); };
    LoadSettings();
    SetToControls();
    RefreshImageList();
    CalibrationSummary();
    ClearResults();
    ShowSelectedItem();
    FModified = false;
    PageMain->setCurrentWidget(tsSetup);
    UpdateButtons();
    FLayoutReady = true;
    for (QWidget* page : {tsImages, tsPhase, tsResult, tsAverage})
        ArrangeControls(page);
    framework::StartGuiTour(this, nullptr);
}

void TIFMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    if (FQuietMarker.empty())
        SaveSettings();
    IFProgressHook = nullptr;
    framework::PublishHook = nullptr;
    FZoomers.clear();
    delete SaveImageDialog;
    SaveImageDialog = nullptr;
}

void TIFMainForm::PublishPicture(TImage* target, const QImage& picture, bool view)
{
    if (FDrawingPlaceholder)
        FPlaceholderViews.insert(target);
    else
        FPlaceholderViews.erase(target);
    framework::TImageZoomer* zoomer = ZoomerOf(target);
    if (zoomer && !view)
        zoomer->SetPicture(picture);
    else if (target)
        target->Picture().Assign(picture);
}

void TIFMainForm::DrawPlaceholder(TImage* view, const std::string& text)
{
    FDrawingPlaceholder = true;
    try
    {
        framework::DrawNoData(view, text);
    }
    catch (...)
    {
        FDrawingPlaceholder = false;
        throw;
    }
    FDrawingPlaceholder = false;
}

bool TIFMainForm::ShowsPicture(TImage* view)
{
    return !FPlaceholderViews.contains(view) && ViewPicture(view).Width() > 0;
}

// ---- window services -------------------------------------------------------------------------

void TIFMainForm::SetStatus(const std::string& text)
{
    lbStatus->setText(Q(text));
}

std::string TIFMainForm::StatusText() const
{
    return lbStatus->text().toStdString();
}

void TIFMainForm::MarkModified()
{
    FModified = true;
    UpdateButtons();
}

void TIFMainForm::UpdateButtons()
{
    const bool idle = !FBusy;
    const bool items = !FMeas.Items.empty();
    const bool result = FResult.Ok;
    for (QObject* c : std::initializer_list<QObject*>{btNew, btOpenSet, btAddImages, mnNew, mnOpenSet, mnAddImages,
                                                      mnDark, gbOptics, gbTest, gbAnalysis, gbDark})
        c->setProperty("enabled", idle);
    for (QObject* c : std::initializer_list<QObject*>{btSaveSet, mnSaveSet, btClearImages})
        c->setProperty("enabled", idle && items);
    btAnalyze->setEnabled(idle && UsedItemCount(FMeas) > 0);
    mnAnalyze->setEnabled(btAnalyze->isEnabled());
    for (QObject* c : std::initializer_list<QObject*>{btShowProtocol, btSaveProtocol, btExportWft, mnShowProtocol,
                                                      mnSaveProtocol, mnExportWft})
        c->setProperty("enabled", idle && result);
    mnStop->setEnabled(FBusy);
    btRemoveImage->setEnabled(idle && FSelected >= 0);
    gbItem->setEnabled(idle && FSelected >= 0);
}

bool TIFMainForm::ConfirmSaveModified()
{
    if (!FModified || !FQuietMarker.empty() || FParentGone || FMeas.Items.empty())
        return true;
    const platform::TDialogAnswer answer =
        platform::AskQuestion(this, "OrvoIF", "The set was changed. Save it?", false, true);
    if (answer == platform::TDialogAnswer::daCancel)
        return false;
    if (answer == platform::TDialogAnswer::daNo)
        return true;
    if (!FSetFile.empty())
        return SaveSet(FSetFile);
    btSaveSetClick();
    return !FModified;
}

framework::TImageZoomer* TIFMainForm::ZoomerOf(const TImage* image) const
{
    for (const auto& z : FZoomers)
        if (z->Image == image)
            return z.get();
    return nullptr;
}

const platform::TPicture& TIFMainForm::ViewPicture(TImage* image)
{
    framework::TImageZoomer* z = ZoomerOf(image);
    return z ? z->Bitmap() : image->Picture();
}

// ---- settings ----------------------------------------------------------------------------------

namespace
{

framework::TProgramSettings IFSettings()
{
    return framework::TProgramSettings(IFProgramName, IFLegacySettingsName, IFLegacySettingsDir);
}

} // namespace

void TIFMainForm::LoadSettings()
{
    framework::TProgramSettings settings = IFSettings();
    settings.Load(
        [this](platform::TMemIniFile& ini)
        {
            double wavelength = 0;
            if (ParseEditNumber(ini.ReadString("Optics", "WavelengthNm", ""), wavelength) && wavelength > 0)
                FMeas.Optics.WavelengthNm = wavelength;
            const std::string current = IFTestTypeSetName(FMeas.Optics.TestType);
            FMeas.Optics.TestType = IFTestTypeFromSetName(ini.ReadString("Optics", "TestType", current));
        });
    FLastDir = settings.LastDir;
    StartMaximized = settings.Maximized;
}

void TIFMainForm::SaveSettings()
{
    ControlsToSet();
    framework::TProgramSettings settings = IFSettings();
    settings.LastDir = FLastDir;
    settings.Maximized = isMaximized();
    settings.Save(
        [this](platform::TMemIniFile& ini)
        {
            ini.WriteString("Optics", "WavelengthNm", FloatToEditText(FMeas.Optics.WavelengthNm));
            ini.WriteString("Optics", "TestType", IFTestTypeSetName(FMeas.Optics.TestType));
        });
}

// ---- closing and dropping ------------------------------------------------------------------------

bool TIFMainForm::FormCloseQuery()
{
    if (JobCloseRefused())
        return false;
    if (FBusy)
    {
        FStopRequested = true;
        return false;
    }
    if (bool closes = false; JobSetSavedOnClose(closes))
        return closes;
    return ConfirmSaveModified();
}

void TIFMainForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TIFMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TIFMainForm::dropEvent(QDropEvent* event)
{
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    FormDropFiles(files);
}

void TIFMainForm::FormDropFiles(const std::vector<std::string>& files)
{
    OpenFiles(files);
}

void TIFMainForm::OpenFiles(const std::vector<std::string>& files)
{
    if (FBusy || FListLocked)
        return;
    std::vector<std::string> collected;
    for (const std::string& name : files)
    {
        if (platform::LowerCase(platform::ExtractFileExt(name)) == ".ifset")
        {
            if (ConfirmSaveModified())
                OpenSet(name);
            return;
        }
        if (platform::FileExists(name))
            collected.push_back(name);
    }
    if (!collected.empty())
        AddImageFiles(collected);
}

bool TIFMainForm::OpenSet(const std::string& fileName)
{
    // The run and the outline detection walk the item list while the message loop turns.
    if (FBusy || FListLocked)
        return false;
    TIFMeasurement meas;
    std::string error;
    if (!LoadIFSet(fileName, meas, error))
    {
        SetStatus("Set not opened: " + error);
        if (FQuietMarker.empty())
            platform::ShowError(this, "Open set", error);
        return false;
    }
    FMeas = std::move(meas);
    FSetFile = fileName;
    FLastDir = platform::ExtractFilePath(fileName);
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    SizeItemArrays();
    MarkAllDirty();
    SetToControls();
    int32_t failures = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try
    {
        if (FMeas.Dark.Enabled)
        {
            const std::string message = PrepareCalibration(FMeas);
            if (!message.empty())
                SetStatus(message);
        }
        const TOrvoCalibMasters masters = ActiveCalibMasters();
        for (TIFImageItem& item : FMeas.Items)
        {
            std::string loadError;
            LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
            if (!loadError.empty())
                ++failures;
        }
    }
    catch (...)
    {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    FSelected = FMeas.Items.empty() ? -1 : 0;
    ClearResults();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
    FModified = false;
    setWindowTitle(Q("OrvoIF " + IFProgramVersion() + " - " + platform::ExtractFileName(fileName)));
    if (failures == 0)
        SetStatus(platform::Format("Set opened: %s (%d interferograms) - press Analyze.",
                                   {fileName, int32_t(FMeas.Items.size())}));
    else
        SetStatus(platform::Format("Set opened: %s - %d image(s) not loaded.", {fileName, failures}));
    UpdateButtons();
    return true;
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
    tmRedraw->stop();
    tmRedraw->start();
}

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
    const int32_t dx = std::max(0, W - S(1190)), dy = std::max(0, H - S(607));
    const int32_t L = S(730) + 2 * dx / 5;
    platform::SetBounds(lvImages, S(4), S(4), L, S(304) + dy);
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
    const int32_t mw = S(470) + 2 * dx / 5, mh = S(372) + 3 * dy / 5;
    platform::SetBounds(pnReliability, S(4), S(4), W - S(8), S(40));
    platform::SetBounds(lbReliability, S(8), S(4), W - S(24), S(32));
    platform::SetBounds(ImageMap, S(4), S(48), mw, mh);
    const int32_t G = S(4) + mw + S(6);
    const int32_t w = (W - G - S(6)) / 2, h = (mh - S(4)) / 2;
    platform::SetBounds(ImageProfile, G, S(48), w, h);
    platform::SetBounds(ImagePSF, G + w + S(4), S(48), w, h);
    platform::SetBounds(ImageMTF, G, S(48) + h + S(4), w, h);
    platform::SetBounds(ImageZernike, G + w + S(4), S(48) + h + S(4), w, h);
    const int32_t T = S(48) + mh + S(4);
    SetTop(cbMapKind, T);
    SetTop(lbMapKind, T + S(4));
    platform::SetBounds(lbResultNotes, S(4), T + S(32), mw, std::max(S(20), H - T - S(32) - S(25)));
    platform::SetBounds(mmSummary, G, T, W - G - S(2), std::max(S(40), H - T - S(23)));
}

void TIFMainForm::ArrangeAveragePage(int32_t W, int32_t H)
{
    const int32_t dy = std::max(0, H - S(607));
    const int32_t side = std::max(S(452), std::min(std::max(S(40), H - S(155)), W - S(738)));
    const int32_t L = std::max(S(40), W - side - S(14));
    SetWidth(gbAverage, L);
    const int32_t listTop = std::max(S(104), gbAverage->y() + gbAverage->height() + S(4));
    platform::SetBounds(lvAverage, S(4), listTop, L, std::max(S(40), dy / 2 + S(344) - listTop));
    platform::SetBounds(mmAverage, S(4), S(348) + dy / 2, L, S(236) + dy - dy / 2);
    const int32_t columns = lvAverage->columnCount();
    if (columns > 2)
    {
        lvAverage->setColumnWidth(1, S(180) + (L - S(724)) / 2);
        int32_t others = 0;
        for (int c = 0; c < columns - 1; ++c)
            others += lvAverage->columnWidth(c);
        lvAverage->setColumnWidth(columns - 1, std::max(S(110), L - others - S(30)));
    }
    platform::SetBounds(ImageAstig, L + S(10), S(4), side, side);
    platform::SetBounds(lbAverageHelp, L + S(10), side + S(10), side, lbAverageHelp->height());
}

void TIFMainForm::tmRedrawTimer()
{
    tmRedraw->stop();
    if (FBusy)
    {
        tmRedraw->start();
        return;
    }
    bool resultViews = false, phaseViews = false;
    for (const auto& z : FZoomers)
    {
        TImage* view = z->Image;
        if (!view || z->Source.Width() <= 0)
            continue;
        const bool needs =
            z->Source.Width() != std::max(40, view->width()) || z->Source.Height() != std::max(40, view->height());
        if (!needs)
            continue;
        if (view == ImagePreview)
        {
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

// ---- views ------------------------------------------------------------------------------------

void TIFMainForm::ZoomImageMouseWheel(QWidget* sender, TShiftState, int32_t wheelDelta, QPoint mousePos, bool& handled)
{
    handled = true;
    if (framework::TImageZoomer* z = ZoomerOf(dynamic_cast<TImage*>(sender)))
        z->ZoomAt(mousePos.x(), mousePos.y(), wheelDelta / 120.0);
}

void TIFMainForm::ZoomImageMouseDown(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    framework::TImageZoomer* z = ZoomerOf(sender);
    if (sender == ImagePreview && EditingOutline())
    {
        if (button != TMouseButton::mbMiddle)
        {
            OutlineMouseDown(button, shift, x, y);
            return;
        }
        button = TMouseButton::mbLeft;
    }
    if (z)
        z->BeginDrag(button, x, y);
}

void TIFMainForm::ZoomImageMouseMove(TImage* sender, TShiftState shift, int32_t x, int32_t y)
{
    if (sender == ImagePreview && FDragMode != 0)
    {
        DragOutline(shift, x, y);
        return;
    }
    if (framework::TImageZoomer* z = ZoomerOf(sender))
        z->DragTo(x, y);
    if (sender == ImagePreview && EditingOutline())
        DragOutline(shift, x, y);
}

void TIFMainForm::ZoomImageMouseUp(TImage* sender, TMouseButton, TShiftState shift, int32_t x, int32_t y)
{
    if (sender == ImagePreview && FDragMode != 0)
    {
        EndOutlineDrag();
        return;
    }
    if (framework::TImageZoomer* z = ZoomerOf(sender))
        z->EndDrag();
    if (sender == ImagePreview && EditingOutline())
        DragOutline(shift, x, y);
}

void TIFMainForm::ZoomImageDblClick(TImage* sender)
{
    framework::TImageZoomer* z = ZoomerOf(sender);
    if (z && z->IsZoomed())
        z->ZoomFit();
}

void TIFMainForm::pmImagePopup(platform::TPopupMenu* sender)
{
    popupView_ = dynamic_cast<TImage*>(sender->PopupComponent);
    framework::TImageZoomer* z = ZoomerOf(popupView_);
    miImageSave->setEnabled(z != nullptr);
    miImageFit->setEnabled(z && z->IsZoomed());
    miImageSaveFull->setEnabled(z && z->IsZoomed());
}

void TIFMainForm::miImageFitClick()
{
    if (framework::TImageZoomer* z = ZoomerOf(popupView_))
        z->ZoomFit();
}

void TIFMainForm::miImageSaveClick()
{
    if (popupView_)
        SaveViewPicture(popupView_, popupView_->Picture());
}

void TIFMainForm::miImageSaveFullClick()
{
    if (popupView_)
        SaveViewPicture(popupView_, ViewPicture(popupView_));
}

void TIFMainForm::SaveViewPicture(TImage* view, const platform::TPicture& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return;
    std::string name = platform::LowerCase(view->objectName().toStdString().substr(5));
    if (!FSetFile.empty())
        name = platform::ChangeFileExt(platform::ExtractFileName(FSetFile), "") + "_" + name;
    else if (!platform::Trim(Text(edTitle)).empty())
        name = Text(edTitle) + "_" + name;
    SaveImageDialog->FileName = name + ".png";
    SaveImageDialog->FilterIndex = 1;
    SaveImageDialog->InitialDir = FLastDir;
    if (!SaveImageDialog->Execute(this))
        return;
    std::string file = SaveImageDialog->FileName;
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(file));
    if (ext != ".png" && ext != ".bmp" && ext != ".jpg" && ext != ".jpeg")
        file += SaveImageDialog->FilterIndex == 2 ? ".bmp" : SaveImageDialog->FilterIndex == 3 ? ".jpg" : ".png";
    try
    {
        framework::SavePictureFile(picture, file);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Picture saved: " + file);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Picture not saved: ") + e.what());
    }
}

// ---- inputs -------------------------------------------------------------------------------------

void TIFMainForm::SetToControls()
{
    FUpdating = true;
    try
    {
        const TIFOptics& o = FMeas.Optics;
        const TIFOptions& p = FMeas.Options;
        edTitle->setText(Q(o.Title));
        edDiameter->setText(Q(FloatToEditText(o.DiameterMm)));
        edFocal->setText(Q(FloatToEditText(o.FocalMm)));
        edRoc->setText(Q(FloatToEditText(o.RocMm)));
        edConic->setText(Q(FloatToEditText(o.ConicTarget)));
        edObstruction->setText(Q(FloatToEditText(o.ObstructionRatio * 100)));
        cbWavelength->setCurrentText(Q(FloatToEditText(o.WavelengthNm)));
        rgTestType->SetItemIndex(int32_t(o.TestType));
        cbArtificialNull->setChecked(o.ArtificialNull);
        cbAutoInvert->setChecked(p.AutoInvert);
        cbBathCorr->setChecked(o.BathCorrection);
        edBeamSep->setText(Q(FloatToEditText(o.BeamSepMm)));
        edBeamAngle->setText(Q(FloatToEditText(o.BeamAngleDeg)));
        cbMethod->setCurrentIndex(int32_t(p.Method));
        int32_t order = 2;
        for (int32_t i = 0; i < 6; ++i)
            if (ZernikeOrders[i] == p.ZernikeOrder)
                order = i;
        cbZernOrder->setCurrentIndex(order);
        edFilterRel->setText(Q(FloatToEditText(p.FilterRel)));
        edDCRadius->setText(Q(FloatToEditText(p.DCRadius)));
        edEdgeMask->setText(Q(FloatToEditText(p.EdgeMaskPct)));
        edSmooth->setText(Q(FloatToEditText(p.SmoothPx)));
        edMaxPupil->setText(QString::number(p.MaxPupilPx));
        edExtrapIter->setText(QString::number(p.ExtrapolateIter));
        cbChannel->setCurrentIndex(int32_t(p.Channel));
        cbRefine->setChecked(p.Refine);
        cbRemoveAstig->setChecked(p.RemoveAstig);
        cbRemoveComa->setChecked(p.RemoveComa);
        cbRemoveSph->setChecked(p.RemoveSpherical);
        cbShowFringe->setChecked(p.ShowFringe);
        cbAnnular->setChecked(p.AnnularZernike);
        cbDark->setChecked(FMeas.Dark.Enabled);
        cbRemoveStripes->setChecked(p.RemoveStripes);
        cbAdaptiveFilter->setChecked(p.AdaptiveFilter);
        edMinContrast->setText(Q(FloatToEditText(p.MinContrastRel)));
        cbStandAstig->setChecked(p.RemoveStandAstig);
        cbRejectOutliers->setChecked(p.RejectOutliers);
        cbSignAgreement->setChecked(p.AutoSignAgreement);
        if (cbMapKind->currentIndex() < 0)
            cbMapKind->setCurrentIndex(0);
    }
    catch (...)
    {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
    UpdateTestControls();
}

std::string TIFMainForm::ControlsToSet()
{
    std::string error;
    TIFOptics& o = FMeas.Optics;
    TIFOptions& p = FMeas.Options;
    o.Title = Text(edTitle);
    ReadBoundedFloat(Text(edDiameter), "Diameter", o.DiameterMm, 0, 100000, error);
    ReadBoundedFloat(Text(edFocal), "Focal length", o.FocalMm, 0, 10000000, error);
    ReadBoundedFloat(Text(edRoc), "Radius of curvature", o.RocMm, 0, 10000000, error);
    ReadBoundedFloat(Text(edConic), "Conic constant", o.ConicTarget, -100, 100, error);
    double percent = o.ObstructionRatio * 100;
    if (ReadBoundedFloat(Text(edObstruction), "Central obstruction", percent, 0, 90, error))
        o.ObstructionRatio = percent / 100;
    ReadBoundedFloat(cbWavelength->currentText().toStdString(), "Wavelength", o.WavelengthNm, 200, 2000, error);
    if (rgTestType->ItemIndex() >= 0)
        o.TestType = TIFTestType(rgTestType->ItemIndex());
    o.ArtificialNull = cbArtificialNull->isChecked();
    o.BathCorrection = cbBathCorr->isChecked();
    ReadBoundedFloat(Text(edBeamSep), "Beam separation", o.BeamSepMm, 0, 1000, error);
    ReadBoundedFloat(Text(edBeamAngle), "Beam separation angle", o.BeamAngleDeg, -360, 360, error);
    const bool coc = o.TestType == TIFTestType::ttCenterOfCurvature;
    if (error.empty() && coc && (o.ArtificialNull || o.BathCorrection) && o.RocMm <= 0)
        error = "Enter the radius of curvature (artificial null / Bath astigmatism).";
    if (error.empty() && o.TestType == TIFTestType::ttAutocollimation && o.BathCorrection && o.BeamSepMm > 0 &&
        o.FocalMm <= 0)
        error = "Enter the focal length (Bath astigmatism).";
    if (error.empty() && coc && o.ArtificialNull && o.DiameterMm <= 0)
        error = "Enter the diameter (artificial null).";
    if (cbMethod->currentIndex() >= 0)
        p.Method = TIFMethod(cbMethod->currentIndex());
    if (cbZernOrder->currentIndex() >= 0)
        p.ZernikeOrder = ZernikeOrders[cbZernOrder->currentIndex()];
    ReadBoundedFloat(Text(edFilterRel), "Sideband filter", p.FilterRel, 0.1, 0.95, error);
    ReadBoundedFloat(Text(edDCRadius), "DC region", p.DCRadius, 0.5, 50, error);
    ReadBoundedFloat(Text(edEdgeMask), "Rim excluded", p.EdgeMaskPct, 0, 20, error);
    ReadBoundedFloat(Text(edSmooth), "Smoothing", p.SmoothPx, 0, 50, error);
    double number = p.MaxPupilPx;
    if (ReadBoundedFloat(Text(edMaxPupil), "Max. pupil diameter", number, 64, 4096, error))
        p.MaxPupilPx = int32_t(platform::Round(number));
    number = p.ExtrapolateIter;
    if (ReadBoundedFloat(Text(edExtrapIter), "Extrapolation iterations", number, 0, 100, error))
        p.ExtrapolateIter = int32_t(platform::Round(number));
    if (cbChannel->currentIndex() >= 0)
        p.Channel = TOrvoChannel(cbChannel->currentIndex());
    p.Refine = cbRefine->isChecked();
    p.AutoInvert = cbAutoInvert->isChecked();
    p.RemoveAstig = cbRemoveAstig->isChecked();
    p.RemoveComa = cbRemoveComa->isChecked();
    p.RemoveSpherical = cbRemoveSph->isChecked();
    p.ShowFringe = cbShowFringe->isChecked();
    p.AnnularZernike = cbAnnular->isChecked();
    p.RemoveStandAstig = cbStandAstig->isChecked();
    p.RemoveStripes = cbRemoveStripes->isChecked();
    p.AdaptiveFilter = cbAdaptiveFilter->isChecked();
    ReadBoundedFloat(Text(edMinContrast), "Contrast limit", p.MinContrastRel, 0, 0.9, error);
    p.RejectOutliers = cbRejectOutliers->isChecked();
    p.AutoSignAgreement = cbSignAgreement->isChecked();
    FMeas.Dark.Enabled = cbDark->isChecked();
    return error;
}

void TIFMainForm::UpdateTestControls()
{
    const int32_t t = rgTestType->ItemIndex();
    const bool autocollimation = t == int32_t(TIFTestType::ttAutocollimation);
    const bool coc = t == int32_t(TIFTestType::ttCenterOfCurvature);
    edFocal->setEnabled(autocollimation);
    lbFocal->setEnabled(autocollimation);
    edRoc->setEnabled(coc);
    lbRoc->setEnabled(coc);
    cbArtificialNull->setEnabled(coc);
    cbAutoInvert->setEnabled(coc);
    cbBathCorr->setEnabled(t != int32_t(TIFTestType::ttSinglePass));
    const bool beam = cbBathCorr->isEnabled() && cbBathCorr->isChecked();
    edBeamSep->setEnabled(beam);
    edBeamAngle->setEnabled(beam);
    lbBeamSep->setEnabled(edBeamSep->isEnabled());
    lbBeamAngle->setEnabled(edBeamAngle->isEnabled());
}

void TIFMainForm::SetupChange(QObject* sender)
{
    if (FUpdating)
        return;
    if (sender == cbBathCorr || sender == rgTestType)
        UpdateTestControls();
    MarkAllDirty();
    MarkModified();
    if (FResult.Ok)
        SetStatus("Settings changed - press Analyze to update the result.");
}

void TIFMainForm::TestTypeClick()
{
    if (FUpdating)
        return;
    UpdateTestControls();
    SetupChange(rgTestType);
}

void TIFMainForm::DisplayChange()
{
    if (FUpdating)
        return;
    MarkModified();
    ControlsToSet();
    if (FResult.Ok)
    {
        CombineResults();
        RedrawResultViews();
        RefreshImageList();
    }
}

void TIFMainForm::ChannelChange()
{
    if (FUpdating)
        return;
    ControlsToSet();
    MarkModified();
    ReloadImages();
}

void TIFMainForm::DarkChange()
{
    if (FUpdating)
        return;
    FMeas.Dark.Enabled = cbDark->isChecked();
    auto noFiles = [this]
    { return framework::CalibFileCount(framework::BuildCalibFiles(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles)) == 0; };
    if (FMeas.Dark.Enabled && noFiles())
    {
        if (framework::AskCalibFrames(this, FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles, FLastDir))
            FMeas.Dark.Masters = TOrvoCalibMasters();
        if (noFiles())
        {
            FUpdating = true;
            cbDark->setChecked(false);
            FUpdating = false;
            FMeas.Dark.Enabled = false;
            return;
        }
    }
    MarkModified();
    ReloadImages();
}

void TIFMainForm::btDarkClick()
{
    if (!framework::AskCalibFrames(this, FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles, FLastDir))
        return;
    FMeas.Dark.Masters = TOrvoCalibMasters();
    FMeas.Dark.Enabled =
        framework::CalibFileCount(framework::BuildCalibFiles(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles)) > 0;
    FUpdating = true;
    cbDark->setChecked(FMeas.Dark.Enabled);
    FUpdating = false;
    MarkModified();
    ReloadImages();
}

TOrvoCalibMasters TIFMainForm::ActiveCalibMasters() const
{
    if (!FMeas.Dark.Enabled)
        return {};
    TOrvoCalibMasters masters;
    masters.Valid = FMeas.Dark.Masters.Valid;
    masters.Message = FMeas.Dark.Masters.Message;
    masters.Key = FMeas.Dark.Masters.Key;
    masters.Failed = FMeas.Dark.Masters.Failed;
    masters.HasDark = FMeas.Dark.Masters.HasDark;
    masters.HasBias = FMeas.Dark.Masters.HasBias;
    masters.HasFlat = FMeas.Dark.Masters.HasFlat;
    auto copy = [](const framework::TOrvoRawImage& from, framework::TOrvoRawImage& to)
    {
        to.Red = from.Red.Clone();
        to.Green = from.Green.Clone();
        to.Blue = from.Blue.Clone();
        to.IsColour = from.IsColour;
        to.SaturationLevel = from.SaturationLevel;
        to.Info = from.Info;
    };
    copy(FMeas.Dark.Masters.Dark, masters.Dark);
    copy(FMeas.Dark.Masters.Bias, masters.Bias);
    copy(FMeas.Dark.Masters.Flat, masters.Flat);
    return masters;
}

void TIFMainForm::CalibrationSummary()
{
    std::string text =
        "Calibration frames: " + framework::CalibFilesSummary(FMeas.Dark.DarkFile, FMeas.Dark.CalibFiles);
    if (FMeas.Dark.Masters.Valid && FMeas.Dark.Masters.HasDark)
        text +=
            platform::Format(" (%d x %d)", {FMeas.Dark.Masters.Dark.Red.Width(), FMeas.Dark.Masters.Dark.Red.Height()});
    lbDarkFile->setText(Q(text));
}

void TIFMainForm::ReloadImages()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (FMeas.Dark.Enabled)
    {
        const std::string message = PrepareCalibration(FMeas);
        if (!message.empty())
            SetStatus(message);
    }
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    for (TIFImageItem& item : FMeas.Items)
    {
        std::string loadError;
        LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
        if (!item.Pupil.Manual)
            item.Pupil.Valid = false;
    }
    QApplication::restoreOverrideCursor();
    MarkAllDirty();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
}

void TIFMainForm::SizeItemArrays()
{
    const size_t n = FMeas.Items.size();
    FPhase.resize(n);
    FWavefronts.resize(n);
    FDirty.resize(n, true);
}

void TIFMainForm::MarkAllDirty()
{
    SizeItemArrays();
    std::fill(FDirty.begin(), FDirty.end(), true);
}

void TIFMainForm::ClearResults()
{
    FResult = TIFResult();
    FOptics = TOpticsResult();
    DropJobResult();
    for (TImage* view : {ImageSpectrum, ImageWrapped, ImageModulation, ImageUnwrapped, ImageMap, ImageProfile, ImagePSF,
                         ImageMTF, ImageZernike, ImageAstig})
        DrawPlaceholder(view, "No result yet - press Analyze.");
    mmSummary->clear();
    mmAverage->clear();
    lvAverage->clear();
    FillPhaseImages();
    ShowNoReliability();
}

void TIFMainForm::btAddImagesClick()
{
    if (FBusy || FListLocked)
        return;
    const std::string filter = framework::ImageDialogFilter(
        "Interferograms and wavefronts|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.wft|FITS|*.fit;"
        "*.fits;*.fts|Raster images|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|Wavefront DFTFringe (*.wft)|*.wft|All "
        "files|*.*");
    std::vector<std::string> files;
    if (ChooseFiles(this, "Add interferograms", filter, FLastDir, files))
        AddImageFiles(files);
}

void TIFMainForm::AddImageFiles(const std::vector<std::string>& names)
{
    if (FListLocked)
        return;
    ControlsToSet();
    if (FMeas.Dark.Enabled && !FMeas.Dark.Masters.Valid)
        PrepareCalibration(FMeas);
    const int32_t firstNew = int32_t(FMeas.Items.size());
    int32_t failures = 0, appended = 0;
    std::string lastFailure;
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FListLocked = true;
    const int32_t n = int32_t(names.size());
    for (int32_t p = 1; p <= n; ++p)
    {
        TIFImageItem item = InitIFImageItem(platform::ExpandFileName(names[size_t(p - 1)]));
        std::string error;
        LoadInterferogram(error, item, FMeas.Options.Channel, masters);
        const std::string shortName = platform::ExtractFileName(item.File);
        if (!error.empty())
        {
            ++failures;
            lastFailure = shortName + ": " + error;
            continue;
        }
        if (!IsWftFile(item.File))
        {
            SetStatus(platform::Format("Detecting the mirror outline of %s (%d / %d)...", {shortName, p, n}));
            QCoreApplication::processEvents();
            item.Pupil = DetectPupil(item.Image, FMeas.Optics.ObstructionRatio);
            item.Pupil.Manual = false;
        }
        FMeas.Items.push_back(std::move(item));
        ++appended;
    }
    FListLocked = false;
    QApplication::restoreOverrideCursor();
    SizeItemArrays();
    if (appended > 0)
    {
        FSelected = firstNew;
        FLastDir = platform::ExtractFilePath(FMeas.Items[size_t(firstNew)].File);
        MarkModified();
    }
    RefreshImageList();
    ShowSelectedItem();
    if (failures > 0)
        SetStatus(platform::Format("%d image(s) not loaded - %s", {failures, lastFailure}));
    else
        SetStatus(platform::Format("%d interferogram(s) added - check the outline and press Analyze.", {appended}));
    if (appended > 0)
        PageMain->setCurrentWidget(tsImages);
    UpdateButtons();
}

void TIFMainForm::RefreshImageList()
{
    FUpdating = true;
    lvImages->setUpdatesEnabled(false);
    lvImages->clear();
    SizeItemArrays();
    for (size_t i = 0; i < FMeas.Items.size(); ++i)
    {
        const TIFImageItem& item = FMeas.Items[i];
        const TIFPhaseResult& phase = FPhase[i];
        const bool wft = IsWftFile(item.File);
        QStringList cells;
        cells << QString::number(i + 1) << Q(platform::ExtractFileName(item.File)) << (item.Enabled ? "yes" : "no")
              << Q(Fixed1(item.RotationDeg)) << (item.Invert ? "yes" : "")
              << (std::isnan(item.PsiStepDeg) ? QString() : Q(Fixed1(item.PsiStepDeg))) << QString::number(item.Group);
        if (item.Pupil.Valid)
            cells << Q(platform::Format("%s, %s, %s%s", {Fixed1(item.Pupil.CX), Fixed1(item.Pupil.CY),
                                                         Fixed1(item.Pupil.R), item.Pupil.Manual ? " *" : ""}));
        else
            cells << (item.Loaded ? "automatic" : "not loaded");
        cells << (item.Pupil.Valid && item.Pupil.Obstruction > 0
                      ? Q(platform::FormatFixed(100 * item.Pupil.Obstruction, 0) + " %")
                      : QString());
        if (wft)
            cells << ".wft";
        else if (phase.Ok)
            cells << (phase.IsPSI && phase.FrameCount > 0 ? QString("PSI") : Q(Fixed1(phase.CarrierFringes)));
        else
            cells << "";
        cells << (phase.Ok && !wft ? Q(platform::FormatFixed(phase.MeanContrast, 2)) : QString());
        if (FWavefronts[i].Ok && FResult.Ok)
        {
            double sum = 0;
            const TDoubleVector& c = FWavefronts[i].Coefs;
            for (size_t j = 1; j < c.size(); ++j)
                if (!(j < FResult.RemovedTerms.size() && FResult.RemovedTerms[j]))
                    sum += c[j] * c[j];
            cells << Q(Fixed1(std::sqrt(sum)));
        }
        else
            cells << (!phase.Error.empty() ? "failed" : "");
        lvImages->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    if (FSelected >= 0 && FSelected < lvImages->topLevelItemCount())
    {
        QTreeWidgetItem* row = lvImages->topLevelItem(FSelected);
        row->setSelected(true);
        lvImages->setCurrentItem(row);
    }
    lvImages->setUpdatesEnabled(true);
    lbImageCount->setText(
        Q(platform::Format("%d interferogram(s), %d used", {int32_t(FMeas.Items.size()), UsedItemCount(FMeas)})));
    FUpdating = false;
    UpdateButtons();
}

TIFImageItem* TIFMainForm::SelectedItem()
{
    if (FSelected < 0 || FSelected >= int32_t(FMeas.Items.size()))
        return nullptr;
    return &FMeas.Items[size_t(FSelected)];
}

double TIFMainForm::EffectiveObstruction(const TIFPupil& pupil) const
{
    return std::max(FMeas.Optics.ObstructionRatio, pupil.Obstruction);
}

void TIFMainForm::ShowOutlineEdits(const TIFPupil& pupil)
{
    if (pupil.Valid)
    {
        edPupilX->setText(Q(Fixed1(pupil.CX)));
        edPupilY->setText(Q(Fixed1(pupil.CY)));
        edPupilR->setText(Q(Fixed1(pupil.R)));
        edPupilObs->setText(Q(Fixed1(100 * pupil.Obstruction)));
    }
    else
        for (QLineEdit* e : {edPupilX, edPupilY, edPupilR, edPupilObs})
            e->clear();
}

void TIFMainForm::ShowSelectedItem()
{
    FUpdating = true;
    TIFImageItem* item = SelectedItem();
    if (!item)
    {
        FSelected = -1;
        cbItemEnabled->setChecked(false);
        cbItemInvert->setChecked(false);
        for (QLineEdit* e : {edRotation, edPsiStep, edGroup, edPupilX, edPupilY, edPupilR, edPupilObs})
            e->clear();
        lbItemInfo->clear();
        FUpdating = false;
        DrawPlaceholder(ImagePreview, "Add interferograms (Add images... or drop files onto the window).");
        return;
    }
    cbItemEnabled->setChecked(item->Enabled);
    cbItemInvert->setChecked(item->Invert);
    edRotation->setText(Q(FloatToEditText(item->RotationDeg)));
    edPsiStep->setText(Q(FloatToEditText(item->PsiStepDeg)));
    edGroup->setText(QString::number(item->Group));
    ShowOutlineEdits(item->Pupil);
    const TIFPupil& pupil = item->Pupil;
    std::string info =
        platform::ExtractFileName(item->File) + ": " + (item->Loaded ? item->Info : "not loaded - " + item->Error);
    if (IsWftFile(item->File))
        info += "; wavefront error taken as it is (rotation, inversion and averaging apply)";
    if (pupil.Valid)
    {
        info += pupil.Manual ? "; outline entered" : "; outline detected automatically";
        if (EffectiveObstruction(pupil) > 0 && std::hypot(pupil.ObsDX, pupil.ObsDY) * pupil.R >= 0.05)
            info += platform::Format("; central shadow off the centre by %.1f, %.1f px",
                                     {pupil.ObsDX * pupil.R, pupil.ObsDY * pupil.R});
    }
    else
        info += "; the outline is detected at the analysis (or press Detect automatically)";
    SizeItemArrays();
    const TIFPhaseResult& phase = FPhase[size_t(FSelected)];
    if (phase.Ok && phase.IsPSI && phase.FrameCount > 0)
        info +=
            platform::Format("; first frame of the PSI series (%d frames, %s), contrast %.2f, unwrapping errors %d px",
                             {phase.FrameCount, phase.MethodText, phase.MeanContrast, phase.UnwrapErrors});
    else if (phase.Ok && phase.IsImportedWft)
        info += "; analysed";
    else if (phase.Ok)
        info += platform::Format("; carrier %.1f fringes at %.0f deg, contrast %.2f, unwrapping errors %d px",
                                 {phase.CarrierFringes, phase.CarrierAngle, phase.MeanContrast, phase.UnwrapErrors});
    else if (!phase.Error.empty())
        info += "; analysis failed: " + phase.Error;
    lbItemInfo->setText(Q(info));
    FUpdating = false;
    RenderPreview(1, 0, 0);
}

void TIFMainForm::lvImagesSelectItem()
{
    if (FUpdating)
        return;
    QTreeWidgetItem* row = lvImages->currentItem();
    if (!row || !row->isSelected())
        return;
    FSelected = lvImages->indexOfTopLevelItem(row);
    ShowSelectedItem();
    UpdateButtons();
}

void TIFMainForm::ItemChange(QObject* sender)
{
    TIFImageItem* item = SelectedItem();
    if (FUpdating || !item)
        return;
    const bool psi = FMeas.Options.Method == TIFMethod::imPSI;
    double value = 0;
    if (sender == cbItemEnabled)
    {
        item->Enabled = cbItemEnabled->isChecked();
        if (psi)
            MarkAllDirty();
    }
    else if (sender == edGroup)
    {
        int32_t group = 0;
        if (!platform::TryStrToInt(platform::Trim(Text(edGroup)), group) || group < 1)
            return;
        item->Group = group;
        if (psi)
            MarkAllDirty();
    }
    else if (sender == edPsiStep)
    {
        if (platform::Trim(Text(edPsiStep)).empty())
            item->PsiStepDeg = std::numeric_limits<double>::quiet_NaN();
        else if (ParseEditNumber(Text(edPsiStep), value))
            item->PsiStepDeg = value;
        else
            return;
        MarkAllDirty();
    }
    else if (sender == cbItemInvert)
    {
        item->Invert = cbItemInvert->isChecked();
        FDirty[size_t(FSelected)] = true;
    }
    else if (sender == edRotation)
    {
        if (!ParseEditNumber(Text(edRotation), value))
            return;
        item->RotationDeg = value;
    }
    else
        return;
    MarkModified();
    RefreshImageList();
    if (FResult.Ok)
        SetStatus("Interferogram settings changed - press Analyze to update the result.");
}

void TIFMainForm::btRemoveImageClick()
{
    if (FListLocked || !SelectedItem())
        return;
    SizeItemArrays();
    const auto at = std::ptrdiff_t(FSelected);
    FMeas.Items.erase(FMeas.Items.begin() + at);
    FPhase.erase(FPhase.begin() + at);
    FWavefronts.erase(FWavefronts.begin() + at);
    FDirty.erase(FDirty.begin() + at);
    SizeItemArrays();
    if (FSelected > int32_t(FMeas.Items.size()) - 1)
        FSelected = int32_t(FMeas.Items.size()) - 1;
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
    FillPhaseImages();
}

void TIFMainForm::btClearImagesClick()
{
    if (FListLocked)
        return;
    if (FQuietMarker.empty() && platform::AskQuestion(this, "OrvoIF", "Remove all interferograms from the set?", false,
                                                      false) != platform::TDialogAnswer::daYes)
        return;
    FMeas.Items.clear();
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    SizeItemArrays();
    FSelected = -1;
    ClearResults();
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
}

void TIFMainForm::btNewClick()
{
    if (FBusy || FListLocked || !ConfirmSaveModified())
        return;
    InitIFMeasurement(FMeas);
    FPhase.clear();
    FWavefronts.clear();
    FDirty.clear();
    FSelected = -1;
    FSetFile.clear();
    LoadSettings();
    SetToControls();
    ClearResults();
    CalibrationSummary();
    RefreshImageList();
    ShowSelectedItem();
    FModified = false;
    PageMain->setCurrentWidget(tsSetup);
    SetStatus("New set: enter the optics and add interferograms.");
    UpdateButtons();
}

// ---- outline editing --------------------------------------------------------------------------------

bool TIFMainForm::EditingOutline() const
{
    if (!cbEditOutline->isChecked() || FBusy || FSelected < 0 || FSelected >= int32_t(FMeas.Items.size()))
        return false;
    const TIFImageItem& item = FMeas.Items[size_t(FSelected)];
    return item.Loaded && !IsWftFile(item.File);
}

void TIFMainForm::RenderPreview(double zoom, double centerX, double centerY)
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Loaded)
        return;
    const std::string name = platform::ExtractFileName(item->File);
    if (IsWftFile(item->File))
    {
        framework::DrawMapWithScale(ImagePreview, item->Image, item->ItemMask, name + " - imported wavefront",
                                    framework::TMapPalette::mpJet, "nm", true);
        return;
    }
    framework::TGrayOverlay overlay;
    const TIFPupil& p = item->Pupil;
    if (p.Valid)
    {
        const platform::TColor green = platform::RGBToColor(0, 255, 0), red = platform::RGBToColor(255, 0, 0);
        framework::AddOverlayCircle(overlay, green, p.CX, p.CY, p.R);
        const double h = EffectiveObstruction(p);
        if (h > 0)
        {
            const double sx = p.CX + p.ObsDX * p.R, sy = p.CY + p.ObsDY * p.R;
            framework::AddOverlayCircle(overlay, red, sx, sy, h * p.R);
            if (std::hypot(p.ObsDX, p.ObsDY) * p.R >= 0.5)
                framework::AddOverlayMark(overlay, red, sx, sy);
        }
        framework::AddOverlayMark(overlay, green, p.CX, p.CY);
    }
    framework::TImageZoomer* z = ZoomerOf(ImagePreview);
    if (zoom <= 1 && z && z->IsZoomed())
    {
        framework::DrawGrayOverlay(ImagePreview, item->Image, name, overlay, false, false, 0.5, 99.8, 1, 0, 0);
        z->Redraw();
    }
    else
        framework::DrawGrayOverlay(ImagePreview, item->Image, name, overlay, false, false, 0.5, 99.8, zoom, centerX,
                                   centerY);
}

bool TIFMainForm::ScreenToImage(int32_t x, int32_t y, double& ix, double& iy, double& perScreenPixel) const
{
    const TIFImageItem* item =
        FSelected >= 0 && FSelected < int32_t(FMeas.Items.size()) ? &FMeas.Items[size_t(FSelected)] : nullptr;
    if (!item || !item->Loaded)
        return false;
    const double W = item->Image.Width(), H = item->Image.Height();
    const int32_t cw = std::max(40, ImagePreview->width()), ch = std::max(40, ImagePreview->height());
    double px = x, py = y, zoom = 1;
    if (framework::TImageZoomer* z = ZoomerOf(ImagePreview))
    {
        zoom = z->Zoom;
        px = z->CenterX + (x - ImagePreview->width() / 2.0) / zoom;
        py = z->CenterY + (y - ImagePreview->height() / 2.0) / zoom;
    }
    if (W <= 0 || H <= 0)
        return false;
    const double s = std::min((cw - 4) / W, (ch - 22) / H);
    if (s <= 0)
        return false;
    const int32_t left = (cw - std::max<int32_t>(1, int32_t(platform::Round(W * s)))) / 2;
    ix = (px - left) / s - 0.5;
    iy = (py - 20) / s - 0.5;
    perScreenPixel = 1 / s / zoom;
    return true;
}

int32_t TIFMainForm::HitTestOutline(bool ctrl, bool shift, double x, double y, double tolerance) const
{
    if (ctrl)
        return 5;
    const TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    if (!p.Valid || p.R <= 0)
        return 5;
    const double h = EffectiveObstruction(p);
    const double d = std::hypot(x - p.CX, y - p.CY);
    const double ds = std::hypot(x - (p.CX + p.ObsDX * p.R), y - (p.CY + p.ObsDY * p.R));
    if (shift && h > 0 && d < p.R)
        return 4;
    if (std::abs(d - p.R) <= tolerance)
        return 2;
    if (h > 0 && std::abs(ds - h * p.R) <= tolerance)
        return 3;
    if (d < p.R)
        return 1;
    return 5;
}

void TIFMainForm::SetEditCursor(int32_t mode)
{
    if (mode == 1 || mode == 4)
        ImagePreview->setCursor(Qt::SizeAllCursor);
    else if (mode == 2 || mode == 3)
        ImagePreview->setCursor(Qt::SizeFDiagCursor);
    else
        ImagePreview->setCursor(Qt::CrossCursor);
}

void TIFMainForm::OutlineMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    if (button != TMouseButton::mbLeft)
        return;
    double ix = 0, iy = 0, per = 0;
    if (!ScreenToImage(x, y, ix, iy, per))
        return;
    TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    FDragStartPupil = p;
    FDragMode = HitTestOutline(shift & platform::ssCtrl, shift & platform::ssShift, ix, iy, 8 * per);
    FDragStartX = ix;
    FDragStartY = iy;
    if (FDragMode == 5)
    {
        const bool wasValid = p.Valid;
        p.CX = ix;
        p.CY = iy;
        p.R = 0;
        p.Valid = false;
        if (!wasValid)
            p.Obstruction = 0;
    }
    SetEditCursor(FDragMode);
}

void TIFMainForm::DragOutline(TShiftState shift, int32_t x, int32_t y)
{
    double ix = 0, iy = 0, per = 0;
    if (!ScreenToImage(x, y, ix, iy, per))
        return;
    if (FDragMode == 0)
    {
        SetEditCursor(HitTestOutline(shift & platform::ssCtrl, shift & platform::ssShift, ix, iy, 8 * per));
        return;
    }
    TIFPupil& p = FMeas.Items[size_t(FSelected)].Pupil;
    const TIFPupil& start = FDragStartPupil;
    switch (FDragMode)
    {
    case 1:
        p.CX = start.CX + (ix - FDragStartX);
        p.CY = start.CY + (iy - FDragStartY);
        break;
    case 2:
        p.R = std::max(10.0, std::hypot(ix - p.CX, iy - p.CY));
        break;
    case 3:
        if (p.R > 0)
        {
            double u = std::hypot(ix - (p.CX + p.ObsDX * p.R), iy - (p.CY + p.ObsDY * p.R)) / p.R;
            if (u < 0.03)
                u = 0;
            p.Obstruction = std::clamp(u, 0.0, 0.9);
        }
        break;
    case 4:
        if (p.R > 0)
        {
            p.ObsDX = start.ObsDX + (ix - FDragStartX) / p.R;
            p.ObsDY = start.ObsDY + (iy - FDragStartY) / p.R;
            const double limit = std::min(0.5, 1 - EffectiveObstruction(p));
            const double length = std::hypot(p.ObsDX, p.ObsDY);
            if (length > limit && length > 0)
            {
                p.ObsDX *= limit / length;
                p.ObsDY *= limit / length;
            }
        }
        break;
    case 5:
        p.R = std::hypot(ix - p.CX, iy - p.CY);
        p.Valid = p.R >= 10;
        break;
    default:
        break;
    }
    FUpdating = true;
    edPupilX->setText(Q(Fixed1(p.CX)));
    edPupilY->setText(Q(Fixed1(p.CY)));
    edPupilR->setText(Q(Fixed1(p.R)));
    edPupilObs->setText(Q(Fixed1(100 * p.Obstruction)));
    FUpdating = false;
    RenderPreview(1, 0, 0);
    SetEditCursor(FDragMode);
}

void TIFMainForm::ItemOutlineChanged(const std::string& status)
{
    FDirty[size_t(FSelected)] = true;
    MarkModified();
    RefreshImageList();
    ShowSelectedItem();
    SetStatus(status);
}

void TIFMainForm::EndOutlineDrag()
{
    const int32_t mode = FDragMode;
    FDragMode = 0;
    TIFImageItem* item = SelectedItem();
    if (!item)
        return;
    TIFPupil& p = item->Pupil;
    if (!p.Valid || p.R < 10)
    {
        p = FDragStartPupil;
        ShowSelectedItem();
        return;
    }
    if (FDragStartPupil.Valid && SamePupil(p, FDragStartPupil))
        return;
    p.Manual = true;
    SizeItemArrays();
    switch (mode)
    {
    case 1:
        ItemOutlineChanged("Outline moved - it is kept in the set; press Analyze.");
        break;
    case 2:
        ItemOutlineChanged("Outline radius changed - it is kept in the set; press Analyze.");
        break;
    case 3:
        ItemOutlineChanged("Central shadow changed - it is kept in the set; press Analyze.");
        break;
    case 4:
        ItemOutlineChanged(platform::Format("Central shadow moved off the centre by %.1f, %.1f px (Centre the shadow "
                                            "returns it) - it is kept in the set; press Analyze.",
                                            {p.ObsDX * p.R, p.ObsDY * p.R}));
        break;
    default:
        ItemOutlineChanged("New outline drawn - it is kept in the set; press Analyze.");
        break;
    }
}

void TIFMainForm::btPupilApplyClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    double x = 0, y = 0, r = 0, obs = 0;
    if (!ParseEditNumber(Text(edPupilX), x) || !ParseEditNumber(Text(edPupilY), y) ||
        !ParseEditNumber(Text(edPupilR), r) || r < 10)
    {
        SetStatus("Enter the centre x, y and the radius (at least 10 px) of the mirror outline.");
        return;
    }
    if (!ParseEditNumber(Text(edPupilObs), obs))
        obs = 0;
    TIFPupil& p = item->Pupil;
    p.Obstruction = std::clamp(obs / 100, 0.0, 0.9);
    p.CX = x;
    p.CY = y;
    p.R = r;
    p.Valid = true;
    p.Manual = true;
    SizeItemArrays();
    ItemOutlineChanged("Outline entered - it is kept in the set.");
}

void TIFMainForm::btPupilAutoClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Loaded)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    ControlsToSet();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    item->Pupil = DetectPupil(item->Image, FMeas.Optics.ObstructionRatio);
    item->Pupil.Manual = false;
    QApplication::restoreOverrideCursor();
    SizeItemArrays();
    const bool found = item->Pupil.Valid;
    ItemOutlineChanged(found ? "Outline detected." : "The outline was not found - enter it.");
}

void TIFMainForm::btShadowCentreClick()
{
    TIFImageItem* item = SelectedItem();
    if (!item || !item->Pupil.Valid)
        return;
    if (IsWftFile(item->File))
    {
        SetStatus(WftOutlineText);
        return;
    }
    TIFPupil& p = item->Pupil;
    if (p.ObsDX != 0 || p.ObsDY != 0)
    {
        p.ObsDX = 0;
        p.ObsDY = 0;
        p.Manual = true;
        SizeItemArrays();
        ItemOutlineChanged("Central shadow moved back to the centre of the outline - press Analyze.");
    }
    else
        SetStatus("The central shadow is in the centre of the outline.");
}

void TIFMainForm::cbEditOutlineClick()
{
    FDragMode = 0;
    if (cbEditOutline->isChecked())
    {
        lbPreview->setText("Outline editing: drag inside = move, drag the green / red circle = radius / central "
                           "shadow, Shift + drag = move the shadow, Ctrl + drag or outside = new outline; wheel = "
                           "zoom, middle = pan.");
        ImagePreview->setCursor(Qt::CrossCursor);
    }
    else
    {
        lbPreview->setText("Interferogram with the mirror outline (green) and the central shadow (red).");
        ImagePreview->unsetCursor();
        RenderPreview(1, 0, 0);
    }
}

int32_t TIFMainForm::SelfTestOutlineEditing(std::vector<std::string>& log)
{
    int32_t failures = 0;
    auto fail = [&](const std::string& name)
    {
        ++failures;
        log.push_back("outline editing FAILED: " + name);
    };
    int32_t index = -1;
    for (size_t i = 0; i < FMeas.Items.size(); ++i)
        if (!IsWftFile(FMeas.Items[i].File))
        {
            index = int32_t(i);
            break;
        }
    if (index < 0 || !FMeas.Items[size_t(index)].Loaded || !FMeas.Items[size_t(index)].Pupil.Valid)
    {
        log.push_back("outline editing: no outline - skipped");
        return 0;
    }
    PageMain->setCurrentWidget(tsImages);
    FSelected = index;
    ShowSelectedItem();
    if (framework::TImageZoomer* z = ZoomerOf(ImagePreview))
        z->ZoomFit();
    QCoreApplication::processEvents();
    TIFImageItem& item = FMeas.Items[size_t(index)];
    const TIFPupil saved = item.Pupil;
    const std::string savedStatus = StatusText();
    cbEditOutline->setChecked(true);

    const double W = item.Image.Width(), H = item.Image.Height();
    const int32_t cw = std::max(40, ImagePreview->width()), ch = std::max(40, ImagePreview->height());
    const double s = std::min((cw - 4) / W, (ch - 22) / H);
    const int32_t left = (cw - std::max<int32_t>(1, int32_t(platform::Round(W * s)))) / 2;
    const double t = 1.01 / s;
    auto at = [&](double x, double y)
    { return QPoint(int(platform::Round(left + (x + 0.5) * s)), int(platform::Round(20 + (y + 0.5) * s))); };
    auto drag = [&](QPoint a, QPoint b, TShiftState shift)
    {
        ZoomImageMouseDown(ImagePreview, TMouseButton::mbLeft, shift | platform::ssLeft, a.x(), a.y());
        ZoomImageMouseMove(ImagePreview, shift | platform::ssLeft, (a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
        ZoomImageMouseMove(ImagePreview, shift | platform::ssLeft, b.x(), b.y());
        ZoomImageMouseUp(ImagePreview, TMouseButton::mbLeft, shift, b.x(), b.y());
    };
    TIFPupil& p = item.Pupil;
    double h = EffectiveObstruction(p);

    // Move.
    TIFPupil old = p;
    double f = (h + 1) * 0.5;
    QPoint a = at(p.CX - f * 0.6 * p.R, p.CY + f * 0.8 * p.R);
    drag(a, a + QPoint(20, 10), 0);
    log.push_back(platform::Format("outline move: %.1f, %.1f -> %.1f, %.1f (expected +%.1f, +%.1f px), manual %s",
                                   {old.CX, old.CY, p.CX, p.CY, 20 / s, 10 / s, p.Manual ? "True" : "False"}));
    if (std::abs(p.CX - old.CX - 20 / s) > 1e-6 || std::abs(p.CY - old.CY - 10 / s) > 1e-6 ||
        std::abs(p.R - old.R) > 1e-9 || !p.Manual)
        fail("move");

    // Radius.
    old = p;
    a = at(p.CX + p.R, p.CY);
    drag(a, a + QPoint(15, 0), 0);
    log.push_back(platform::Format("outline radius: %.1f -> %.1f (expected about +%.1f px)", {old.R, p.R, 15 / s}));
    if (std::abs(p.R - old.R - 15 / s) > 2 * t || std::abs(p.CX - old.CX) > 1e-9)
        fail("radius");

    if (h > 0.05)
    {
        old = p;
        const double oldH = EffectiveObstruction(p);
        a = at(p.CX - oldH * p.R, p.CY);
        drag(a, a + QPoint(-10, 0), 0);
        log.push_back(platform::Format("outline shadow: %.3f -> %.3f (expected about +%.3f)",
                                       {old.Obstruction, p.Obstruction, (10 / s) / p.R}));
        if (std::abs(p.Obstruction - oldH - (10 / s) / p.R) > 2 * t / p.R)
            fail("central shadow");

        old = p;
        h = EffectiveObstruction(p);
        a = at(p.CX + (h + 1) * 0.5 * p.R, p.CY);
        drag(a, a + QPoint(12, -8), platform::ssShift);
        const double ex = old.ObsDX * old.R + 12 / s, ey = old.ObsDY * old.R - 8 / s;
        log.push_back(platform::Format("outline shadow off the centre: %.2f, %.2f px (expected %.2f, %.2f px)",
                                       {p.ObsDX * p.R, p.ObsDY * p.R, ex, ey}));
        if (std::abs(p.ObsDX * p.R - ex) > 1e-6 || std::abs(p.ObsDY * p.R - ey) > 1e-6 || p.CX != old.CX ||
            p.CY != old.CY || p.R != old.R || p.Obstruction != old.Obstruction)
            fail("central shadow off the centre");

        old = p;
        btShadowCentre->click();
        if (p.ObsDX != 0 || p.ObsDY != 0 || p.CX != old.CX)
            fail("centre the shadow");
    }

    // A click without a drag.
    old = p;
    a = at(p.CX + 0.5 * p.R, p.CY);
    ZoomImageMouseDown(ImagePreview, TMouseButton::mbLeft, platform::ssCtrl | platform::ssLeft, a.x(), a.y());
    ZoomImageMouseUp(ImagePreview, TMouseButton::mbLeft, platform::ssCtrl, a.x(), a.y());
    if (!p.Valid || p.CX != old.CX || p.R != old.R)
        fail("click without a drag");

    // A new outline.
    a = at(W / 2, H / 2);
    drag(a, a + QPoint(100, 0), platform::ssCtrl);
    log.push_back(
        platform::Format("outline new: centre %.1f, %.1f, r %.1f (expected r about %.1f)", {p.CX, p.CY, p.R, 100 / s}));
    if (!p.Valid || std::abs(p.R - 100 / s) > 2 * t || std::abs(p.CX - W / 2) > t)
        fail("new outline");

    p = saved;
    FDirty[size_t(index)] = false;
    cbEditOutline->setChecked(false);
    ShowSelectedItem();
    SetStatus(savedStatus);
    log.push_back(platform::Format("outline editing: %d failure(s)", {failures}));
    return failures;
}

} // namespace interferogram

// ---- the analysis run ------------------------------------------------------------------------

namespace interferogram
{

namespace
{

// Every result text shows its numbers in fixed point with a point as decimal separator.
std::string Fixed(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

std::string ShortName(const TIFImageItem& item)
{
    return platform::ExtractFileName(item.File);
}

// "wavefront RMS ... reliability ..." of the done texts.
std::string ResultFigures(const TIFResult& result, double wavelengthNm)
{
    return "wavefront RMS " + Fixed(result.RmsNm, 1) + " nm (lambda/" +
           Fixed(wavelengthNm / std::max(result.RmsNm, 1e-9), 1) + "), PV " + Fixed(result.FitPvNm, 1) +
           " nm, Strehl " + Fixed(result.Strehl, 3) + ", reliability " + IFReliabilityName(result.Reliability);
}

} // namespace

void TIFMainForm::btAnalyzeClick()
{
    RunAnalysis(false);
}

void TIFMainForm::btStopClick()
{
    // The running engine sees the request at its next progress report.
    FStopRequested = true;
}

void TIFMainForm::SetBusy(bool on)
{
    FBusy = on;
    pbProgress->setValue(0);
    pbProgress->setVisible(on);
    btStop->setVisible(on);
    if (on)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    UpdateButtons();
}

bool TIFMainForm::ShowProgress(const std::string& phase, double fraction)
{
    const double p = std::clamp(FProgressBase + FProgressScale * (std::isfinite(fraction) ? fraction : 0.0), 0.0, 1.0);
    pbProgress->setValue(int32_t(std::lround(1000 * p)));
    SetStatus(FProgressPrefix + phase + "...");
    QCoreApplication::processEvents();
    if (FContract.Active && FContract.Batch)
    {
        if (FStopWatch.StopDue(FContract))
            FStopRequested = true;
    }
    return FStopRequested;
}

void TIFMainForm::CombineResults()
{
    std::vector<TIFWavefront> copies(FWavefronts);
    for (size_t i = 0; i < copies.size(); ++i)
        if (i >= FMeas.Items.size() || !FMeas.Items[i].Enabled || (i < FDirty.size() && FDirty[i]))
            copies[i].Ok = false;
    FResult = TIFResult();
    CombineWavefronts(FResult, FMeas.Items, FPhase, copies, FMeas.Optics, FMeas.Options);
    FOptics = TOpticsResult();
    if (FResult.Ok)
        FinalOpticsResult(FResult, FMeas.Optics, FOptics);
    // The analysis is over: the planes it dropped are kept for the next, lent to the system.
    platform::OfferCachedLargeBlocks();
}

void TIFMainForm::RedrawResultViews()
{
    UpdateResultView();
}

void TIFMainForm::UpdateResultView()
{
    // A page that was never shown has neither its size nor its arrangement yet: all pages share
    // the size of the one shown.
    for (QWidget* page : {tsResult, tsAverage})
    {
        if (QWidget* shown = PageMain->currentWidget(); shown && shown != page && page->size() != shown->size())
            page->resize(shown->size());
        ArrangeControls(page);
    }
    if (!FResult.Ok)
    {
        UpdateAverageView();
        ShowNoReliability();
        for (TImage* view : {ImageMap, ImageProfile, ImagePSF, ImageMTF, ImageZernike})
            DrawPlaceholder(view, "");
        mmSummary->clear();
        lbResultNotes->clear();
        UpdateButtons();
        return;
    }
    const TIFResult& r = FResult;
    ShowReliability();
    const TByteMask& mask = r.Wavefront.Mask;
    TDoubleImage map;
    std::string title;
    switch (cbMapKind->currentIndex())
    {
    case 1:
        map = r.EvalMap.Clone();
        for (double& v : map.Values())
            v /= 2;
        title = "Surface error (wavefront / 2): PV " + Fixed(r.SurfacePvNm, 1) + " nm, RMS " +
                Fixed(r.SurfaceRmsNm, 1) + " nm";
        break;
    case 2:
        map = r.ResidualMap.Clone();
        title = "Non-modal residual: RMS " + Fixed(r.ResidualRmsNm, 1) + " nm";
        break;
    case 3:
        // The residual is the map minus its Zernike fit, so the fit is what is left.
        map = r.EvalMap.Clone();
        if (r.ResidualMap.Width() == map.Width() && r.ResidualMap.Height() == map.Height())
            for (int32_t y = 0; y < map.Height(); ++y)
                for (int32_t x = 0; x < map.Width(); ++x)
                    map[y][x] -= r.ResidualMap[y][x];
        title = "Zernike part: PV " + Fixed(r.FitPvNm, 1) + " nm, RMS " + Fixed(r.FitRmsNm, 1) + " nm";
        break;
    default:
        map = r.EvalMap.Clone();
        title = "Wavefront error: PV " + Fixed(r.FitPvNm, 1) + " nm (map " + Fixed(r.PvNm, 1) + "), RMS " +
                Fixed(r.RmsNm, 1) + " nm";
        break;
    }
    ResultMapTitle = title;
    framework::DrawMapWithScale(ImageMap, map, mask, title, framework::TMapPalette::mpJet, "nm", false);
    DrawResultProfile(map, mask);
    DrawResultOptics();
    DrawResultZernike();
    mmSummary->setPlainText(Q(ResultSummaryLines()));
    const std::string warnings = platform::TrimRight(r.Warnings), notes = platform::TrimRight(r.Notes);
    std::string text = warnings.empty() ? std::string() : "Warnings: " + warnings + "\n";
    text += notes;
    lbResultNotes->setText(Q(text));
    QPalette palette = lbResultNotes->palette();
    palette.setColor(QPalette::WindowText, warnings.empty()
                                               ? QApplication::palette().color(QPalette::Disabled, QPalette::WindowText)
                                               : QColor(128, 0, 0));
    lbResultNotes->setPalette(palette);
    UpdateAverageView();
    UpdateButtons();
}

void TIFMainForm::DrawResultProfile(const TDoubleImage& map, const TByteMask& mask)
{
    const int32_t n = map.Width();
    if (n <= 0 || map.Height() != n || mask.Width() != n || mask.Height() != n)
    {
        DrawPlaceholder(ImageProfile, "");
        return;
    }
    const int32_t c = n / 2;
    const size_t count = size_t(n);
    TDoubleVector x(count), horizontal(count), vertical(count);
    const double gap = std::numeric_limits<double>::quiet_NaN();
    for (int32_t k = 0; k < n; ++k)
    {
        x[size_t(k)] = (k + 0.5) / n * 2 - 1;
        horizontal[size_t(k)] = mask[c][k] ? map[c][k] : gap;
        vertical[size_t(k)] = mask[k][c] ? map[k][c] : gap;
    }
    framework::TGraphSeriesArray series(2);
    framework::MakeGraphSeries(series[0], x, horizontal, platform::clBlue, framework::TSeriesStyle::ssLine,
                               "horizontal");
    framework::MakeGraphSeries(series[1], x, vertical, platform::clRed, framework::TSeriesStyle::ssLine, "vertical");
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "Cross-sections", "radius", "nm");
    framework::DrawXYChart(ImageProfile, series, options);
}

void TIFMainForm::DrawResultOptics()
{
    if (!FOptics.Ok)
    {
        DrawPlaceholder(ImagePSF, "PSF not available");
        DrawPlaceholder(ImageMTF, "MTF not available");
        return;
    }
    framework::DrawPsfImage(ImagePSF, FOptics.PsfCrop, "PSF (Strehl " + Fixed(FOptics.Strehl, 3) + ")");
    framework::TGraphSeriesArray series(2);
    framework::MakeGraphSeries(series[0], FOptics.MtfFreq, FOptics.PerfectMtf, platform::clGray,
                               framework::TSeriesStyle::ssDash, "perfect");
    framework::MakeGraphSeries(series[1], FOptics.MtfFreq, FOptics.Mtf, platform::clBlue,
                               framework::TSeriesStyle::ssLine, "measured");
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "MTF", "spatial frequency / cut-off", "MTF");
    options.FixedY = true;
    options.YMin = 0;
    options.YMax = 1;
    framework::DrawXYChart(ImageMTF, series, options);
}

void TIFMainForm::DrawResultZernike()
{
    const TIFResult& r = FResult;
    const bool fringe = FMeas.Options.ShowFringe;
    TDoubleVector values = r.Wavefront.Coefs;
    TDoubleVector errors = r.UsedCount > 1 ? r.CoefStdErr : TDoubleVector();
    if (fringe)
    {
        // Each Fringe term stands at the ANSI place of its (n, m); they have no error bars.
        const TDoubleVector terms = framework::AnsiToFringeCoefficients(r.Wavefront.Coefs);
        std::fill(values.begin(), values.end(), 0.0);
        for (int32_t j = 1; j <= 37; ++j)
        {
            int32_t n = 0, m = 0;
            if (!framework::FringeZernikeNM(j, n, m))
                continue;
            const int32_t k = framework::AnsiZernikeIndex(n, m);
            if (k >= 0 && size_t(k) < values.size())
                values[size_t(k)] = terms[size_t(j - 1)];
        }
        errors.clear();
    }
    framework::DrawZernikeBars(ImageZernike, values, errors, r.RemovedTerms, 0, fringe,
                               r.AnnularObstruction > 0 ? "Annular Zernike coefficients" : "Zernike coefficients",
                               "nm");
}

std::string TIFMainForm::ResultSummaryLines() const
{
    const TIFResult& r = FResult;
    const double wl = FMeas.Optics.WavelengthNm;
    std::vector<std::string> lines;
    lines.push_back(platform::ReplaceAll(ResultSummaryText(r, FMeas), "\r\n", ",  "));
    lines.push_back("PV of the map " + Fixed(r.PvNm, 1) + " nm, RMS of the Zernike part " + Fixed(r.FitRmsNm, 1) +
                    " nm, non-modal residual " + Fixed(r.ResidualRmsNm, 1) + " nm");
    if (FMeas.Optics.TestType == TIFTestType::ttCenterOfCurvature)
    {
        std::string line = "Surface PV " + Fixed(r.SurfacePvNm, 1) + " nm, RMS " + Fixed(r.SurfaceRmsNm, 1) + " nm";
        if (std::isfinite(r.BestFitConic))
            line += ", best fit conic " + Fixed(r.BestFitConic, 4);
        lines.push_back(line);
    }
    lines.push_back(platform::Format("Interferograms used: %d, Zernike radial order %d",
                                     {r.UsedCount, FMeas.Options.ZernikeOrder}));
    if (r.AnnularObstruction > 0)
        lines.push_back("Annular Zernike coefficients (obstruction " + Fixed(r.AnnularObstruction, 3) +
                        ", orthonormal on the pupil)");
    lines.push_back("");
    const TDoubleVector& coefs = r.Wavefront.Coefs;
    const auto removedText = [&r](int32_t k) {
        return std::string(k >= 0 && size_t(k) < r.RemovedTerms.size() && r.RemovedTerms[size_t(k)] ? "  removed" : "");
    };
    if (FMeas.Options.ShowFringe)
    {
        lines.push_back("Fringe  term                         nm        waves");
        const TDoubleVector fringe = framework::AnsiToFringeCoefficients(coefs);
        for (int32_t j = 1; j <= 25; ++j)
        {
            int32_t n = 0, m = 0;
            // Terms beyond the fitted order are not shown.
            if (!framework::FringeZernikeNM(j, n, m) ||
                framework::AnsiZernikeIndex(n, std::abs(m)) >= int32_t(coefs.size()))
                continue;
            const double c = fringe[size_t(j - 1)];
            lines.push_back(platform::Format("Z%-5d %-28s %9s %9s%s",
                                             {j, framework::ZernikeTermName(n, m), Fixed(c, 1), Fixed(c / wl, 4),
                                              removedText(framework::AnsiZernikeIndex(n, m))}));
        }
    }
    else
    {
        lines.push_back(" n   m  term                         nm        waves");
        const int32_t last = std::min(int32_t(coefs.size()) - 1, 27);
        for (int32_t k = 1; k <= last; ++k)
        {
            int32_t n = 0, m = 0;
            framework::AnsiZernikeNM(k, n, m);
            const double c = coefs[size_t(k)];
            lines.push_back(
                platform::Format("%2d %3d  %-28s %9s %9s%s", {n, m, framework::ZernikeTermName(n, m), Fixed(c, 1),
                                                              Fixed(c / wl, 4), removedText(k)}));
        }
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

void TIFMainForm::cbMapKindChange()
{
    if (!FUpdating)
        UpdateResultView();
}

void TIFMainForm::ShowNoReliability()
{
    pnReliability->setPalette(QApplication::palette());
    lbReliability->setText("No result yet - add interferograms and press Analyze.");
}

void TIFMainForm::ShowReliability()
{
    const TIFResult& r = FResult;
    QPalette palette = pnReliability->palette();
    palette.setColor(QPalette::Window, platform::ColorToQColor(ReliabilityColor(r.Reliability)));
    pnReliability->setPalette(palette);
    std::string reasons = platform::ReplaceAll(r.Checks, "- ", "");
    reasons = platform::ReplaceAll(platform::ReplaceAll(reasons, "\r\n", "; "), "\n", "; ");
    reasons = platform::Trim(reasons);
    if (!reasons.empty() && reasons.back() == ';')
        reasons.pop_back();
    const double wl = FMeas.Optics.WavelengthNm;
    lbReliability->setText(
        Q(platform::Format("Reliability %s - %s.   RMS %s nm (lambda/%s), PV %s nm, Strehl %s",
                           {IFReliabilityName(r.Reliability), reasons, Fixed(r.RmsNm, 1),
                            Fixed(wl / std::max(r.RmsNm, 1e-9), 1), Fixed(r.FitPvNm, 1), Fixed(r.Strehl, 3)})));
}

void TIFMainForm::FillPhaseImages()
{
    const int32_t chosen = cbPhaseImage->currentIndex();
    const int32_t previous = chosen >= 0 && size_t(chosen) < FPhaseMap.size() ? FPhaseMap[size_t(chosen)] : -1;
    FPhaseMap.clear();
    FUpdating = true;
    try
    {
        cbPhaseImage->clear();
        int32_t selection = 0;
        for (size_t i = 0; i < FPhase.size() && i < FMeas.Items.size(); ++i)
        {
            const TIFPhaseResult& phase = FPhase[i];
            // A wavefront read from a file has no phase maps.
            if (!phase.Ok || phase.IsImportedWft)
                continue;
            const std::string name = ShortName(FMeas.Items[i]);
            const int32_t number = int32_t(i) + 1;
            if (int32_t(i) == previous)
                selection = int32_t(FPhaseMap.size());
            FPhaseMap.push_back(int32_t(i));
            cbPhaseImage->addItem(Q(
                phase.IsPSI ? platform::Format("PSI series of %d frames (%d: %s ...)", {phase.FrameCount, number, name})
                            : platform::Format("%d: %s", {number, name})));
        }
        if (cbPhaseImage->count() > 0)
            cbPhaseImage->setCurrentIndex(selection);
    }
    catch (...)
    {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
    UpdatePhaseView();
}

void TIFMainForm::cbPhaseImageChange()
{
    if (!FUpdating)
        UpdatePhaseView();
}

void TIFMainForm::UpdatePhaseView()
{
    if (QWidget* shown = PageMain->currentWidget(); shown && shown != tsPhase && tsPhase->size() != shown->size())
        tsPhase->resize(shown->size());
    ArrangeControls(tsPhase);
    const int32_t chosen = cbPhaseImage->currentIndex();
    const int32_t item = chosen >= 0 && size_t(chosen) < FPhaseMap.size() ? FPhaseMap[size_t(chosen)] : -1;
    if (item < 0 || size_t(item) >= FPhase.size() || !FPhase[size_t(item)].Ok)
    {
        PhaseTitles = {"Spectrum - analyse the interferograms first.", "Wrapped phase", "Fringe contrast",
                       "Unwrapped phase"};
        TImage* const views[] = {ImageSpectrum, ImageWrapped, ImageModulation, ImageUnwrapped};
        for (size_t k = 0; k < 4; ++k)
            DrawPlaceholder(views[k], PhaseTitles[k]);
        lbPhaseInfo->clear();
        return;
    }
    const TIFPhaseResult& r = FPhase[size_t(item)];
    if (r.IsPSI)
        DrawPsiPhase(r);
    else
        DrawFourierPhase(r);
}

// The contrast and the unwrapped phase of both methods, and the wrapped phase under its title.
void TIFMainForm::DrawPhaseMaps(const TIFPhaseResult& r, const std::string& wrappedTitle)
{
    PhaseTitles.resize(4);
    PhaseTitles[1] = wrappedTitle;
    framework::DrawMapWithScale(ImageWrapped, r.Phase, r.Mask, wrappedTitle, framework::TMapPalette::mpGray, "rad",
                                true);
    PhaseTitles[2] = platform::Format("Fringe contrast (mean %.2f)", {r.MeanContrast});
    framework::DrawMapWithScale(ImageModulation, r.Contrast, r.Mask, PhaseTitles[2], framework::TMapPalette::mpJet, "",
                                false);
    if (r.Unwrapped.Width() <= 0)
    {
        PhaseTitles[3] = "Unwrapped phase";
        DrawPlaceholder(ImageUnwrapped, PhaseTitles[3]);
        return;
    }
    // Cells at unwrapping errors are left out and show white.
    TByteMask unwrapped = r.Mask.Clone();
    if (r.ErrorMask.Width() == unwrapped.Width() && r.ErrorMask.Height() == unwrapped.Height())
        for (int32_t y = 0; y < unwrapped.Height(); ++y)
            for (int32_t x = 0; x < unwrapped.Width(); ++x)
                if (r.ErrorMask[y][x])
                    unwrapped[y][x] = 0;
    PhaseTitles[3] = platform::Format("Unwrapped phase - %d error pixels (white)", {r.UnwrapErrors});
    framework::DrawMapWithScale(ImageUnwrapped, r.Unwrapped, unwrapped, PhaseTitles[3], framework::TMapPalette::mpJet,
                                "rad", false);
}

void TIFMainForm::DrawFourierPhase(const TIFPhaseResult& r)
{
    PhaseTitles.assign(4, std::string());
    const int32_t n = r.FFTSize, c = n / 2;
    if (n > 0 && r.Spectrum.Width() == n && r.Spectrum.Height() == n)
    {
        const double reach = std::sqrt(r.CarrierX * r.CarrierX + r.CarrierY * r.CarrierY) + r.WindowRadius;
        const int32_t h = std::max(16, int32_t(std::ceil(1.6 * (std::isfinite(reach) ? std::min(reach, 1e6) : 0.0))));
        const int32_t half = std::min(n / 2, h);
        TDoubleImage crop(2 * half, 2 * half);
        for (int32_t i = 0; i < 2 * half; ++i)
        {
            const double* row = r.Spectrum[std::clamp(c - half + i, 0, n - 1)];
            for (int32_t j = 0; j < 2 * half; ++j)
                crop[i][j] = row[std::clamp(c - half + j, 0, n - 1)];
        }
        framework::TGrayOverlay overlay;
        framework::AddOverlayCircle(overlay, platform::clLime, half + r.CarrierX, half + r.CarrierY, r.WindowRadius);
        framework::AddOverlayCircle(overlay, platform::clYellow, half - r.CarrierX, half - r.CarrierY, r.WindowRadius);
        framework::AddOverlayCircle(overlay, platform::clRed, half, half, r.DCRadiusPx);
        PhaseTitles[0] = platform::Format("Spectrum (log), centre %d x %d of FFT %d x %d", {2 * half, 2 * half, n, n});
        framework::DrawGrayOverlay(ImageSpectrum, crop, PhaseTitles[0], overlay, false, true, 0.5, 99.8, 1, 0, 0);
    }
    else
    {
        PhaseTitles[0] = "Spectrum - analyse the interferograms first.";
        DrawPlaceholder(ImageSpectrum, PhaseTitles[0]);
    }
    DrawPhaseMaps(r, std::string("Wrapped phase") + (r.Refined ? " (residual of the second pass)" : ""));
    lbPhaseInfo->setText(Q(platform::Format(
        "Carrier %.1f fringes across the pupil at %.0f deg; sideband window radius %.1f%s, DC region %.1f spectrum px "
        "(FFT %d, binning %d); mean contrast %.2f, saturated %.1f %%; unwrapping errors %d px, residues %d.",
        {r.CarrierFringes, r.CarrierAngle, r.WindowRadius, std::string(r.WindowNarrowed ? " (narrowed: noise)" : ""),
         r.DCRadiusPx, n, r.Binning, r.MeanContrast, 100 * r.Saturated, r.UnwrapErrors, r.Residues})));
    lbPhaseHelp->setText(
        Q(platform::Trim(ItemQualityText(r) +
                         " Spectrum: sideband window (green), DC region (red); pixels at unwrapping errors white.")));
}

void TIFMainForm::DrawPsiPhase(const TIFPhaseResult& r)
{
    std::string entered, estimated;
    for (size_t k = 0; k < r.StepsEstimated.size(); ++k)
    {
        const bool known = k < r.StepsEntered.size() && std::isfinite(r.StepsEntered[k]);
        entered += known ? Fixed(r.StepsEntered[k], 1) + " " : std::string("? ");
        estimated += Fixed(r.StepsEstimated[k], 1) + " ";
    }
    entered = platform::Trim(entered);
    estimated = platform::Trim(estimated);
    PhaseTitles.assign(4, std::string());
    PhaseTitles[0] = "PSI series - no spectrum. Steps entered: " + entered + " deg; estimated: " + estimated + " deg.";
    DrawPlaceholder(ImageSpectrum, PhaseTitles[0]);
    DrawPhaseMaps(r, "Wrapped phase (PSI)");
    std::string info =
        platform::Format("PSI: %d frames, %s; steps estimated %s deg", {r.FrameCount, r.MethodText, estimated});
    if (std::isfinite(r.StepScale))
        info += platform::Format(" (real / entered steps %.3f, residual %.1f deg)", {r.StepScale, r.StepResidual});
    if (!r.StepsConverged)
        info += " - the estimate did not converge";
    info += platform::Format("; frame shift %.1f px; mean contrast %.2f, saturated %.1f %%; unwrapping errors %d px, "
                             "residues %d.",
                             {r.FrameShift, r.MeanContrast, 100 * r.Saturated, r.UnwrapErrors, r.Residues});
    lbPhaseInfo->setText(Q(info));
    lbPhaseHelp->setText(Q(platform::Trim(ItemQualityText(r) + " Pixels at unwrapping errors white.")));
}

void TIFMainForm::UpdateAverageView()
{
    const TIFResult& r = FResult;
    lvAverage->clear();
    const size_t rows = r.Ok ? r.ItemIndex.size() : 0;
    if (rows == 0)
    {
        DrawPlaceholder(ImageAstig, "Astigmatism of the interferograms - analyse several interferograms.");
        mmAverage->clear();
        return;
    }
    const auto at = [](const TDoubleVector& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
    TDoubleVector used0, used45, rejected0, rejected45;
    for (size_t row = 0; row < rows; ++row)
    {
        const int32_t j = r.ItemIndex[row];
        const bool used = row < r.Used.size() && r.Used[row];
        std::string file = j >= 0 && size_t(j) < FMeas.Items.size() ? ShortName(FMeas.Items[size_t(j)]) : "";
        if (j >= 0 && size_t(j) < FPhase.size() && FPhase[size_t(j)].IsPSI)
            file = platform::Format("PSI series %d (%s ...)", {FMeas.Items[size_t(j)].Group, file});
        auto* entry = new QTreeWidgetItem(lvAverage);
        entry->setText(0, QString::number(j + 1));
        entry->setText(1, Q(file));
        std::string status = used ? "used" : "rejected (outlier)";
        if (!file.empty() && j >= 0 && size_t(j) < FMeas.Items.size() &&
            r.Warnings.find(ShortName(FMeas.Items[size_t(j)]) + ": wavefront inverted to agree") != std::string::npos)
            status += ", inverted";
        entry->setText(2, Q(Fixed(at(r.ItemRotationDeg, row), 1)));
        entry->setText(3, Q(Fixed(at(r.ItemRmsNm, row), 1)));
        entry->setText(4, Q(Fixed(at(r.ItemAstig0, row), 1)));
        entry->setText(5, Q(Fixed(at(r.ItemAstig45, row), 1)));
        entry->setText(6, Q(status));
        (used ? used0 : rejected0).push_back(at(r.ItemAstig0, row));
        (used ? used45 : rejected45).push_back(at(r.ItemAstig45, row));
    }
    DrawAstigScatter(used0, used45, rejected0, rejected45);

    std::vector<std::string> lines;
    lines.push_back(platform::Format("Interferograms / series analysed: %d, used: %d, rejected: %d",
                                     {int32_t(rows), r.UsedCount, int32_t(r.Rejected.size())}));
    if (!std::isfinite(r.RmsStdErr))
        lines.push_back("Wavefront RMS " + Fixed(r.RmsNm, 1) + " nm (one interferogram - no scatter)");
    else
        lines.push_back("Wavefront RMS " + Fixed(r.RmsNm, 1) + " +- " + Fixed(r.RmsStdErr, 1) +
                        " nm (standard error from the scatter of the interferograms)");
    const auto magnitude = [](double a0, double a45) { return std::hypot(a0, a45); };
    const auto angle = [](double a0, double a45) { return std::atan2(a45, a0) / 2 * 180 / std::numbers::pi; };
    if (r.StandAstigFitted)
    {
        lines.push_back(
            "Astigmatism of the stand / interferometer: " + Fixed(magnitude(r.StandAstig0, r.StandAstig45), 1) +
            " nm RMS at " + Fixed(angle(r.StandAstig0, r.StandAstig45), 0) + " deg (0 deg " + Fixed(r.StandAstig0, 1) +
            ", 45 deg " + Fixed(r.StandAstig45, 1) + " nm)");
        lines.push_back("Astigmatism of the optics: " + Fixed(magnitude(r.OpticsAstig0, r.OpticsAstig45), 1) +
                        " nm RMS at " + Fixed(angle(r.OpticsAstig0, r.OpticsAstig45), 0) +
                        " deg (frame of the optics, rotation 0)");
        if (std::isfinite(r.StandFitResidual))
            lines.push_back("Residual of the fit: " + Fixed(r.StandFitResidual, 1) + " nm RMS");
    }
    else if (FMeas.Options.RemoveStandAstig)
        lines.push_back(
            "Astigmatism of the stand not separated (needs rotations of the optics differing by 45 or 90 deg).");
    const std::string warnings = platform::TrimRight(r.Warnings);
    if (!warnings.empty())
    {
        lines.push_back("");
        lines.push_back(warnings);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    mmAverage->setPlainText(Q(text));
}

void TIFMainForm::DrawAstigScatter(const TDoubleVector& used0, const TDoubleVector& used45,
                                   const TDoubleVector& rejected0, const TDoubleVector& rejected45)
{
    const TIFResult& r = FResult;
    framework::TGraphSeriesArray series;
    const auto add = [&](const TDoubleVector& x, const TDoubleVector& y, platform::TColor color,
                         framework::TSeriesStyle style, const std::string& name)
    {
        if (x.empty())
            return;
        series.emplace_back();
        framework::MakeGraphSeries(series.back(), x, y, color, style, name);
    };
    if (r.StandAstigFitted)
    {
        const double radius = std::hypot(r.OpticsAstig0, r.OpticsAstig45);
        TDoubleVector cx, cy;
        for (int32_t m = 0; m <= 180; ++m)
        {
            const double t = 2 * std::numbers::pi * (m + 1) / 180;
            cx.push_back(r.StandAstig0 + radius * std::cos(t));
            cy.push_back(r.StandAstig45 + radius * std::sin(t));
        }
        add(cx, cy, platform::clGray, framework::TSeriesStyle::ssLine, "fitted circle");
        add({r.StandAstig0}, {r.StandAstig45}, platform::clRed, framework::TSeriesStyle::ssPoints, "stand (centre)");
    }
    add(used0, used45, platform::clBlue, framework::TSeriesStyle::ssPoints, "interferograms");
    add(rejected0, rejected45, platform::clMaroon, framework::TSeriesStyle::ssPoints, "rejected");
    double largest = 1;
    for (const framework::TGraphSeries& s : series)
    {
        for (const double v : s.X)
            largest = std::max(largest, std::abs(v));
        for (const double v : s.Y)
            largest = std::max(largest, std::abs(v));
    }
    framework::TGraphOptions options;
    framework::InitGraphOptions(options, "Astigmatism as measured", "astigmatism 0 deg [nm]",
                                "astigmatism 45 deg [nm]");
    options.FixedX = options.FixedY = true;
    options.XMin = options.YMin = -1.1 * largest;
    options.XMax = options.YMax = 1.1 * largest;
    framework::DrawXYChart(ImageAstig, series, options);
}

void TIFMainForm::WriteSetupOutputs()
{
    framework::WriteSetupOutputs(
        FContract, [this](std::string& error) { return WriteJobOutputs(error); },
        [this](const std::string& status) { SetStatus(status); });
}

void TIFMainForm::DropJobResult()
{
    if (FContract.Active && !FContract.Batch && !FContract.OutDir.empty())
    {
        const std::string name = FContract.OutDir + "result.ini";
        if (platform::FileExists(name))
            platform::DeleteFile(name);
    }
}

bool TIFMainForm::RunAnalysis(bool quiet)
{
    if (FBusy)
        return false;
    const bool boxes = !quiet && FQuietMarker.empty();
    const auto warn = [&](const std::string& text)
    {
        if (boxes)
            platform::ShowWarning(this, "Analyze", text);
    };
    const std::string checkError = ControlsToSet();
    if (!checkError.empty())
    {
        SetStatus(checkError);
        warn(checkError);
        return false;
    }
    if (FMeas.Dark.Enabled)
    {
        std::string error = PrepareCalibration(FMeas);
        if (error.empty() && !FMeas.Dark.Masters.Valid)
            error = "dark frame: not available";
        if (!error.empty())
        {
            SetStatus("Analysis not started - " + error);
            warn(error);
            return false;
        }
    }
    SizeItemArrays();
    int32_t count = 0;
    for (size_t i = 0; i < FMeas.Items.size(); ++i)
        if (FMeas.Items[i].Enabled && FDirty[i])
            ++count;
    if (UsedItemCount(FMeas) == 0)
    {
        SetStatus("No interferogram to analyse - add images.");
        return false;
    }
    FStopRequested = false;
    if (FMeas.Options.Method == TIFMethod::imPSI)
        return RunPsiAnalysis(quiet);

    bool stopped = false;
    int32_t failed = 0;
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    const int32_t n = std::max(count, 1);
    SetBusy(true);
    try
    {
        int32_t done = 0;
        for (size_t i = 0; i < FMeas.Items.size() && !stopped; ++i)
        {
            TIFImageItem& item = FMeas.Items[i];
            if (!item.Enabled || !FDirty[i])
                continue;
            FProgressBase = double(done) / n;
            FProgressScale = 1.0 / n;
            FProgressPrefix = platform::Format("Interferogram %d of %d (%s): ", {done + 1, count, ShortName(item)});
            ++done;
            try
            {
                if (!item.Loaded)
                {
                    // A load failure shows as the engine's report of the missing image.
                    std::string loadError;
                    LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
                }
                FPhase[i] = TIFPhaseResult();
                FWavefronts[i] = TIFWavefront();
                if (!AnalyseInterferogramFFT(item, FMeas.Optics, FMeas.Options, FPhase[i], FWavefronts[i]))
                {
                    ++failed;
                    FWavefronts[i].Ok = false;
                    if (FPhase[i].Error.empty())
                        FPhase[i].Error = "analysis failed";
                }
                FDirty[i] = false;
            }
            catch (const EIFStopped&)
            {
                stopped = true;
                FPhase[i] = TIFPhaseResult();
                FWavefronts[i] = TIFWavefront();
            }
            catch (const std::exception& e)
            {
                ++failed;
                FPhase[i] = TIFPhaseResult();
                FPhase[i].Error = e.what();
                FWavefronts[i] = TIFWavefront();
                FDirty[i] = false;
            }
        }
        if (!stopped)
            CombineResults();
    }
    catch (...)
    {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
    RefreshImageList();
    ShowSelectedItem();
    FillPhaseImages();
    if (stopped)
    {
        SetStatus("Stopped.");
        RedrawResultViews();
        return false;
    }
    RedrawResultViews();
    UpdateButtons();
    if (FResult.Ok)
    {
        PageMain->setCurrentWidget(tsResult);
        std::string text = "Done: " + ResultFigures(FResult, FMeas.Optics.WavelengthNm) +
                           platform::Format(" (%d interferogram(s)).", {FResult.UsedCount});
        if (failed > 0)
            text += platform::Format(" %d interferogram(s) failed.", {failed});
        SetStatus(text);
        WriteSetupOutputs();
        return true;
    }
    std::string message = "No interferogram could be analysed.";
    for (size_t i = 0; i < FPhase.size(); ++i)
        if (!FPhase[i].Error.empty())
        {
            message += " " + ShortName(FMeas.Items[i]) + ": " + FPhase[i].Error;
            break;
        }
    SetStatus(message);
    warn(message);
    return false;
}

bool TIFMainForm::RunPsiAnalysis(bool quiet)
{
    const bool boxes = !quiet && FQuietMarker.empty();
    const auto warn = [&](const std::string& text)
    {
        if (boxes)
            platform::ShowWarning(this, "Analyze", text);
    };
    std::vector<std::vector<int32_t>> series;
    GroupPsiItems(series, FMeas.Items);
    bool usable = false;
    for (const auto& s : series)
        usable = usable || s.size() >= 3;
    for (const TIFImageItem& item : FMeas.Items)
        usable = usable || (item.Enabled && IsWftFile(item.File));
    if (!usable)
    {
        const std::string text =
            "PSI needs at least 3 used images in a series (the frames; series = the PSI series number).";
        SetStatus(text);
        warn(text);
        return false;
    }
    const int32_t first = series.empty() ? -1 : series[0][0];
    const int32_t framesFirst = series.empty() ? 0 : int32_t(series[0].size());
    const TOrvoCalibMasters masters = ActiveCalibMasters();
    const auto load = [&](TIFImageItem& item)
    {
        if (!item.Loaded)
        {
            std::string loadError;
            LoadInterferogram(loadError, item, FMeas.Options.Channel, masters);
        }
    };
    bool stopped = false;
    // Runs one item's analysis: a stop ends the run and clears the item, any other error stays
    // with the item.
    const auto analyse = [&](size_t index, const std::function<void()>& run)
    {
        try
        {
            run();
        }
        catch (const EIFStopped&)
        {
            stopped = true;
            FPhase[index] = TIFPhaseResult();
            FWavefronts[index] = TIFWavefront();
            MarkAllDirty();
        }
        catch (const std::exception& e)
        {
            FPhase[index] = TIFPhaseResult();
            FPhase[index].Error = e.what();
            FWavefronts[index] = TIFWavefront();
        }
    };
    SetBusy(true);
    try
    {
        for (size_t i = 0; i < FMeas.Items.size(); ++i)
        {
            FPhase[i] = TIFPhaseResult();
            FWavefronts[i] = TIFWavefront();
            FDirty[i] = false;
        }
        const int32_t s = int32_t(series.size());
        for (int32_t k = 0; k < s && !stopped; ++k)
        {
            const auto& frames = series[size_t(k)];
            const size_t h = size_t(frames[0]);
            FProgressBase = double(k) / s;
            FProgressScale = 1.0 / s;
            FProgressPrefix = platform::Format("PSI series %d of %d (%d frames): ", {k + 1, s, int32_t(frames.size())});
            analyse(h,
                    [&]
                    {
                        for (int32_t f : frames)
                            load(FMeas.Items[size_t(f)]);
                        FPhase[h] = TIFPhaseResult();
                        FWavefronts[h] = TIFWavefront();
                        if (!AnalyseInterferogramPSI(FMeas.Items, frames, FMeas.Optics, FMeas.Options, FPhase[h],
                                                     FWavefronts[h]))
                        {
                            FWavefronts[h].Ok = false;
                            if (FPhase[h].Error.empty())
                                FPhase[h].Error = "PSI analysis failed";
                        }
                    });
        }
        for (size_t i = 0; i < FMeas.Items.size() && !stopped; ++i)
        {
            TIFImageItem& item = FMeas.Items[i];
            if (!item.Enabled || !IsWftFile(item.File))
                continue;
            analyse(i,
                    [&]
                    {
                        load(item);
                        AnalyseInterferogramFFT(item, FMeas.Optics, FMeas.Options, FPhase[i], FWavefronts[i]);
                    });
        }
        if (!stopped)
            CombineResults();
    }
    catch (...)
    {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
    RefreshImageList();
    ShowSelectedItem();
    FillPhaseImages();
    RedrawResultViews();
    UpdateButtons();
    if (stopped)
    {
        SetStatus("Stopped.");
        return false;
    }
    if (FResult.Ok)
    {
        PageMain->setCurrentWidget(tsResult);
        const std::string method = first >= 0 ? FPhase[size_t(first)].MethodText : std::string();
        SetStatus(platform::Format("Done (PSI, %d series, %d frames in the first, %s): ",
                                   {int32_t(series.size()), framesFirst, method}) +
                  ResultFigures(FResult, FMeas.Optics.WavelengthNm) + ".");
        WriteSetupOutputs();
        return true;
    }
    std::string message = "PSI analysis failed";
    if (first >= 0)
        message += ": " + FPhase[size_t(first)].Error;
    SetStatus(message);
    warn(message);
    return false;
}

void TIFMainForm::AverageChange()
{
    if (FUpdating)
        return;
    MarkModified();
    ControlsToSet();
    if (FResult.Ok)
    {
        CombineResults();
        RedrawResultViews();
        RefreshImageList();
    }
    if (FResult.Ok)
        WriteSetupOutputs();
    else
        DropJobResult();
}

// ---- exports ---------------------------------------------------------------------------------

void TIFMainForm::btExportWftClick()
{
    if (!FResult.Ok || FBusy)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Export for DFTFringe";
    dialog.Filter = "DFTFringe wavefront (*.wft)|*.wft";
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        dialog.FileName = platform::ChangeFileExt(platform::ExtractFileName(FSetFile), ".wft");
    }
    else
    {
        dialog.InitialDir = FLastDir;
        const std::string title = platform::Trim(FMeas.Optics.Title);
        dialog.FileName = title.empty() ? std::string("wavefront.wft") : title + ".wft";
    }
    if (!dialog.Execute(this))
        return;
    std::string file = dialog.FileName;
    if (platform::ExtractFileExt(file).empty())
        file += ".wft";
    try
    {
        ExportResultWft(file, FResult, FMeas);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Wavefront exported for DFTFringe: " + file);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Export failed: ") + e.what());
    }
}

namespace
{

// The chosen name with the extension of the filter when the user typed none.
std::string WithDefaultExt(const std::string& file, const std::string& ext)
{
    return platform::ExtractFileExt(file).empty() ? file + ext : file;
}

} // namespace

void TIFMainForm::btOpenSetClick()
{
    if (FBusy || FListLocked || !ConfirmSaveModified())
        return;
    std::vector<std::string> files;
    if (!ChooseFiles(this, "Open set", "Interferogram set (*.ifset)|*.ifset|All files|*.*", FLastDir, files) ||
        files.empty())
        return;
    OpenSet(files.front());
}

void TIFMainForm::btSaveSetClick()
{
    if (FBusy || FListLocked)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Save set";
    dialog.Filter = "Interferogram set (*.ifset)|*.ifset";
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        dialog.FileName = platform::ExtractFileName(FSetFile);
    }
    else
    {
        dialog.InitialDir = FLastDir;
        const std::string title = platform::Trim(Text(edTitle));
        dialog.FileName = title.empty() ? std::string("interferograms.ifset") : title + ".ifset";
    }
    if (!dialog.Execute(this))
        return;
    SaveSet(WithDefaultExt(dialog.FileName, ".ifset"));
}

bool TIFMainForm::SaveSet(const std::string& fileName)
{
    const std::string note = ControlsToSet();
    if (!note.empty())
        SetStatus("Note: " + note);
    try
    {
        SaveIFSet(FMeas, fileName);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Set not saved: ") + e.what());
        if (FQuietMarker.empty() && !FParentGone)
            platform::ShowError(this, "Save set", e.what());
        return false;
    }
    FSetFile = fileName;
    FLastDir = platform::ExtractFilePath(fileName);
    FModified = false;
    setWindowTitle(Q("OrvoIF " + IFProgramVersion() + " - " + platform::ExtractFileName(fileName)));
    SetStatus("Set saved: " + fileName);
    UpdateButtons();
    return true;
}

std::string TIFMainForm::BuildProtocolText()
{
    TIFProtocolOptics optics;
    optics.Ok = FOptics.Ok;
    optics.AiryRadiusPx = FOptics.AiryRadiusPx;
    TIFProtocolContext context;
    context.ProgramVersion = IFProgramVersion();
    context.Time = platform::Now();
    context.FftBackend = FFTBackendText();
    return BuildProtocolLines(FMeas, FPhase, FWavefronts, FResult, optics, context);
}

void TIFMainForm::BuildProtocolPreview(framework::TProtocolPictures& pictures, framework::TProtocolHeader& header)
{
    using framework::TProtocolPictureKind;
    struct TViewPicture
    {
        TProtocolPictureKind Kind;
        const char* Caption;
        TImage* View;
    };
    const TViewPicture views[] = {{TProtocolPictureKind::ppkMap, "Wavefront map", ImageMap},
                                  {TProtocolPictureKind::ppkPSF, "PSF", ImagePSF},
                                  {TProtocolPictureKind::ppkMTF, "MTF", ImageMTF},
                                  {TProtocolPictureKind::ppkProfile, "Cross-sections", ImageProfile},
                                  {TProtocolPictureKind::ppkGraph2, "Zernike coefficients", ImageZernike},
                                  {TProtocolPictureKind::ppkImage, "Interferogram", ImagePreview},
                                  {TProtocolPictureKind::ppkImage, "Wrapped phase", ImageWrapped},
                                  {TProtocolPictureKind::ppkImage, "Spectrum", ImageSpectrum}};
    pictures.clear();
    for (const TViewPicture& v : views)
        if (ShowsPicture(v.View))
            pictures.push_back({v.Kind, v.Caption, &ViewPicture(v.View)});
    const std::string title = platform::Trim(FMeas.Optics.Title);
    header = framework::TProtocolHeader();
    header.Info = (title.empty() ? std::string() : title + " - ") + IFTestTypeName(FMeas.Optics.TestType) + ", " +
                  Fixed(FMeas.Optics.WavelengthNm, 1) + " nm, " +
                  platform::FormatDateTime("yyyy-mm-dd hh:nn", platform::Now());
    header.Warning = ReliabilityNote(FResult);
    header.Results = ResultSummaryText(FResult, FMeas);
    header.ResultsColor = ReliabilityColor(FResult.Reliability);
}

void TIFMainForm::btShowProtocolClick()
{
    if (!FResult.Ok || FBusy)
        return;
    framework::TProtocolPictures pictures;
    framework::TProtocolHeader header;
    BuildProtocolPreview(pictures, header);
    const std::string text = BuildProtocolText();
    framework::ShowProtocolPreview(this, text, header, pictures,
                                   [this](framework::TProtocolForm*) { DoSaveProtocol(); });
}

void TIFMainForm::DoSaveProtocol()
{
    btSaveProtocolClick();
}

void TIFMainForm::btSaveProtocolClick()
{
    if (!FResult.Ok || FBusy)
        return;
    platform::TSaveDialog dialog;
    dialog.Title = "Save protocol";
    dialog.Filter = "Protocol (*.txt)|*.txt";
    if (!FSetFile.empty())
    {
        dialog.InitialDir = platform::ExtractFilePath(FSetFile);
        dialog.FileName = platform::ChangeFileExt(platform::ExtractFileName(FSetFile), "") + "_protocol.txt";
    }
    else
    {
        dialog.InitialDir = FLastDir;
        const std::string title = platform::Trim(FMeas.Optics.Title);
        dialog.FileName = title.empty() ? std::string("protocol.txt") : title + "_protocol.txt";
    }
    if (!dialog.Execute(this))
        return;
    const std::string file = WithDefaultExt(dialog.FileName, ".txt");
    try
    {
        std::string summary, error;
        if (!framework::SaveProtocolFile(
                file, "OrvoIF protocol", [this](const std::string& textFile) { SaveProtocolOutputs(textFile); },
                summary, error))
            throw platform::EInOutError(error);
        FLastDir = platform::ExtractFilePath(file);
        SetStatus("Protocol saved: " + summary);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Protocol not saved: ") + e.what());
    }
}

void TIFMainForm::SaveProtocolOutputs(const std::string& fileName)
{
    std::string error;
    if (!platform::ReplaceFileContents(fileName, BuildProtocolText(), &error))
        throw platform::EInOutError(error);
    const std::string base = platform::ChangeFileExt(fileName, "");
    const std::pair<TImage*, const char*> views[] = {
        {ImageMap, "_MAP"},      {ImagePSF, "_PSF"},       {ImageMTF, "_MTF"},      {ImageProfile, "_PROFILE"},
        {ImageZernike, "_ZERN"}, {ImagePreview, "_IGRAM"}, {ImageWrapped, "_PHASE"}};
    for (const auto& [view, suffix] : views)
        if (ShowsPicture(view))
            framework::SavePictureFile(ViewPicture(view), base + suffix + ".png");
    SaveZernikeCsv(base + "_ZERNIKE.csv", FResult, FMeas, FMeas.Options.ShowFringe);
}

void TIFMainForm::mnHelpClick()
{
    const std::string path = framework::UserGuidePath("OrvoIF");
    if (!platform::FileExists(path))
    {
        platform::ShowError(this, "User guide", "User guide not found:\n" + path);
        return;
    }
    if (!platform::OpenDocument(path))
        platform::ShowError(this, "User guide", "PDF extension not associated.");
}

} // namespace interferogram
