// The OrvoRonchi main window frame: controls, tabs and menus, the zoomable pictures with the
// pupil editor, the settings file, the edits read into the image set, closing, the layout with
// its deferred redraw, the command states and the about box.
#include "ronchi/app/RonchiAnalysisFormUnit.h"

#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FieldFocus.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "ronchi/ui/RonchiPictures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace ronchi
{

using namespace platform::formparts;

// Builds the main window and keeps its controls, the settings file and the image set in step. The
// constructor creates the controls and menus, connects the handlers and then runs FormCreate,
// which fills grids and dialogs, loads the settings and binds the zoomable pictures to the pupil
// editor. Edits go into the set through ApplyEditsToSet and come back through ShowSetSettings. A
// resize passes from eventFilter to LayoutResize, which collects redraw bits in PendingRedraw for
// one later FlushRedraw. During a calculation closing becomes a stop request, and
// UpdateCommandStates derives what is enabled from the run, the set and the selection.
std::string RonchiLegacySettingsDir;

namespace
{

// Builds a new object on each call, so the directory held in RonchiLegacySettingsDir at that
// moment counts. It has to be set before the form is created, because FormCreate already loads the
// settings.
framework::TAppSettingsFile RonchiSettings()
{
    return framework::TAppSettingsFile(RonchiProgramName, RonchiLegacySettingsName, RonchiLegacySettingsDir);
}

// Captions and pattern lists alternate, separated by bars, so an entry has to be added as a pair.
// FormCreate passes the text through OpticalDialogFilter before the dialog gets it.
constexpr const char* ImageFilter = "Supported images|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|"
                                    "FITS|*.fit;*.fits;*.fts|Raster images|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|"
                                    "All files|*.*";
constexpr const char* DesignCaption = "OrvoRonchi - set of Ronchigrams";

// The parent widget owns the picture; the form keeps a plain pointer. The object name matters
// beyond lookup: LayoutResize finds the caption above a Geometry picture as "lb" plus this name.
TImage* MakePicture(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    image->SetCenter(true);
    platform::SetBounds(image, x, y, w, h);
    return image;
}

// A read-only table in which a click selects one whole row. The selection handlers therefore need
// just the row number and ignore the column.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    auto* grid = Make<QTableWidget>(parent, name, x, y, w, h);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setDefaultSectionSize(20);
    return grid;
}

// The label's name is made from the edit's name by replacing its first two characters:
// "edAperture" gives "lbAperture". The name must therefore start with a two-letter prefix. With x
// = 8 and a label width of 160 the edit covers 172 to 242.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* caption, const char* text, int32_t y,
                    int32_t labelWidth, int32_t x = 8)
{
    const std::string label = std::string("lb") + (name + 2);
    auto* l = new QLabel(caption, parent);
    l->setObjectName(Q(label));
    platform::SetBounds(l, x, y + 3, labelWidth, 20);
    auto* e = Make<QLineEdit>(parent, name, x + labelWidth + 4, y, 70, 24);
    e->setText(text);
    return e;
}

} // namespace

std::string RonchiSettingsFileName()
{
    return RonchiSettings().FileName();
}

// ---- creation ------------------------------------------------------------------------------

TRonchiAnalysisForm::TRonchiAnalysisForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("RonchiAnalysisForm");
    setWindowTitle(DesignCaption);
    setAcceptDrops(true);
    // The order is fixed: ConnectHandlers uses the widgets and actions, so both creation steps
    // come before it. FormCreate runs last, with the handlers already connected, so values set by
    // LoadSettings raise their signals.
    CreateControls();
    CreateMenus();
    resize(1200, 721);
    setMinimumSize(1200, 721);
    ConnectHandlers();
    FormCreate();
}

TRonchiAnalysisForm::~TRonchiAnalysisForm()
{
    FormDestroy();
}

// The frame helper gets two callbacks that fill the toolbar and the status panel. The four pages
// are added next, because the tab methods further down use them as parents for their controls.
void TRonchiAnalysisForm::CreateControls()
{
    const framework::TControlFrame frame = framework::MakeControlFrame(
        this, "PageResults", {1200, 721, 46, 28},
        [this](QWidget* toolbar)
        {
            ImageLogo = framework::MakeFrameLogo(toolbar, "OrvoRonchi", {6, 5, 36, 36});
            framework::TToolRow tools(toolbar, 50, 9, 28);
            btAddImages = tools.Add("btAddImages", "Add images...", 112);
            btOpenSet = tools.Add("btOpenSet", "Open set...", 96);
            btSaveSet = tools.Add("btSaveSet", "Save set...", 96);
            btAnalyze = tools.AddBold("btAnalyze", "Analyze", 90);
            btShowProtocol = tools.Add("btShowProtocol", "Protocol...", 96);
            btSaveProtocol = tools.Add("btSaveProtocol", "Save protocol...", 124);
            btExportWft = tools.Add("btExportWft", "Export DFTFringe...", 146);
        },
        [this](QWidget* status)
        {
            lbStatus =
                Make<QLabel>(status, "lbStatus",
                             "Add Ronchigrams (or open a set), check every image's side of focus, grating distance and "
                             "turn, then Analyze.",
                             6, 4, 1188, 20);
            pbProgress = Make<QProgressBar>(status, "pbProgress", 900, 5, 200, 18);
            // A range of 1000 lets the bar move in steps of a tenth of a percent. The bar and the
            // Stop button lie over the right end of the status label, which runs from 6 to 1194,
            // and are therefore hidden at the start.
            pbProgress->setRange(0, 1000);
            pbProgress->setTextVisible(false);
            pbProgress->hide();
            btStop = Make<QPushButton>(status, "btStop", "Stop", 1108, 2, 86, 24);
            btStop->hide();
        });
    QWidget* client = frame.Client;
    PanelToolbar = frame.Toolbar;
    PanelStatus = frame.Status;
    PageResults = frame.Pages;
    tsInput = framework::AddFramePage(PageResults, "tsInput", "Input");
    tsGeometry = framework::AddFramePage(PageResults, "tsGeometry", "Geometry");
    tsFit = framework::AddFramePage(PageResults, "tsFit", "Fit");
    tsResult = framework::AddFramePage(PageResults, "tsResult", "Result");
    platform::AutoArrange(client);
    CreateInputTab();
    CreateGeometryTab();
    CreateFitTab();
    CreateResultTab();

    // One popup serves the zoomable pictures: FormCreate hands it and its three entries to
    // ZoomSet, so no picture needs a menu of its own.
    const framework::TPictureMenu pictureMenu = framework::MakePictureMenu(this);
    pmImage = pictureMenu.Popup;
    miImageFit = pictureMenu.Fit;
    miImageSave = pictureMenu.SaveView;
    miImageSaveFull = pictureMenu.SaveFull;

    tmTest = framework::MakeFrameTimer(this, "tmTest", 500);
}

// Builds the same set of controls twice, for the Input tab with an empty suffix and for the
// Geometry tab with "G", so "cbTurn" has the twin "cbTurnG". The pointers go into p, and code that
// treats both panels alike loops over Details. The order of the combo items carries meaning, since
// code elsewhere tests the index.
void TRonchiAnalysisForm::CreateDetailPanel(QGroupBox* g, TDetailPanel& p, const char* suffix, bool input)
{
    const std::string s = suffix;
    auto name = [&](const char* base) { return base + s; };
    auto label = [&](const char* base, const char* caption, int32_t x, int32_t y, int32_t w)
    {
        auto* l = new QLabel(caption, g);
        l->setObjectName(Q(name(base)));
        platform::SetBounds(l, x, y + 3, w, 20);
    };
    auto combo = [&](const char* base, int32_t x, int32_t y, int32_t w, const QStringList& items, bool editable)
    {
        auto* c = new QComboBox(g);
        c->setObjectName(Q(name(base)));
        platform::SetBounds(c, x, y, w, 24);
        c->setEditable(editable);
        c->addItems(items);
        return c;
    };
    auto spin = [&](const char* base, int32_t x, int32_t y)
    {
        auto* e = new QDoubleSpinBox(g);
        e->setObjectName(Q(name(base)));
        platform::SetBounds(e, x, y, 78, 24);
        e->setDecimals(1);
        e->setSingleStep(input ? 1.0 : 0.5);
        e->setRange(0, 100000);
        return e;
    };
    p.Group = g;
    p.FileLabel = new QLabel(g);
    p.FileLabel->setObjectName(Q(name("lbSelFile")));
    platform::SetBounds(p.FileLabel, 8, 18, input ? 596 : 276, 34);
    p.FileLabel->setWordWrap(true);
    const int32_t y0 = 54; // under the file label's two lines
    const int32_t step = 28;
    // The Input set in two columns, the Geometry set in one. The orientation mode has a row of its
    // own under the turn: its longest item needs more than the turn row leaves.
    const int32_t cx2 = input ? 306 : 8;
    // Zero puts the second half beside the first, 3 * 28 = 84 puts it below. In the Geometry panel
    // the turn row then starts at 138, the pupil row at 222 and the button at 250, ending at 274
    // in a group 300 high. In the Input panel the button ends at 190 of 196.
    const int32_t dy2 = input ? 0 : 3 * step;
    label("lbChannel", "Channel:", 8, y0, 80);
    p.Channel = combo("cbChannel", 92, y0, 190, {"automatic", "luminance", "red", "green", "blue"}, false);
    label("lbSide", "Side of focus:", 8, y0 + step, 80);
    p.Side = combo("cbSide", 92, y0 + step, 190, {"before (intra)", "behind (extra)", "unknown (auto)"}, false);
    label("lbZ", "z [mm]:", 8, y0 + 2 * step, 80);
    p.Z = new QLineEdit(g);
    p.Z->setObjectName(Q(name("edZ")));
    platform::SetBounds(p.Z, 92, y0 + 2 * step, 80, 24);
    p.Enabled = new QCheckBox("use in the fit", g);
    p.Enabled->setObjectName(Q(name("cbEnabled")));
    platform::SetBounds(p.Enabled, 180, y0 + 2 * step, 104, 24);
    label("lbTurn", "Grating turn:", cx2, y0 + dy2, 80);
    // The one editable combo of the panel: the five angles are suggestions and others can be
    // typed. That is why ConnectHandlers listens to its text and not to its index.
    p.Turn = combo("cbTurn", cx2 + 84, y0 + dy2, 80, {"0", "90", "-90", "45", "-45"}, true);
    p.OrientMode = combo("cbOrientMode", input ? cx2 + 84 : cx2, y0 + dy2 + step, input ? 218 : 276,
                         {"auto (from the lines)", "only the grating turned", "camera turned with the grating"}, false);
    label("lbCamTurn", "Camera:", cx2, y0 + dy2 + 2 * step, 80);
    p.CamTurn = combo("cbCamTurn", cx2 + 84, y0 + dy2 + 2 * step, 130, {"camera +90 deg", "camera -90 deg"}, false);
    // The pupil row: three spin edits after a short label.
    const int32_t sx = input ? cx2 + 84 : cx2 + 54, sw = input ? 72 : 70;
    // Three rows below the turn row in both arrangements, after the orientation and camera rows.
    const int32_t py = y0 + dy2 + 3 * step;
    label("lbPupil", input ? "Pupil x, y, r:" : "x, y, r:", cx2, py, input ? 80 : 50);
    p.Cx = spin("seCx", sx, py);
    p.Cy = spin("seCy", sx + sw, py);
    p.R = spin("seR", sx + 2 * sw, py);
    // The helper makes the boxes 78 px wide, more than the spacing sw. Narrowed to sw - 2 they
    // stand 2 px apart: in the Input panel at 390, 462 and 534, ending at 604 inside the 612 px
    // group.
    for (QDoubleSpinBox* e : {p.Cx, p.Cy, p.R})
        platform::SetBounds(e, e->x(), e->y(), sw - 2, 24);
    p.AutoPupil = new QPushButton("Auto pupil", g);
    p.AutoPupil->setObjectName(Q(name("btAutoPupil")));
    platform::SetBounds(p.AutoPupil, cx2 + 84, py + step, 100, 24);
}

// The two panels share the design width of the page, 620 + 572 = 1192. LayoutResize measures from
// the same figures, so a changed width has to be changed there too.
void TRonchiAnalysisForm::CreateInputTab()
{
    QWidget* t = tsInput;
    pnInputRight = Make<QWidget>(t, "pnInputRight", 620, 0, 572, 620);
    platform::LayoutOf(pnInputRight).Align = platform::TAlign::alRight;
    pnInputLeft = Make<QWidget>(t, "pnInputLeft", 0, 0, 620, 620);
    platform::LayoutOf(pnInputLeft).Align = platform::TAlign::alClient;
    QWidget* l = pnInputLeft;

    GroupInstrument = Make<QGroupBox>(l, "GroupInstrument", "Instrument", 4, 2, 250, 158);
    // The texts given to these edits are also the defaults of the settings file: LoadSettings uses
    // the current text of an edit when its key is absent.
    edAperture = MakeEdit(GroupInstrument, "edAperture", "Aperture [mm]:", "200", 18, 160);
    edFocal = MakeEdit(GroupInstrument, "edFocal", "Focal length [mm]:", "1000", 44, 160);
    edObstruction = MakeEdit(GroupInstrument, "edObstruction", "Obstruction [%]:", "0", 70, 160);
    edLambda = MakeEdit(GroupInstrument, "edLambda", "Wavelength [nm]:", "555", 96, 160);
    cbDoublePass = Make<QCheckBox>(GroupInstrument, "cbDoublePass", "double pass (autocollimation)", 8, 126, 236, 22);

    GroupAnalysis = Make<QGroupBox>(l, "GroupAnalysis", "Analysis", 258, 2, 358, 158);
    edLines = MakeEdit(GroupAnalysis, "edLines", "Grating lines/mm:", "10", 18, 110);
    edZTol = MakeEdit(GroupAnalysis, "edZTol", "z tolerance [mm]:", "0.02", 44, 110);
    edSameZTol = MakeEdit(GroupAnalysis, "edSameZTol", "same-z tol. [mm]:", "0.002", 70, 110);
    edAngleTol = MakeEdit(GroupAnalysis, "edAngleTol", "angle tol. [deg]:", "0.5", 96, 110);
    cbTrefoil = Make<QCheckBox>(GroupAnalysis, "cbTrefoil", "trefoil", 200, 18, 150, 22);
    cbValidate = Make<QCheckBox>(GroupAnalysis, "cbValidate", "validate", 200, 40, 150, 22);
    cbValidate->setChecked(true);
    cbExcludeComa = Make<QCheckBox>(GroupAnalysis, "cbExcludeComa", "without coma", 200, 62, 150, 22);
    cbExcludeAstigmatism =
        Make<QCheckBox>(GroupAnalysis, "cbExcludeAstigmatism", "without astigmatism", 200, 84, 150, 22);
    cbExcludeSpherical = Make<QCheckBox>(GroupAnalysis, "cbExcludeSpherical", "without spherical", 200, 106, 150, 22);

    GroupImages = Make<QGroupBox>(l, "GroupImages", "Ronchigrams", 4, 162, 612, 186);
    gridImages = MakeGrid(GroupImages, "gridImages", 8, 18, 596, 132);
    int32_t bx = 8;
    // Places the buttons from left to right and moves bx on by the width plus 4, so they start at
    // 8, 92, 146, 206 and 316. A button inserted here shifts those after it.
    auto button = [&](const char* name, const char* caption, int32_t w)
    {
        auto* b = Make<QPushButton>(GroupImages, name, caption, bx, 154, w, 26);
        bx += w + 4;
        return b;
    };
    btRemoveImageInput = button("btRemoveImageInput", "Remove", 80);
    btImageUp = button("btImageUp", "Up", 50);
    btImageDown = button("btImageDown", "Down", 56);
    btReference = button("btReference", "Set reference", 106);
    btAutoOrient = button("btAutoOrient", "Auto orientation", 124);

    GroupDetail = Make<QGroupBox>(l, "GroupDetail", "Selected image", 4, 350, 612, 196);
    CreateDetailPanel(GroupDetail, Details[0], "", true);
    lbSelInfoInput = Make<QLabel>(l, "lbSelInfoInput", "", 8, 548, 604, 34);
    lbSelInfoInput->setWordWrap(true);
    lbOrientWarn = Make<QLabel>(l, "lbOrientWarn", "", 8, 582, 604, 20);
    lbOrientWarn->setStyleSheet("color: #a00000");

    GroupDark = Make<QGroupBox>(pnInputRight, "GroupDark", "Calibration frames", 4, 2, 564, 70);
    cbDarkSubtract = Make<QCheckBox>(GroupDark, "cbDarkSubtract", "calibrate every image", 8, 18, 200, 22);
    btDarkFile = Make<QPushButton>(GroupDark, "btDarkFile", "Calibration frames...", 410, 16, 146, 26);
    lbDarkFile = Make<QLabel>(GroupDark, "lbDarkFile", "", 8, 44, 548, 20);
    lbSetFile = Make<QLabel>(pnInputRight, "lbSetFile", "Image set: (none)", 4, 76, 564, 36);
    lbSetFile->setWordWrap(true);
    ImagePreview = MakePicture(pnInputRight, "ImagePreview", 4, 116, 280, 280);
    ImagePreviewCommon = MakePicture(pnInputRight, "ImagePreviewCommon", 288, 116, 280, 280);

    // Second names for the widgets in Details[0], not copies of them. They can be taken only after
    // CreateDetailPanel has filled the panel.
    auto& d = Details[0];
    cbChannel = d.Channel;
    cbSide = d.Side;
    cbTurn = d.Turn;
    cbOrientMode = d.OrientMode;
    cbCamTurn = d.CamTurn;
    cbEnabled = d.Enabled;
    edZ = d.Z;
    seCx = d.Cx;
    seCy = d.Cy;
    seR = d.R;
    btAutoPupil = d.AutoPupil;
    lbSelFile = d.FileLabel;
}

void TRonchiAnalysisForm::CreateGeometryTab()
{
    QWidget* t = tsGeometry;
    pnGeoRight = Make<QWidget>(t, "pnGeoRight", 892, 0, 300, 620);
    platform::LayoutOf(pnGeoRight).Align = platform::TAlign::alRight;
    pnGeoLeft = Make<QWidget>(t, "pnGeoLeft", 0, 0, 892, 620);
    platform::LayoutOf(pnGeoLeft).Align = platform::TAlign::alClient;
    QWidget* l = pnGeoLeft;
    // Image is the address of a form member, which lets the loop store each created picture in its
    // own field. Label has to be "lb" plus Name, since LayoutResize pairs captions and pictures by
    // that rule.
    struct TView
    {
        TImage** Image;
        const char* Name;
        const char* Label;
        const char* Caption;
    };
    const TView views[] = {
        {&ImageRef, "ImageRef", "lbImageRef", "Reference image"},
        {&ImageSel, "ImageSel", "lbImageSel", "Selected image (drag the pupil)"},
        {&ImageSelCommon, "ImageSelCommon", "lbImageSelCommon", "Selected image in the pupil frame"}};
    for (int32_t i = 0; i < 3; ++i)
    {
        auto* label = new QLabel(views[i].Caption, l);
        label->setObjectName(views[i].Label);
        platform::SetBounds(label, 4 + 296 * i, 2, 290, 18);
        *views[i].Image = MakePicture(l, views[i].Name, 4 + 296 * i, 22, 290, 290);
    }
    // The names count from 1 and the Tag from 0, so ImageThumb1 carries Tag 0. A click handler
    // that receives the picture can thus tell its position in the row.
    for (int32_t i = 0; i < 8; ++i)
    {
        const std::string image = "ImageThumb" + std::to_string(i + 1), label = "lbThumb" + std::to_string(i + 1);
        ImageThumb[size_t(i)] = MakePicture(l, image.c_str(), 4 + 110 * i, 320, 92, 92);
        ImageThumb[size_t(i)]->Tag = i;
        lbThumb[size_t(i)] = Make<QLabel>(l, label.c_str(), 4 + 110 * i, 414, 106, 18);
    }
    lbSelInfo = Make<QLabel>(l, "lbSelInfo", "", 4, 436, 884, 36);
    lbSelInfo->setWordWrap(true);
    lbOrientInfo = Make<QLabel>(l, "lbOrientInfo", "", 4, 474, 884, 52);
    lbOrientInfo->setWordWrap(true);
    lbOrientInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbGroups = Make<QLabel>(l, "lbGroups", "", 4, 528, 884, 88);
    lbGroups->setWordWrap(true);
    lbGroups->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    GroupGeoDetail = Make<QGroupBox>(pnGeoRight, "GroupGeoDetail", "Selected image - geometry", 4, 2, 292, 300);
    CreateDetailPanel(GroupGeoDetail, Details[1], "G", false);
    cbEditPupilG = Make<QCheckBox>(pnGeoRight, "cbEditPupilG", "edit the pupil with the mouse", 8, 308, 284, 22);
    // Checked at the start, so the pupil can be dragged at once; PupilEditAllowed refuses the drag
    // when it is cleared.
    cbEditPupilG->setChecked(true);
    cbEditPupilG->setToolTip("Drag inside the circle to move it, at its rim to change the radius, outside it (or "
                             "with Ctrl) to draw a new one; middle button pans, the wheel zooms");
    auto& d = Details[1];
    cbChannelG = d.Channel;
    cbSideG = d.Side;
    cbTurnG = d.Turn;
    cbOrientModeG = d.OrientMode;
    cbCamTurnG = d.CamTurn;
    cbEnabledG = d.Enabled;
    edZG = d.Z;
    seCxG = d.Cx;
    seCyG = d.Cy;
    seRG = d.R;
    btAutoPupilG = d.AutoPupil;
    lbSelFileG = d.FileLabel;
}

void TRonchiAnalysisForm::CreateFitTab()
{
    QWidget* t = tsFit;
    // The item index is what FlushRedraw passes to ShowFitImage. An empty list has the index -1,
    // and then nothing is drawn.
    cbFitImage = Make<QComboBox>(t, "cbFitImage", 4, 4, 300, 24);
    lbFitSel = Make<QLabel>(t, "lbFitSel", "measured | model | residual", 312, 6, 876, 20);
    ImageFitA = MakePicture(t, "ImageFitA", 4, 32, 390, 390);
    ImageModelA = MakePicture(t, "ImageModelA", 398, 32, 390, 390);
    ImageResA = MakePicture(t, "ImageResA", 792, 32, 390, 390);
    gridFit = MakeGrid(t, "gridFit", 4, 426, 1184, 190);
}

void TRonchiAnalysisForm::CreateResultTab()
{
    QWidget* t = tsResult;
    // The bar has no fixed height: FitReliabilityBar makes it follow the wrapped text and moves
    // pnResultBody by the same amount. The 30 px here are a starting value.
    pnReliability = Make<QFrame>(t, "pnReliability", 0, 0, 1192, 30);
    pnReliability->setFrameShape(QFrame::StyledPanel);
    pnReliability->setAutoFillBackground(true);
    platform::LayoutOf(pnReliability).Align = platform::TAlign::alTop;
    lbReliability = Make<QLabel>(pnReliability, "lbReliability", "", 8, 4, 1176, 22);
    lbReliability->setWordWrap(true);
    QFont bold = lbReliability->font();
    bold.setBold(true);
    lbReliability->setFont(bold);
    pnResultBody = Make<QFrame>(t, "pnResultBody", 0, 30, 1192, 590);
    platform::LayoutOf(pnResultBody).Align = platform::TAlign::alClient;
    pnResultRight = Make<QFrame>(pnResultBody, "pnResultRight", 552, 0, 640, 590);
    ImageMap = MakePicture(pnResultBody, "ImageMap", 4, 4, 544, 390);
    ImagePSF = MakePicture(pnResultBody, "ImagePSF", 4, 398, 186, 186);
    ImageMTF = MakePicture(pnResultBody, "ImageMTF", 194, 398, 354, 186);
    GridModes = MakeGrid(pnResultRight, "GridModes", 4, 4, 632, 220);
    MemoSummary = Make<QPlainTextEdit>(pnResultRight, "MemoSummary", 4, 228, 632, 358);
    MemoSummary->setReadOnly(true);
    // If Consolas is not installed, the Monospace hint makes Qt look for another fixed-width font,
    // so text aligned with spaces keeps its columns.
    QFont memo("Consolas");
    memo.setStyleHint(QFont::Monospace);
    memo.setPointSize(9);
    MemoSummary->setFont(memo);
}

void TRonchiAnalysisForm::CreateMenus()
{
    // The object name is set apart from the caption because the caption holds ampersands for the
    // access keys and cannot serve as a name for lookup.
    auto add = [this](QMenu* menu, const char* name, const char* caption)
    {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("mnFile");
    mnAddImages = add(file, "mnAddImages", "&Add Ronchigrams...");
    mnOpenSet = add(file, "mnOpenSet", "&Open set...");
    mnOpenSet->setShortcut(QKeySequence("Ctrl+O"));
    mnSaveSet = add(file, "mnSaveSet", "&Save set...");
    mnSaveSet->setShortcut(QKeySequence("Ctrl+S"));
    mnDarkFile = add(file, "mnDarkFile", "&Calibration frames...");
    file->addSeparator();
    mnShowProtocol = add(file, "mnShowProtocol", "&Protocol...");
    mnSaveProtocol = add(file, "mnSaveProtocol", "Save pro&tocol...");
    mnExportWft = add(file, "mnExportWft", "&Export DFTFringe...");
    file->addSeparator();
    mnExit = add(file, "mnExit", "E&xit");
    QMenu* analysis = menuBar()->addMenu("&Analysis");
    analysis->setObjectName("mnAnalysis");
    mnAnalyze = add(analysis, "mnAnalyze", "&Analyze");
    mnStop = add(analysis, "mnStop", "&Stop");
    mnAutoOrient = add(analysis, "mnAutoOrient", "Auto &orientation");
    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("mnHelp");
    mnUserGuide = add(help, "mnUserGuide", "&User guide");
    help->addSeparator();
    mnAbout = add(help, "mnAbout", "&About");
}

// A toolbar button and the menu entry for the same command call one handler, so a command has a
// single path however it is started. A new command needs both connections here and both states in
// UpdateCommandStates.
void TRonchiAnalysisForm::ConnectHandlers()
{
    ImageLogo->OnClick = [this](TImage*) { btAboutClick(); };
    // The form is the context object, so Qt drops the connections with it. The handlers take no
    // argument; the checked flag that clicked and triggered carry is left out.
    auto click = [this](QPushButton* b, auto handler) { connect(b, &QPushButton::clicked, this, handler); };
    auto menu = [this](QAction* a, auto handler) { connect(a, &QAction::triggered, this, handler); };
    click(btAddImages, [this] { btAddImagesClick(); });
    menu(mnAddImages, [this] { btAddImagesClick(); });
    click(btOpenSet, [this] { btOpenSetClick(); });
    menu(mnOpenSet, [this] { btOpenSetClick(); });
    click(btSaveSet, [this] { btSaveSetClick(); });
    menu(mnSaveSet, [this] { btSaveSetClick(); });
    click(btAnalyze, [this] { btAnalyzeClick(); });
    menu(mnAnalyze, [this] { btAnalyzeClick(); });
    click(btStop, [this] { btStopClick(); });
    menu(mnStop, [this] { btStopClick(); });
    click(btShowProtocol, [this] { btShowProtocolClick(); });
    menu(mnShowProtocol, [this] { btShowProtocolClick(); });
    click(btSaveProtocol, [this] { btSaveProtocolClick(); });
    menu(mnSaveProtocol, [this] { btSaveProtocolClick(); });
    click(btExportWft, [this] { btExportWftClick(); });
    menu(mnExportWft, [this] { btExportWftClick(); });
    click(btRemoveImageInput, [this] { btRemoveImageClick(); });
    click(btImageUp, [this] { btImageMoveClick(true); });
    click(btImageDown, [this] { btImageMoveClick(false); });
    click(btReference, [this] { btReferenceClick(); });
    click(btAutoOrient, [this] { btAutoOrientClick(); });
    menu(mnAutoOrient, [this] { btAutoOrientClick(); });
    click(btDarkFile, [this] { btDarkFileClick(); });
    menu(mnDarkFile, [this] { btDarkFileClick(); });
    menu(mnExit, [this] { btCloseClick(); });
    menu(mnUserGuide, [this] { mnHelpClick(); });
    menu(mnAbout, [this] { btAboutClick(); });
    connect(cbDarkSubtract, &QCheckBox::toggled, this, [this] { cbDarkSubtractChange(); });
    connect(edObstruction, &QLineEdit::textChanged, this, [this] { SettingChange(); });
    // The new row comes first among the four arguments. It is -1 when the table has no current
    // cell, for instance after it was emptied, so the handler has to cope with that.
    connect(gridImages, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { gridImagesSelection(row); });
    connect(gridFit, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { gridFitSelection(row); });
    connect(cbFitImage, &QComboBox::currentIndexChanged, this, [this] { cbFitImageChange(); });
    for (TDetailPanel& d : Details)
    {
        // The widget pointer is captured by value because d is a reference that ends with the loop
        // pass. Through it DetailChange learns which of the twin controls, Input or Geometry, was
        // changed.
        connect(d.Enabled, &QCheckBox::toggled, this, [this, w = d.Enabled] { DetailChange(w); });
        connect(d.Side, &QComboBox::currentIndexChanged, this, [this, w = d.Side] { DetailChange(w); });
        // textEdited is raised by typing alone, so setting z from code does not come back as an
        // edit. The signals used for the combos, the check box and the spin edits also fire when
        // code sets the value.
        connect(d.Z, &QLineEdit::textEdited, this, [this, w = d.Z] { DetailChange(w); });
        connect(d.Turn, &QComboBox::currentTextChanged, this, [this, w = d.Turn] { DetailChange(w); });
        connect(d.OrientMode, &QComboBox::currentIndexChanged, this, [this, w = d.OrientMode] { DetailChange(w); });
        connect(d.CamTurn, &QComboBox::currentIndexChanged, this, [this, w = d.CamTurn] { DetailChange(w); });
        connect(d.Channel, &QComboBox::currentIndexChanged, this, [this, w = d.Channel] { cbChannelChange(w); });
        for (QDoubleSpinBox* s : {d.Cx, d.Cy, d.R})
            connect(s, &QDoubleSpinBox::valueChanged, this, [this, s] { PupilEditChange(s); });
        connect(d.AutoPupil, &QPushButton::clicked, this, [this] { btAutoPupilClick(); });
    }
    for (TImage* thumb : ImageThumb)
        thumb->OnClick = [this](TImage* sender) { ThumbClick(sender); };
    connect(tmTest, &QTimer::timeout, this, [this] { TestTimerTimer(); });
    // The widgets whose resize needs work. The three tables end up in GridFillResize and the
    // others in LayoutResize, so a new branch in either method also needs its widget in this list.
    for (QWidget* w : std::initializer_list<QWidget*>{tsInput, pnInputRight, tsGeometry, pnGeoLeft, tsFit, tsResult,
                                                      pnResultBody, gridImages, gridFit, GridModes})
        w->installEventFilter(this);
}

void TRonchiAnalysisForm::FormCreate()
{
    const std::string version = interferogram::IFProgramVersion();
    // Passed on before the title is composed, and also when it is empty; in that case the window
    // keeps its plain caption without brackets.
    SetRonchiProgramVersion(version);
    if (!version.empty())
        setWindowTitle(Q(std::string(DesignCaption) + "  [" + version + "]"));
    OpenDialog.Title = "Add Ronchigrams";
    OpenDialog.AllowMultiSelect = true;
    OpenDialog.Filter = OpticalDialogFilter(ImageFilter);
    OpenSetDialog.Title = "Open a Ronchi image set";
    OpenSetDialog.Filter = OpticalDialogFilter("Ronchi image set (*.ronchiset)|*.ronchiset|All files|*.*");
    SaveSetDialog.Title = "Save the Ronchi image set";
    SaveSetDialog.Filter = OpticalDialogFilter("Ronchi image set (*.ronchiset)|*.ronchiset");
    SaveImageDialog.Title = "Save picture";
    // -1 stands for no selected image. Code that indexes ImageSet.Images with SelectedImage asks
    // HasSelection first.
    SelectedImage = -1;
    Details[0].Group = GroupDetail;
    Details[1].Group = GroupGeoDetail;

    // The column order is relied on by number: the filling columns are 1 in gridImages, 0 in
    // gridFit and 3 in GridModes. Moving a column here means changing the calls below and those in
    // GridFillResize.
    SetGridHeader(gridImages, {{"#", 34},
                               {"File", 170},
                               {"Lines [deg]", 70},
                               {"Grating turn", 96},
                               {"Side", 56},
                               {"z [mm]", 52},
                               {"Status", 104}});
    SetGridHeader(gridFit, {{"Image", 330},
                            {"Side", 70},
                            {"z [mm]", 90},
                            {"Line normal [deg]", 120},
                            {"Line blur", 90},
                            {"Duty", 80},
                            {"Correlation", 100},
                            {"Residual", 100},
                            {"Image rotated [deg]", 140}});
    SetGridHeader(GridModes, {{"Mode", 150}, {"nm", 70}, {"+- nm", 70}, {"Status", 240}});
    FitGridColumn(gridImages, 1, 170);
    FitGridColumn(gridFit, 0, 330);
    FitGridColumn(GridModes, 3, 240);

    // Runs while the edits still hold their design texts, which serve as defaults, and before
    // ClearResults and RefreshImageViews bring the views up to date.
    LoadSettings();

    ZoomSet.BindButtons(pmImage, miImageFit, miImageSave, miImageSaveFull, &SaveImageDialog);
    // ImageSel has to be registered before the pupil editor is created, because the editor is
    // built on the zoomer that ZoomSet.Find returns for it.
    for (TImage* image : {ImagePreview, ImagePreviewCommon, ImageRef, ImageSel})
        ZoomSet.AddImage(image, true, 16);
    PupilEditor = std::make_unique<foucault::TPupilEditor>(ZoomSet.Find(ImageSel));
    PupilEditor->GrabTolerance = 5;
    // The editor holds no image data; it asks the form through these callbacks whether a drag is
    // allowed, where the circle is and how view and image coordinates correspond. They capture the
    // form, so the editor must not outlive it.
    PupilEditor->CanEdit = [this] { return PupilEditAllowed(); };
    PupilEditor->GetPupil = [this](foucault::TPupilCircle& c) { return GetPupilCircle(c); };
    PupilEditor->MapScreenToImage = [this](double ax, double ay, double& bx, double& by)
    { ViewToImage(ax, ay, bx, by); };
    PupilEditor->MapImageToScreen = [this](double ax, double ay, double& bx, double& by)
    { ImageToView(ax, ay, bx, by); };
    // While dragging, the preview just fills the Geometry spin edits. The image set is changed
    // once, by PupilEditDone, when the editor reports the finished change.
    PupilEditor->OnPreview = [this](const foucault::TPupilCircle& c, foucault::TPupilDrag) { PupilEditPreview(c); };
    PupilEditor->OnChange = [this](const foucault::TPupilCircle& c, foucault::TPupilDrag kind)
    { PupilEditDone(c, kind); };
    for (TImage* image : {ImageSelCommon, ImageFitA, ImageModelA, ImageResA})
        ZoomSet.AddImage(image, true, 16);
    for (TImage* image : {ImageMap, ImagePSF, ImageMTF})
        ZoomSet.AddImage(image, true, 8);
    ZoomSet.HookWheel(this);
    ZoomSet.OnNamePrefix = [this] { return PictureBaseName(); };
    ZoomSet.OnStatus = [this](const std::string& text) { SetStatus(text); };

    ClearResults();
    RefreshImageViews();
    ShowDarkFile();
    // The window opens on the Input page, whichever page the creation steps left current. The tour
    // call follows when controls, settings and views are in place.
    PageResults->setCurrentWidget(tsInput);
    framework::StartGuiTour(this, nullptr);
}

void TRonchiAnalysisForm::FormDestroy()
{
    // The destructor calls this too, so the flag makes a second call harmless: the run is
    // cancelled and the editor released once.
    if (destroyed_)
        return;
    // Set before anything is torn down. eventFilter and FlushRedraw test it, so a late resize or a
    // redraw still in the queue does no layout or drawing.
    destroyed_ = true;
    tmTest->stop();
    // A run still going is stopped and waited for; it calls nobody back.
    if (Progress)
        Progress->RequestStop();
    Run->Cancel();
    FitPictures.clear();
    FitOverview.Clear();
    PupilEditor.reset();
}

// ---- status ----------------------------------------------------------------------------------

void TRonchiAnalysisForm::SetStatus(const std::string& text)
{
    lbStatus->setText(Q(text));
}

std::string TRonchiAnalysisForm::StatusText() const
{
    return S8(lbStatus->text());
}

// Clock, when set, replaces the system time, so that a caller can make the results reproducible.
double TRonchiAnalysisForm::Now() const
{
    return Clock ? Clock() : platform::Now();
}

std::string TRonchiAnalysisForm::PictureBaseName() const
{
    if (SetFileName.empty())
        return {};
    // The bare name of the set serves as prefix for saved pictures: "mirror.ronchiset" in whatever
    // folder gives "mirror". A set without a file gives an empty prefix.
    return platform::ChangeFileExt(platform::ExtractFileName(SetFileName), "");
}

// ---- settings ----------------------------------------------------------------------------------

namespace
{

// Ties a key of the settings file to a member of the form. LoadSettings and SaveSettings walk
// through the same table, so one added row is both read and written and the two cannot drift
// apart.
struct TEditKey
{
    const char* Key;
    // A pointer to member names the field and not a widget, so the table can be constant and exist
    // before a form does. It is resolved as this->*k.Edit, which needs the controls to be created.
    QLineEdit* TRonchiAnalysisForm::*Edit;
};
const TEditKey EditKeys[] = {
    {"ApertureMm", &TRonchiAnalysisForm::edAperture},        {"FocalLengthMm", &TRonchiAnalysisForm::edFocal},
    {"ObstructionPct", &TRonchiAnalysisForm::edObstruction}, {"WavelengthNm", &TRonchiAnalysisForm::edLambda},
    {"LinesPerMm", &TRonchiAnalysisForm::edLines},           {"PositionTolMm", &TRonchiAnalysisForm::edZTol},
    {"SamePositionTolMm", &TRonchiAnalysisForm::edSameZTol}, {"AngleTolDeg", &TRonchiAnalysisForm::edAngleTol}};
struct TCheckKey
{
    const char* Key;
    QCheckBox* TRonchiAnalysisForm::*Check;
};
// cbDarkSubtract is left out: ShowSetSettings fills it from the image set, so it belongs to the
// set and not to these program settings.
const TCheckKey CheckKeys[] = {{"DoublePass", &TRonchiAnalysisForm::cbDoublePass},
                               {"Trefoil", &TRonchiAnalysisForm::cbTrefoil},
                               {"Validate", &TRonchiAnalysisForm::cbValidate},
                               {"ExcludeComa", &TRonchiAnalysisForm::cbExcludeComa},
                               {"ExcludeAstigmatism", &TRonchiAnalysisForm::cbExcludeAstigmatism},
                               {"ExcludeSpherical", &TRonchiAnalysisForm::cbExcludeSpherical}};

// Reads a flag written as 0 or 1 or as a word. An empty value gives the default, "true" and
// "false" count in either letter case, and other text is true unless it is exactly "0", so "2" and
// "yes" both give true.
bool IniBool(const platform::TMemIniFile& ini, const char* section, const char* key, bool def)
{
    const std::string v = platform::Trim(ini.ReadString(section, key, def ? "1" : "0"));
    if (v.empty())
        return def;
    if (platform::SameText(v, "true"))
        return true;
    if (platform::SameText(v, "false"))
        return false;
    return v != "0";
}

} // namespace

// The current state of a control is the default for its key, so a missing file or key leaves the
// design value in place.
void TRonchiAnalysisForm::LoadSettings()
{
    framework::TAppSettingsFile settings = RonchiSettings();
    settings.Load(
        [this](platform::TMemIniFile& ini)
        {
            for (const TEditKey& k : EditKeys)
            {
                QLineEdit* e = this->*k.Edit;
                e->setText(Q(ini.ReadString("Settings", k.Key, S8(e->text()))));
            }
            for (const TCheckKey& k : CheckKeys)
            {
                QCheckBox* c = this->*k.Check;
                c->setChecked(IniBool(ini, "Settings", k.Key, c->isChecked()));
            }
            OpenDialog.InitialDir = ini.ReadString("Paths", "Images", "");
            // Without a folder of its own the set dialog starts in the image folder just read, so
            // this line has to come after the one for "Images". Saving a set starts where opening
            // does.
            OpenSetDialog.InitialDir = ini.ReadString("Paths", "Sets", OpenDialog.InitialDir);
            SaveSetDialog.InitialDir = OpenSetDialog.InitialDir;
            SaveDialog.InitialDir = ini.ReadString("Paths", "Output", "");
        });
    // Only noted here. The window is not maximized by this method; whoever shows it has to look at
    // the flag.
    StartMaximized = settings.Maximized;
}

// closeEvent calls this after the close has been granted, and not for an unattended or batch run,
// so such runs do not replace the user's values.
void TRonchiAnalysisForm::SaveSettings()
{
    framework::TAppSettingsFile settings = RonchiSettings();
    settings.LastDir = OpenDialog.InitialDir;
    settings.Maximized = isMaximized();
    settings.Save(
        [this](platform::TMemIniFile& ini)
        {
            for (const TEditKey& k : EditKeys)
                ini.WriteString("Settings", k.Key, S8((this->*k.Edit)->text()));
            for (const TCheckKey& k : CheckKeys)
                ini.WriteString("Settings", k.Key, (this->*k.Check)->isChecked() ? "1" : "0");
            // The folder of the first image in the set takes precedence over the dialog's start
            // folder: "/data/m1/a.fit" stores "/data/m1". With an empty set the folder that was
            // loaded is written back.
            std::string images = OpenDialog.InitialDir;
            if (ImageSet.Count() > 0)
                images = platform::ExcludeTrailingPathDelimiter(platform::ExtractFilePath(ImageSet.Images[0].FileName));
            if (!images.empty())
                ini.WriteString("Paths", "Images", images);
            // The output and set folders are written only when a file name is known, so a session
            // without one does not store a blank folder.
            if (!SetFileName.empty())
                ini.WriteString("Paths", "Sets",
                                platform::ExcludeTrailingPathDelimiter(platform::ExtractFilePath(SetFileName)));
            if (!SaveDialog.FileName.empty())
                ini.WriteString("Paths", "Output",
                                platform::ExcludeTrailingPathDelimiter(platform::ExtractFilePath(SaveDialog.FileName)));
            ini.WriteString("Window", "Maximized", isMaximized() ? "1" : "0");
        });
}

// ---- edits into the set ------------------------------------------------------------------------

double TRonchiAnalysisForm::ReadNumberEdit(QLineEdit* edit, const std::string& name, double minimum,
                                           double maximum) const
{
    // ReadNumberText refuses text that is no number or lies outside the limits. The error is
    // thrown again with the same message and the edit attached, so that platform::RefusedField can
    // lead the focus back to it.
    try
    {
        return ReadNumberText(S8(edit->text()), name, minimum, maximum);
    }
    catch (const platform::Exception& e)
    {
        // The refusal names its edit, which the user is taken back to after the message.
        throw platform::EFieldError(e.Message(), edit);
    }
}

// Begins with the defaults, so optics fields without an edit on the form have a defined value. The
// edits are read from top to bottom, and the first refused one ends the reading with its error.
TRonchiOptics TRonchiAnalysisForm::ReadOpticsEdits() const
{
    TRonchiOptics o = DefaultRonchiOptics();
    o.Aperture = ReadNumberEdit(edAperture, "Aperture", 1, 10000);
    o.FocalLength = ReadNumberEdit(edFocal, "Focal length", 10, 100000);
    // The edit holds percent and the optics a fraction, so 30 becomes 0.3. The limits 0 and 90
    // apply to the percent value, before the division; ShowSetSettings multiplies by 100 again.
    o.Obstruction = ReadNumberEdit(edObstruction, "Obstruction", 0, 90) / 100;
    o.Wavelength = ReadNumberEdit(edLambda, "Wavelength", 200, 2000);
    o.PassMode = cbDoublePass->isChecked() ? TRonchiPassMode::rpmDoublePass : TRonchiPassMode::rpmSinglePass;
    return o;
}

double TRonchiAnalysisForm::ObstructionFromEdit() const
{
    return ObstructionFromText(S8(edObstruction->text()));
}

// Call this before the set is used or written, since typing alone does not bring these values into
// it. It can throw EFieldError, so a caller must be ready to stop there.
void TRonchiAnalysisForm::ApplyEditsToSet()
{
    TRonchiSetSettings& s = ImageSet.Settings;
    // ReadOpticsEdits works on a local object, so a refused optics edit leaves the old optics of
    // the set untouched. The numbers after it are stored one at a time.
    s.Optics = ReadOpticsEdits();
    s.LinesPerMm = ReadNumberEdit(edLines, "Grating lines/mm", 0.5, 200);
    s.PositionTolMm = ReadNumberEdit(edZTol, "Tolerance of the relative grating position", 0, 10);
    s.SamePositionTolMm = ReadNumberEdit(edSameZTol, "Tolerance of the z difference of images at the same z", 0, 10);
    s.AngleTolDeg = ReadNumberEdit(edAngleTol, "Tolerance of the relative grating angle", 0, 45);
    s.Trefoil = cbTrefoil->isChecked();
    s.Validate = cbValidate->isChecked();
    s.ExcludeComa = cbExcludeComa->isChecked();
    s.ExcludeAstigmatism = cbExcludeAstigmatism->isChecked();
    s.ExcludeSpherical = cbExcludeSpherical->isChecked();
}

// The reverse of ApplyEditsToSet: a setting added to one needs its line in the other, or it is
// lost when a set is opened or saved. TFlagScope holds UpdatingControls during the filling,
// because setText and setChecked raise the same signals as the user's input.
void TRonchiAnalysisForm::ShowSetSettings()
{
    TFlagScope updating(UpdatingControls);
    const TRonchiSetSettings& s = ImageSet.Settings;
    edAperture->setText(Q(FloatToStrDot(s.Optics.Aperture)));
    edFocal->setText(Q(FloatToStrDot(s.Optics.FocalLength)));
    edObstruction->setText(Q(FloatToStrDot(100 * s.Optics.Obstruction)));
    edLambda->setText(Q(FloatToStrDot(s.Optics.Wavelength)));
    edLines->setText(Q(FloatToStrDot(s.LinesPerMm)));
    edZTol->setText(Q(FloatToStrDot(s.PositionTolMm)));
    edSameZTol->setText(Q(FloatToStrDot(s.SamePositionTolMm)));
    edAngleTol->setText(Q(FloatToStrDot(s.AngleTolDeg)));
    cbDoublePass->setChecked(s.Optics.PassMode == TRonchiPassMode::rpmDoublePass);
    cbTrefoil->setChecked(s.Trefoil);
    cbValidate->setChecked(s.Validate);
    cbExcludeComa->setChecked(s.ExcludeComa);
    cbExcludeAstigmatism->setChecked(s.ExcludeAstigmatism);
    cbExcludeSpherical->setChecked(s.ExcludeSpherical);
    cbDarkSubtract->setChecked(s.DarkEnabled);
    ShowDarkFile();
}

// ---- pupil editor and zoom callbacks ------------------------------------------------------------

bool TRonchiAnalysisForm::PupilEditAllowed()
{
    // HasSelection is tested before the entry is taken, since SelectedImage can be -1. During a
    // run the circle is locked, as the calculation works with the images.
    if (!cbEditPupilG->isChecked() || !HasSelection() || IsRunning())
        return false;
    const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    // A loaded entry also needs a plane with pixels, or there would be no picture for the circle
    // to lie on.
    return e.Loaded && e.Plane.Width() > 0;
}

bool TRonchiAnalysisForm::GetPupilCircle(foucault::TPupilCircle& circle)
{
    circle = foucault::TPupilCircle();
    if (!HasSelection())
        return false;
    const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
    // The circle found by the analysis comes first, the one entered by hand serves when the image
    // is not analysed. With neither, the circle keeps its default values and is valid only if its
    // radius is above zero.
    if (e.Analyzed)
    {
        circle.X = e.Frame.CenterX;
        circle.Y = e.Frame.CenterY;
        circle.R = e.Frame.Radius;
    }
    else if (e.ManualPupil)
    {
        circle.X = e.PupilX;
        circle.Y = e.PupilY;
        circle.R = e.PupilR;
    }
    circle.Valid = circle.R > 0;
    return circle.Valid;
}

// Gives the scale and the margins with which the selected image is fitted into its view. An image
// of 400 x 300 in a view of 200 x 200 gets the scale min(0.5, 0.667) = 0.5, offsetX = 0 and
// offsetY = (200 - 150) / 2 = 25.
void TRonchiAnalysisForm::GetImageViewFit(double& scale, double& offsetX, double& offsetY)
{
    // Without a selection the image counts as 1 x 1, and the sizes below are raised to at least 1,
    // so the division for the scale cannot meet a zero.
    int32_t iw = 1, ih = 1;
    if (HasSelection())
    {
        const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
        // An analysed image is shown by the picture in its frame, which may differ in size from
        // the plane, so the fit has to use the same choice.
        const TDoubleImage& shown = e.Analyzed && e.Frame.Image.Width() > 0 ? e.Frame.Image : e.Plane;
        iw = std::max(1, shown.Width());
        ih = std::max(1, shown.Height());
    }
    int32_t vw = 0, vh = 0;
    if (framework::TImageZoomer* z = ZoomSet.Find(ImageSel))
    {
        vw = z->Bitmap().Width();
        vh = z->Bitmap().Height();
    }
    // No zoomer or no bitmap yet: the size of the control stands in, so the mapping still gives
    // usable numbers before the first draw.
    if (vw <= 0 || vh <= 0)
    {
        vw = ImageSel->width();
        vh = ImageSel->height();
    }
    scale = std::min(double(vw) / iw, double(vh) / ih);
    // The fitted size is cut to whole pixels and the remainder halved in integers: 51 px left over
    // give an offset of 25, not 25.5.
    offsetX = (vw - int32_t(iw * scale)) / 2;
    offsetY = (vh - int32_t(ih * scale)) / 2;
}

// The inverse of ImageToView, with the same fit. For scale 0.5 and offsets (0, 25) the view point
// (100, 100) is the image point (200, 150). Points in the margins give coordinates outside the
// image; they are not clamped here.
void TRonchiAnalysisForm::ViewToImage(double vx, double vy, double& ix, double& iy)
{
    double scale = 1, ox = 0, oy = 0;
    GetImageViewFit(scale, ox, oy);
    ix = (vx - ox) / scale;
    iy = (vy - oy) / scale;
}

// Both directions take their numbers from GetImageViewFit, so the circle is drawn where the mouse
// grabs it. A change to the fit belongs there and not in one of the two mappings.
void TRonchiAnalysisForm::ImageToView(double ix, double iy, double& vx, double& vy)
{
    double scale = 1, ox = 0, oy = 0;
    GetImageViewFit(scale, ox, oy);
    vx = ox + ix * scale;
    vy = oy + iy * scale;
}

// Shows the moving circle in the Geometry panel rounded to the one decimal the spin edits hold, so
// 123.46 appears as 123.5. UpdatingControls is held because setValue raises valueChanged, which is
// connected to PupilEditChange.
void TRonchiAnalysisForm::PupilEditPreview(const foucault::TPupilCircle& circle)
{
    TFlagScope updating(UpdatingControls);
    seCxG->setValue(std::round(circle.X * 10) / 10);
    seCyG->setValue(std::round(circle.Y * 10) / 10);
    seRG->setValue(std::round(circle.R * 10) / 10);
}

void TRonchiAnalysisForm::PupilEditDone(const foucault::TPupilCircle& circle, foucault::TPupilDrag kind)
{
    if (!HasSelection())
        return;
    // Kept in a local, so that the entry, the new analysis and the message speak of the same image
    // even if the selection moves in between.
    const int32_t index = SelectedImage;
    TRonchiImageEntry& e = ImageSet.Images[size_t(index)];
    // The circle is stored unrounded, unlike the numbers in the preview. Flag and values have to
    // be in the entry before ReanalyzeImage is called, as that works on the entry by its index.
    e.ManualPupil = true;
    e.PupilX = circle.X;
    e.PupilY = circle.Y;
    e.PupilR = circle.R;
    ReanalyzeImage(index, false);
    SetStatus(foucault::PupilEditKindText(kind) + " (image " + std::to_string(index + 1) +
              ", entered by hand) - press Analyze.");
}

// ---- closing, about, user guide ------------------------------------------------------------------

bool TRonchiAnalysisForm::FormCloseQuery()
{
    // A ControllerEnded callback, when set, decides; otherwise the ParentEnded flag does. Once the
    // controller has ended, no message box is shown and an unsaved job set no longer keeps the
    // window open.
    const bool controllerEnded = ControllerEnded ? ControllerEnded() : ParentEnded;
    if (flowActive_)
    {
        // An unattended run is under way: nobody can answer a box, so the close is a stop
        // request, and the run closes the window when it has ended.
        if (IsRunning() && !closeRequested_)
            ProgressLog.push_back("close during the run: \"The calculation is still running\" answered with OK; "
                                  "stop requested");
        // Set after the log entry, so repeated close attempts during one run are logged once,
        // while each of them still asks for the stop.
        closeRequested_ = true;
        btStopClick();
        return false;
    }
    // Finishing counts like a run: the calculation has ended, but its results are still being
    // taken over, and the window must not go away meanwhile.
    if (IsRunning() || Finishing)
    {
        if (!controllerEnded && !Unattended())
        {
            platform::ShowMessageBox(
                platform::TMessageKind::mtInformation, "Ronchi analysis",
                "The calculation is still running - stop it with the Stop button (bottom right) first.", this);
            return false;
        }
        // Nobody can answer the box in an unattended run: the close asks for the stop, and the
        // window closes once the run has ended.
        if (Unattended() && !controllerEnded)
            ProgressLog.push_back("close during the run: the calculation is still running - stop requested");
        // The close is refused for now and remembered in closeAfterRun_, because the run needs
        // time to react to the stop request.
        btStopClick();
        closeAfterRun_ = true;
        return false;
    }
    // Applies when the window was opened to set up a job: the set goes back into the job file as
    // part of closing. Batch runs and contracts without a job file skip this.
    if (Contract.Active && Contract.Setup && !Contract.Batch && !Contract.JobFile.empty() && SaveSetOnClose)
    {
        bool saved = false;
        try
        {
            saved = SaveSetTo(Contract.JobFile);
        }
        catch (const std::exception& e)
        {
            SetStatus(std::string("Set not saved into the job: ") + e.what());
            if (!controllerEnded)
            {
                platform::ShowError(this, "Image set", e.what());
                // std::current_exception refers to the error only inside this handler, so the edit
                // to focus has to be looked up here. The focus is set after the message box, which
                // would otherwise take it away again.
                platform::FocusField(platform::RefusedField(std::current_exception()));
            }
        }
        // A failed save keeps the window open, so that the user can correct the edit. If the
        // controller has ended, the window closes regardless.
        return saved || controllerEnded;
    }
    return true;
}

// Menu, title bar and code all close through here, so FormCloseQuery is the one place for the
// conditions. An ignored event leaves the window as it was.
void TRonchiAnalysisForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery())
    {
        event->ignore();
        return;
    }
    if (!Unattended() && !(Contract.Active && Contract.Batch))
        SaveSettings();
    event->accept();
}

void TRonchiAnalysisForm::btAboutClick()
{
    framework::ShowAboutBox(
        this, RonchiProgramName,
        "Analysis of a pair of Ronchigrams: wavefront, Zernike modes, RMS / PV, Strehl, PSF and MTF.",
        "Based on the Ronchi module of OrvoRoddier", interferogram::IFProgramVersion());
}

void TRonchiAnalysisForm::btCloseClick()
{
    // Goes through closeEvent, so the Exit entry meets the same questions and saves the same
    // settings as the window's close button.
    close();
}

void TRonchiAnalysisForm::mnHelpClick()
{
    framework::OpenUserGuide(this, RonchiProgramName);
}

// ---- dropped files ---------------------------------------------------------------------------

void TRonchiAnalysisForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts a drag with any kind of address; whether the entries are local files is sorted out
    // in dropEvent.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TRonchiAnalysisForm::dropEvent(QDropEvent* event)
{
    // Addresses that are not local files are skipped. FormDropFiles is called even if nothing
    // remains, so it has to accept an empty list.
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    FormDropFiles(files);
}

// ---- layout ------------------------------------------------------------------------------------

int32_t TRonchiAnalysisForm::ScaledPx(int32_t n) const
{
    // A PixelsPerInch callback, when set, replaces the screen's value, so that a layout can be
    // checked at a chosen resolution. Lengths in the code are meant for 96 dpi.
    const double ppi = PixelsPerInch ? PixelsPerInch() : logicalDpiX();
    // The const_cast is there because FormFontFitScale takes a non-const form, while this method
    // is const for its callers.
    return ScaledPxFor(n, ppi, 96, framework::FormFontFitScale(const_cast<TRonchiAnalysisForm*>(this)));
}

// Gives one column the width the others leave. In gridImages the others take 34 + 70 + 96 + 56 +
// 52 + 104 = 412 by design, so a view of 600 px leaves 600 - 412 - 2 = 186 for the file column.
// Below the minimum the minimum is used and the table scrolls sideways.
void TRonchiAnalysisForm::FitGridColumn(QTableWidget* grid, int32_t column, int32_t minimum)
{
    if (column < 0 || column >= grid->columnCount())
        return;
    int32_t others = 0;
    // The cast inside the loop is needed because QTableView redeclares sizeHintForColumn as
    // protected, while it is public in QAbstractItemView; the call still reaches the table's
    // version.
    for (int32_t c = 0; c < grid->columnCount(); ++c)
        if (c != column)
        {
            // A column is never narrower than its cells ("before (fit)" in the side column): the
            // filling column gives up the width.
            const int32_t cells = static_cast<const QAbstractItemView*>(grid)->sizeHintForColumn(c);
            if (cells > grid->columnWidth(c))
                grid->setColumnWidth(c, cells);
            others += grid->columnWidth(c);
        }
    // From the grid's own size: on its resize the view inside has not followed yet.
    const QScrollBar* bar = grid->verticalScrollBar();
    // maximumViewportSize does not allow for scroll bars, so the vertical bar is subtracted by
    // hand. isVisibleTo asks relative to the table, which gives the right answer even while its
    // page is hidden.
    const int32_t view = grid->maximumViewportSize().width() - (bar->isVisibleTo(grid) ? bar->sizeHint().width() : 0);
    const int32_t width = std::max(minimum, view - others - 2);
    if (grid->columnWidth(column) != width)
        grid->setColumnWidth(column, width);
}

void TRonchiAnalysisForm::GridFillResize(QTableWidget* grid)
{
    if (grid == gridImages)
        FitGridColumn(gridImages, 1, 170);
    else if (grid == gridFit)
        FitGridColumn(gridFit, 0, 330);
    else if (grid == GridModes)
        FitGridColumn(GridModes, 3, 240);
}

bool TRonchiAnalysisForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && !destroyed_)
    {
        // The table is tested first because a QTableWidget is a QWidget as well and would
        // otherwise fall into LayoutResize, which has no branch for it.
        if (auto* grid = qobject_cast<QTableWidget*>(watched))
            GridFillResize(grid);
        else if (auto* w = qobject_cast<QWidget*>(watched))
            LayoutResize(w);
    }
    // The event is passed on in either case: the filter only adds the layout and must not swallow
    // the resize.
    return QMainWindow::eventFilter(watched, event);
}

namespace
{

// Places a control only when its bounds change; true when they did.
bool Place(QWidget* c, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (c->geometry() == QRect(x, y, w, h))
        return false;
    platform::SetBounds(c, x, y, w, h);
    return true;
}

} // namespace

// Lays out the children of the one container that was resized. Resizing a panel here raises its
// own resize event, so nested containers are handled by their own branch when that event arrives.
// Design lengths go through ScaledPx. Pictures are redrawn only if Place reports a change.
void TRonchiAnalysisForm::LayoutResize(QWidget* sender)
{
    const int32_t W = sender->width(), H = sender->height();
    if (sender == tsInput)
    {
        // Half of the width beyond the design width goes to the right panel. At scale 1 a page of
        // 1392 px gives 572 + 200 / 2 = 672 on the right and 720 on the left; a narrower page
        // keeps 572.
        const int32_t right = ScaledPx(572) + std::max(0, W - ScaledPx(1192)) / 2;
        Place(pnInputRight, W - right, 0, right, H);
        Place(pnInputLeft, 0, 0, std::max(0, W - right), H);
    }
    else if (sender == pnInputRight)
    {
        const int32_t top = lbSetFile->y() + lbSetFile->height() + ScaledPx(4);
        const int32_t gap = ScaledPx(4);
        // Two squares and three gaps share the width: for 572 px and a gap of 4 that is 280 each,
        // provided the height below the label allows it. The next line keeps the side between 40
        // and 416 scaled pixels.
        int32_t side = std::min((W - 3 * gap) / 2, H - top - gap);
        side = std::max(ScaledPx(40), std::min(side, ScaledPx(416)));
        bool moved = Place(ImagePreview, gap, top, side, side);
        // The bitwise form matters: with a short-circuiting "or" the second picture would not be
        // placed once the first had moved. The same holds for the other branches.
        moved |= Place(ImagePreviewCommon, 2 * gap + side, top, side, side);
        if (moved)
            RequestRedraw(1);
    }
    else if (sender == tsGeometry)
        platform::ArrangeChildren(tsGeometry); // its panels, also while the page was hidden
    else if (sender == pnGeoLeft)
    {
        const int32_t gap = ScaledPx(6), label = ScaledPx(20);
        const int32_t thumbs = ScaledPx(116), texts = ScaledPx(180);
        // The height first gives up the rows for the captions, thumbnails and texts. For 892 x 620
        // with a gap of 6 the side is min(868 / 3, 620 - 20 - 116 - 180) = min(289, 304) = 289.
        int32_t side = std::min((W - 4 * gap) / 3, H - label - thumbs - texts);
        side = std::max(ScaledPx(64), side);
        bool moved = false;
        TImage* views[] = {ImageRef, ImageSel, ImageSelCommon};
        // The captions have no member of their own, so they are found among the direct children by
        // name.
        const QList<QLabel*> labels = pnGeoLeft->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        for (int32_t i = 0; i < 3; ++i)
        {
            const int32_t x = gap + i * (side + gap);
            moved |= Place(views[i], x, label, side, side);
            for (QLabel* l : labels)
                if (l->objectName() == "lb" + views[i]->objectName())
                    Place(l, x, 2, side, label - 2);
        }
        const int32_t ty = label + side + gap;
        for (int32_t i = 0; i < 8; ++i)
        {
            Place(ImageThumb[size_t(i)], gap + i * ScaledPx(110), ty, ScaledPx(92), ScaledPx(92));
            Place(lbThumb[size_t(i)], gap + i * ScaledPx(110), ty + ScaledPx(94), ScaledPx(106), ScaledPx(18));
        }
        const int32_t y = ty + thumbs;
        Place(lbSelInfo, gap, y, W - 2 * gap, ScaledPx(36));
        Place(lbOrientInfo, gap, y + ScaledPx(38), W - 2 * gap, ScaledPx(52));
        // The groups text takes what is left of the height, at least 20 scaled pixels, while the
        // two texts above it keep fixed heights.
        Place(lbGroups, gap, y + ScaledPx(92), W - 2 * gap, std::max(ScaledPx(20), H - y - ScaledPx(92)));
        if (moved)
            RequestRedraw(1);
    }
    else if (sender == tsFit)
    {
        const int32_t gap = ScaledPx(4), top = ScaledPx(32), grid = ScaledPx(190);
        // For 1192 x 620 and a gap of 4 the side is min(1176 / 3, 620 - 32 - 190 - 8) = min(392,
        // 390) = 390. The table below then gets the remaining 190 px.
        int32_t side = std::min((W - 4 * gap) / 3, H - top - grid - 2 * gap);
        side = std::max(ScaledPx(64), side);
        bool moved = false;
        TImage* views[] = {ImageFitA, ImageModelA, ImageResA};
        for (int32_t i = 0; i < 3; ++i)
            moved |= Place(views[i], gap + i * (side + gap), top, side, side);
        Place(gridFit, gap, top + side + gap, W - 2 * gap, std::max(ScaledPx(40), H - top - side - 2 * gap));
        Place(lbFitSel, cbFitImage->x() + cbFitImage->width() + ScaledPx(8), ScaledPx(6),
              std::max(10, W - cbFitImage->width() - ScaledPx(16)), ScaledPx(20));
        if (moved)
            RequestRedraw(2);
    }
    else if (sender == tsResult)
    {
        // Must come first: the two placements after it read the height that this call sets.
        FitReliabilityBar();
        Place(pnReliability, 0, 0, W, pnReliability->height());
        Place(pnResultBody, 0, pnReliability->height(), W, std::max(0, H - pnReliability->height()));
    }
    else if (sender == pnResultBody)
    {
        const int32_t right = ScaledPx(640) + std::max(0, W - ScaledPx(1192)) / 2;
        Place(pnResultRight, W - right, 0, right, H);
        // The table of modes gets two fifths of the height and the summary the rest: for 590 px
        // that is 236, with the summary from 244 on and 342 px high.
        const int32_t gridHeight = std::max(ScaledPx(80), H * 2 / 5);
        Place(GridModes, ScaledPx(4), ScaledPx(4), right - ScaledPx(8), gridHeight);
        Place(MemoSummary, ScaledPx(4), gridHeight + ScaledPx(8), right - ScaledPx(8),
              std::max(ScaledPx(40), H - gridHeight - ScaledPx(12)));
        const int32_t left = std::max(ScaledPx(80), W - right - ScaledPx(8));
        const int32_t p = PsfSide(H, left, ScaledPx(186), ScaledPx(466), ScaledPx(40));
        const int32_t gap = ScaledPx(4);
        // The map takes the height above the lower row. With H = 590 and a PSF side of 186 it gets
        // 590 - 186 - 12 = 392, and the MTF picture gets 544 - 186 - 4 = 354 of a left part 544 px
        // wide.
        const int32_t mapHeight = std::max(ScaledPx(40), H - p - 3 * gap);
        bool moved = Place(ImageMap, gap, gap, left, mapHeight);
        moved |= Place(ImagePSF, gap, 2 * gap + mapHeight, p, p);
        moved |= Place(ImageMTF, 2 * gap + p, 2 * gap + mapHeight, std::max(ScaledPx(40), left - p - gap), p);
        if (moved)
            RequestRedraw(4);
    }
}

// Measures the text as wrapped at the label's width and lets ReliabilityBarHeight choose the bar's
// height from it. An empty text or a bar too narrow to wrap in counts as height 0. The body is
// moved in the same call, so that bar and body do not overlap when the text changes without a
// resize.
void TRonchiAnalysisForm::FitReliabilityBar()
{
    int32_t textHeight = 0;
    const int32_t width = pnReliability->width() - 16;
    if (!lbReliability->text().isEmpty() && width > 50)
    {
        // The rectangle is as wide as the label, the bar less 8 px on either side, and so high
        // that it does not limit the text; the result is the height the wrapped lines need.
        const QFontMetrics metrics(lbReliability->font());
        textHeight = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, lbReliability->text()).height();
    }
    const int32_t h = ReliabilityBarHeight(textHeight, tsResult->height());
    if (pnReliability->height() != h)
        platform::SetBounds(pnReliability, pnReliability->x(), pnReliability->y(), pnReliability->width(), h);
    platform::SetBounds(lbReliability, 8, 4, std::max(10, pnReliability->width() - 16), std::max(10, h - 8));
    if (pnResultBody->y() != h)
        platform::SetBounds(pnResultBody, 0, h, tsResult->width(), std::max(0, tsResult->height() - h));
}

// Collects requests instead of drawing at once, since one window resize reaches several panels.
// Bit 1 stands for the geometry pictures, 2 for the fit pictures and 4 for the result pictures.
// Requests for 1 and 4 in one burst give PendingRedraw = 5 and a single FlushRedraw.
void TRonchiAnalysisForm::RequestRedraw(int32_t bits)
{
    PendingRedraw |= bits;
    if (RedrawQueued)
        return;
    RedrawQueued = true;
    // The queued call runs when control is back in the event loop, after the current layout. The
    // form is its context, so Qt discards the call if the form is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { FlushRedraw(); }, Qt::QueuedConnection);
}

void TRonchiAnalysisForm::FlushRedraw()
{
    // Flag and bits are taken and cleared before the drawing, so a request raised while drawing
    // queues a new call and is not lost.
    RedrawQueued = false;
    const int32_t bits = PendingRedraw;
    PendingRedraw = 0;
    if (destroyed_)
        return;
    // The geometry pictures are left alone during a run. OnRedraw, when set, is told the bit just
    // before each kind of picture is drawn, so an observer sees what was really drawn and not what
    // was asked for.
    if ((bits & 1) && !IsRunning())
    {
        if (OnRedraw)
            OnRedraw(1);
        DrawGeometryViews();
    }
    // Needs a result and a chosen image: currentIndex is -1 while the list is empty.
    if ((bits & 2) && HasResult && cbFitImage->currentIndex() >= 0)
    {
        if (OnRedraw)
            OnRedraw(2);
        ShowFitImage(cbFitImage->currentIndex());
    }
    if (bits & 4)
    {
        if (OnRedraw)
            OnRedraw(4);
        DrawResultPictures();
    }
}

// ---- command states -------------------------------------------------------------------------------

void TRonchiAnalysisForm::UpdateCommandStates()
{
    TCommandInput in;
    in.Busy = IsRunning() || Finishing;
    in.ProgressExists = Progress != nullptr;
    // A stop can be noted in the run or in the progress object. Progress may be null between runs
    // and is therefore tested before it is asked.
    in.StopRequested = Run->StopRequested() || (Progress && Progress->StopRequested());
    in.Count = ImageSet.Count();
    in.Selected = SelectedImage;
    in.Reference = ImageSet.ReferenceIndex;
    for (const TRonchiImageEntry& e : ImageSet.Images)
        in.AnalysedCount += e.Analyzed ? 1 : 0;
    in.AllUsedAnalysed = AllUsedImagesAnalysed(ImageSet);
    in.HasResult = HasResult;
    // Without a selection the fields for the selected image keep their initial values, and the
    // list is not indexed with -1.
    if (HasSelection())
    {
        const TRonchiImageEntry& e = ImageSet.Images[size_t(SelectedImage)];
        in.SelectedLoaded = e.Loaded;
        in.SelectedAnalysed = e.Analyzed;
        in.SelectedTurn = e.GratingTurnDeg;
    }
    const TCommandStates s = ComputeCommandStates(in);
    btAddImages->setEnabled(s.AddImages);
    btRemoveImageInput->setEnabled(s.RemoveImage);
    btOpenSet->setEnabled(s.OpenSet);
    btSaveSet->setEnabled(s.SaveSet);
    btAnalyze->setEnabled(s.Analyze);
    for (QPushButton* b : {btShowProtocol, btSaveProtocol, btExportWft})
        b->setEnabled(s.Results);
    btStop->setEnabled(s.Stop);
    btImageUp->setEnabled(s.ImageUp);
    btImageDown->setEnabled(s.ImageDown);
    btReference->setEnabled(s.Reference);
    btAutoOrient->setEnabled(s.AutoOrient);
    // The groups come before the controls inside them: isEnabled, which is asked for OrientMode
    // further down, is also false when the group around the control is disabled.
    GroupDetail->setEnabled(s.Details);
    GroupGeoDetail->setEnabled(s.Details);
    for (QWidget* w : std::initializer_list<QWidget*>{GroupInstrument, GroupAnalysis, gridImages})
        w->setEnabled(s.Settings);
    for (TDetailPanel& d : Details)
    {
        for (QWidget* w : std::initializer_list<QWidget*>{d.AutoPupil, d.Cx, d.Cy, d.R})
            w->setEnabled(s.Pupil);
        d.Turn->setEnabled(s.Turn);
        // The orientation mode has a meaning only for a turned grating: with a turn of 0 the combo
        // is disabled, with 90 or -45 it is enabled. The small tolerance treats rounding noise as
        // zero.
        d.OrientMode->setEnabled(s.Turn && std::fabs(in.SelectedTurn) > 1e-9);
        // Index 1 is "only the grating turned", where the camera has no turn to choose. The line
        // reads the state set just above, so the two must stay in this order.
        d.CamTurn->setEnabled(d.OrientMode->isEnabled() && d.OrientMode->currentIndex() != 1);
    }
    mnAddImages->setEnabled(s.AddImages);
    mnOpenSet->setEnabled(s.OpenSet);
    mnSaveSet->setEnabled(s.SaveSet);
    mnShowProtocol->setEnabled(s.Results);
    mnSaveProtocol->setEnabled(s.Results);
    mnExportWft->setEnabled(s.Results);
    mnAnalyze->setEnabled(s.Analyze);
    mnStop->setEnabled(s.Stop);
    mnAutoOrient->setEnabled(s.AutoOrient);
    // The menu entry copies the button, whose state is not set in this method, so the two agree
    // after each call.
    mnDarkFile->setEnabled(btDarkFile->isEnabled());
    mnExit->setEnabled(s.Exit);
    // The busy cursor, unlike the wait cursor, says that the window still reacts, which fits a run
    // that can be stopped. unsetCursor returns to the inherited shape instead of forcing an arrow.
    if (in.Busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

} // namespace ronchi
