// The OrvoSHartman main window frame: controls, pages and menus, the zoomable pictures with the
// pupil editor, the layout and the delayed redraw, the picture menu, the status line, the
// settings file and closing.
#include "shartman/app/SHMainFormUnit.h"

#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "interferogram/model/IFTexts.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/FieldFocus.h"
#include "platform/gui/FormParts.h"
#include "platform/os/Files.h"
#include "shartman/ui/SHPictures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>

namespace shartman
{

using namespace platform::formparts;

// Handed to each settings object that SHSettings() builds. The form loads its settings while it is
// being constructed, so a folder set after that no longer affects the load, only the later save
// and SHSettingsFileName().
std::string SHLegacySettingsDir;

namespace
{

// Builds a new object on each call and keeps nothing between calls. LoadSettings, SaveSettings and
// SHSettingsFileName all come through here, which is what makes them agree on one file as long as
// SHLegacySettingsDir stays the same.
framework::TAppSettingsFile SHSettings()
{
    return framework::TAppSettingsFile(SHProgramName, SHLegacySettingsName, SHLegacySettingsDir);
}

// Pairs of caption and patterns, all parted by a vertical bar; semicolons part the patterns within
// a pair. The compiler joins the three literals into one string, so the bar that ends each of the
// first two must stay, or a pattern list would run into the next caption. FormCreate passes this
// through SHDialogFilter for the two image dialogs.
constexpr const char* ImageFilter = "Supported images|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|"
                                    "FITS|*.fit;*.fits;*.fts|Raster images|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|"
                                    "All files|*.*";

// The 100 x 100 bounds are provisional. The caller either sets real bounds, as for ImageReference,
// or gives the picture an alignment and leaves its size to LayoutResize and ArrangeChildren.
TImage* MakePicture(QWidget* parent, const char* name)
{
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    image->SetCenter(true);
    image->SetProportional(true);
    platform::SetBounds(image, 0, 0, 100, 100);
    return image;
}

// Both Qt headers are hidden, so captions have to live in ordinary cells; GridResize accordingly
// leaves row 0 out when it wraps notes. The hidden vertical header still governs the row height,
// and its 20 px default is the least height GridResize gives a note row.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int32_t columns)
{
    auto* grid = Make<QTableWidget>(parent, name, 0, 0, 100, 100);
    grid->setColumnCount(columns);
    grid->setRowCount(2);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setDefaultSectionSize(20);
    return grid;
}

// The label starts at x = 8 and the field 4 px after its end, at 12 + labelWidth: with a width of
// 220 the field covers x = 232 to 342. The label is put 3 px lower than the field to bring the two
// texts level. Pass `label` when the caption must be reachable later, as for lbFocal and lbConic;
// otherwise the pointer is not kept.
QLineEdit* MakeNumberEdit(QWidget* parent, const char* name, const char* labelName, const char* caption, int32_t y,
                          int32_t labelWidth, QLabel** label = nullptr)
{
    auto* l = Make<QLabel>(parent, labelName, caption, 8, y + 3, labelWidth, 20);
    if (label)
        *label = l;
    return Make<QLineEdit>(parent, name, 12 + labelWidth, y, 110, 24);
}

} // namespace

std::string SHSettingsFileName()
{
    return SHSettings().FileName();
}

// ---- creation ------------------------------------------------------------------------------

TSHMainForm::TSHMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("SHMainForm");
    setWindowTitle("OrvoSHartman - evaluation of optics with a Shack-Hartmann sensor");
    setAcceptDrops(true);
    CreateControls();
    CreateMenus();
    CreateDialogs();
    resize(1200, 721);
    setMinimumSize(1200, 721);
    // Has to come last: it attaches zoomers to the pictures made by CreateControls, fills the
    // image filters that CreateDialogs left empty, and shows the loaded settings in the fields.
    FormCreate();
}

TSHMainForm::~TSHMainForm()
{
    // A line edit that loses the focus emits editingFinished, and those signals lead to handlers
    // of this form. The focused field is therefore dealt with first, while the zoomers and the
    // pupil editor still exist and before FormDestroy writes the settings.
    platform::ReleaseFocusedField(this);
    FormDestroy();
}

// Turns a length of the 1200 x 721 design into pixels of the present window. DesignScale, when
// set, takes precedence over the framework's own scaling. The cast is needed because S is const
// while FitScaleDesign is given a non-const form. LayoutResize passes its fixed lengths through
// here, so a new constant there needs S() too.
int32_t TSHMainForm::S(int32_t design) const
{
    if (DesignScale)
        return DesignScale(design);
    return framework::FitScaleDesign(const_cast<TSHMainForm*>(this), design);
}

void TSHMainForm::CreateControls()
{
    // The toolbar buttons, the logo and the status label are created inside the two callbacks.
    // They must exist before ConnectHandlers runs at the end of this method, since it connects
    // them without testing for null.
    const framework::TControlFrame frame = framework::MakeControlFrame(
        this, "PageMain", {1200, 721, 46, 28},
        [this](QWidget* toolbar)
        {
            ImageLogo = framework::MakeFrameLogo(toolbar, "OrvoSHartman", {6, 5, 36, 36});
            framework::TToolRow tools(toolbar, 50, 9, 28);
            btNew = tools.Add("btNew", "New", 64);
            btOpenSet = tools.Add("btOpenSet", "Open set...", 96);
            btSaveSet = tools.Add("btSaveSet", "Save set...", 96);
            btReference = tools.Add("btReference", "Reference...", 104);
            btAddImages = tools.Add("btAddImages", "Add images...", 112);
            btAnalyze = tools.AddBold("btAnalyze", "Analyze", 90);
            btShowProtocol = tools.Add("btShowProtocol", "Protocol...", 96);
            btSaveProtocol = tools.Add("btSaveProtocol", "Save protocol...", 124);
            btExportWft = tools.Add("btExportWft", "Export DFTFringe...", 146);
        },
        [this](QWidget* status)
        {
            lbStatus = Make<QLabel>(status, "lbStatus",
                                    "Enter the sensor, load the reference (calibration) image or file, then add the "
                                    "measurement images and press Analyze.",
                                    6, 4, 1188, 20);
            platform::LayoutOf(lbStatus).Anchors = platform::akLeft | platform::akTop | platform::akRight;
        });
    QWidget* client = frame.Client;
    PanelToolbar = frame.Toolbar;
    PanelStatus = frame.Status;
    PageMain = frame.Pages;
    tsSetup = framework::AddFramePage(PageMain, "tsSetup", "Sensor and calibration");
    tsImages = framework::AddFramePage(PageMain, "tsImages", "Measurement images");
    tsResult = framework::AddFramePage(PageMain, "tsResult", "Result");
    platform::AutoArrange(client);
    CreateSetupPage();
    CreateImagesPage();
    CreateResultPage();

    // One menu serves all the pictures: CreateZoomers assigns pmImage to each of them. The item
    // handlers therefore can't know their picture from the item and ask Zoomers.PopupView() for
    // it.
    const framework::TPictureMenu pictureMenu = framework::MakeFramePictureMenu(
        this, {[this](platform::TPopupMenu* sender) { pmImagePopup(sender); }, [this] { miImageFitClick(); },
               [this] { miImageSaveClick(); }, [this] { miImageSaveFullClick(); }});
    pmImage = pictureMenu.Popup;
    miImageFit = pictureMenu.Fit;
    miImageSave = pictureMenu.SaveView;
    miImageSaveFull = pictureMenu.SaveFull;

    tmTest = framework::MakeFrameTimer(this, "tmTest", 300, [this] { tmTestTimer(); });
    // The 150 ms are a settling time and not a period: RestartRedrawTimer starts the count again,
    // and tmRedrawTimer stops the timer as its first step.
    tmRedraw = framework::MakeFrameTimer(this, "tmRedraw", 150, [this] { tmRedrawTimer(); });
    // Signals are connected after all three pages are built. Filling an empty combo box moves its
    // index from -1 to 0, and setting a spin box range can change its value; both emit change
    // signals that would otherwise reach handlers while later controls are still missing.
    ConnectHandlers();
}

void TSHMainForm::CreateSetupPage()
{
    QWidget* p = tsSetup;
    GroupSensor = Make<QGroupBox>(p, "GroupSensor", "Shack-Hartmann sensor", 4, 4, 392, 250);
    constexpr int32_t lw = 220;
    // Top of row i inside a group box: 22 px are left for the box title, then 28 px a row, so
    // row(3) = 22 + 84 = 106. Fields are 24 px high, which leaves 4 px between them.
    auto row = [](int32_t i) { return 22 + 28 * i; };
    Make<QLabel>(GroupSensor, "lbTitle", "System name / note:", 8, row(0) + 3, 130, 20);
    edTitle = Make<QLineEdit>(GroupSensor, "edTitle", 142, row(0), 242, 24);
    edPitch = MakeNumberEdit(GroupSensor, "edPitch", "lbPitch", "Lenslet pitch [um]:", row(1), lw);
    edLensF = MakeNumberEdit(GroupSensor, "edLensF", "lbLensF", "Lenslet focal length [mm]:", row(2), lw);
    edPixel = MakeNumberEdit(GroupSensor, "edPixel", "lbPixel", "Pixel size (with binning) [um]:", row(3), lw);
    edLambda = MakeNumberEdit(GroupSensor, "edLambda", "lbLambda", "Wavelength [nm]:", row(4), lw);
    // The three check boxes stand 22 px apart instead of a full row: row(5) = 162, then 184 and
    // 206. The last one ends at 228, inside the 250 px of the group.
    cbFlipX =
        Make<QCheckBox>(GroupSensor, "cbFlipX", "image mirrored horizontally (x axis flipped)", 8, row(5), 376, 22);
    cbFlipY =
        Make<QCheckBox>(GroupSensor, "cbFlipY", "image mirrored vertically (y axis flipped)", 8, row(5) + 22, 376, 22);
    cbInvertSign =
        Make<QCheckBox>(GroupSensor, "cbInvertSign", "invert the sign of the wavefront", 8, row(5) + 44, 376, 22);

    GroupSystem = Make<QGroupBox>(p, "GroupSystem", "Tested system", 4, 260, 392, 220);
    Make<QLabel>(GroupSystem, "lbTestMode", "Test:", 8, row(0) + 3, 60, 20);
    cbTestMode = Make<QComboBox>(GroupSystem, "cbTestMode", 72, row(0), 312, 24);
    cbTestMode->addItems(
        {"Single pass (star, collimator)", "Double pass (autocollimation)", "Mirror at the centre of curvature"});
    edDiameter = MakeNumberEdit(GroupSystem, "edDiameter", "lbDiameter", "Aperture diameter [mm]:", row(1), lw);
    edFocal = MakeNumberEdit(GroupSystem, "edFocal", "lbFocal", "Focal length [mm]:", row(2), lw, &lbFocal);
    edObstruction =
        MakeNumberEdit(GroupSystem, "edObstruction", "lbObstruction", "Central obstruction [% of D]:", row(3), lw);
    edConic =
        MakeNumberEdit(GroupSystem, "edConic", "lbConic", "Target conic (centre of curvature):", row(4), lw, &lbConic);
    lbSystemInfo = Make<QLabel>(GroupSystem, "lbSystemInfo", "", 8, row(5) + 3, 376, 20);

    GroupCalib = Make<QGroupBox>(p, "GroupCalib", "Calibration (reference spots)", 402, 4, 392, 196);
    Make<QLabel>(GroupCalib, "lbCalSource", "Reference:", 8, row(0) + 3, 80, 20);
    cbCalSource = Make<QComboBox>(GroupCalib, "cbCalSource", 92, row(0), 292, 24);
    cbCalSource->addItems({"Reference image", "Calibration file (JSON / TXT)", "Ideal grid (no reference)"});
    btLoadRefImage = Make<QPushButton>(GroupCalib, "btLoadRefImage", "Reference image...", 8, row(1), 122, 26);
    btLoadCalFile = Make<QPushButton>(GroupCalib, "btLoadCalFile", "Calibration file...", 134, row(1), 122, 26);
    btSaveCalFile = Make<QPushButton>(GroupCalib, "btSaveCalFile", "Save calibration...", 260, row(1), 124, 26);
    // Two lines: a long file name wraps at its folder separators.
    lbCalFile = Make<QLabel>(GroupCalib, "lbCalFile", "", 8, row(2) + 2, 376, 38);
    lbCalFile->setWordWrap(true);
    lbCalFile->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbRefInfo = Make<QLabel>(GroupCalib, "lbRefInfo", "", 8, row(3) + 16, 376, 64);
    lbRefInfo->setWordWrap(true);
    lbRefInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ImageReference = MakePicture(p, "ImageReference");
    // Both end 4 px above the bottom of the page at the window's default size.
    platform::SetBounds(ImageReference, 402, 206, 392, 390);
    lbSensorInfo = Make<QLabel>(p, "lbSensorInfo", "", 800, 8, 392, 588);
    lbSensorInfo->setWordWrap(true);
    lbSensorInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TSHMainForm::CreateImagesPage()
{
    QWidget* p = tsImages;
    // The three panels share the 1192 px of the page: 538 + 344 + 310. LayoutResize sets the
    // widths of the left and right ones, and the middle one, aligned as client, takes what
    // remains.
    pnImagesLeft = Make<QWidget>(p, "pnImagesLeft", 0, 0, 538, 620);
    platform::LayoutOf(pnImagesLeft).Align = platform::TAlign::alLeft;
    pnImagesRight = Make<QWidget>(p, "pnImagesRight", 882, 0, 310, 620);
    platform::LayoutOf(pnImagesRight).Align = platform::TAlign::alRight;
    pnImagesMid = Make<QWidget>(p, "pnImagesMid", 538, 0, 344, 620);
    platform::LayoutOf(pnImagesMid).Align = platform::TAlign::alClient;

    QWidget* l = pnImagesLeft;
    GroupImages = Make<QGroupBox>(l, "GroupImages", "Measurement images (spot patterns)", 4, 4, 530, 248);
    // The last of the seven columns holds the notes; GridResize finds it as columnCount - 1, so a
    // column added behind it would take over the wrapping and the spare width.
    gridImages = MakeGrid(GroupImages, "gridImages", 7);
    platform::SetBounds(gridImages, 8, 22, 514, 182);
    platform::LayoutOf(gridImages).Anchors = platform::akLeft | platform::akTop | platform::akRight;
    btAddImages2 = Make<QPushButton>(GroupImages, "btAddImages2", "Add images...", 8, 212, 110, 26);
    btRemoveImage = Make<QPushButton>(GroupImages, "btRemoveImage", "Remove", 122, 212, 80, 26);
    btClearImages = Make<QPushButton>(GroupImages, "btClearImages", "Remove all", 206, 212, 90, 26);
    cbImageEnabled = Make<QCheckBox>(GroupImages, "cbImageEnabled", "use the selected image", 304, 214, 218, 22);

    GroupDark = Make<QGroupBox>(l, "GroupDark", "Calibration frames (dark / flat / bias)", 4, 256, 530, 96);
    cbDarkSubtract =
        Make<QCheckBox>(GroupDark, "cbDarkSubtract", "calibrate the images (dark, flat, bias)", 8, 22, 300, 22);
    btDarkFile = Make<QPushButton>(GroupDark, "btDarkFile", "Calibration...", 412, 20, 110, 26);
    cbDarkRef =
        Make<QCheckBox>(GroupDark, "cbDarkRef", "calibrate also the reference image (same exposure)", 8, 46, 400, 22);
    lbDarkFile = Make<QLabel>(GroupDark, "lbDarkFile", "", 8, 70, 514, 20);

    // The three groups end 4 px above the bottom of the page at the window's default size.
    GroupOptions = Make<QGroupBox>(l, "GroupOptions", "Evaluation", 4, 356, 530, 240);
    constexpr int32_t lw = 230;
    // Rows are 27 px apart here, one less than on the setup page, to fit eight of them: row(7) =
    // 22 + 189 = 211, and its buttons, placed 2 px higher, end at 235 of the 240 px.
    auto row = [](int32_t i) { return 22 + 27 * i; };
    Make<QLabel>(GroupOptions, "lbChannel", "Colour channel:", 8, row(0) + 3, lw, 20);
    cbChannel = Make<QComboBox>(GroupOptions, "cbChannel", 12 + lw, row(0), 170, 24);
    cbChannel->addItems({"auto (largest signal)", "luminance", "red", "green", "blue"});
    Make<QLabel>(GroupOptions, "lbOrder", "Zernike radial order n (2 .. 10):", 8, row(1) + 3, lw, 20);
    seOrder = Make<QSpinBox>(GroupOptions, "seOrder", 12 + lw, row(1), 60, 24);
    seOrder->setRange(2, 10);
    Make<QLabel>(GroupOptions, "lbRecon", "Map and statistics:", 8, row(2) + 3, lw, 20);
    cbRecon = Make<QComboBox>(GroupOptions, "cbRecon", 12 + lw, row(2), 170, 24);
    cbRecon->addItems({"modal (Zernike)", "zonal (Southwell)"});
    cbRemoveDefocus = Make<QCheckBox>(GroupOptions, "cbRemoveDefocus", "remove defocus (focus position of the test)", 8,
                                      row(3), 400, 22);
    edThreshold =
        MakeNumberEdit(GroupOptions, "edThreshold", "lbThreshold", "Spot threshold [% of the peak]:", row(4), lw);
    edMinFlux = MakeNumberEdit(GroupOptions, "edMinFlux", "lbMinFlux", "Min. spot flux [% of the median]:", row(5), lw);
    cbPupilManual = Make<QCheckBox>(GroupOptions, "cbPupilManual", "pupil entered by hand:", 8, row(6), 170, 22);
    Make<QLabel>(GroupOptions, "lbPupilXYR", "x, y, r [px]", 180, row(6) + 3, 76, 20);
    // Makes one field of the pupil circle in row 6. With one decimal the box rounds whatever it is
    // given, so a coordinate of 512.34 px reads back as 512.3. The half pixel step applies to the
    // arrows and the wheel, not to typed values. Each field is 82 px wide and the next starts 4 px
    // after it: 258, 344, 430.
    auto spin = [&](const char* name, int32_t sx)
    {
        auto* s = Make<QDoubleSpinBox>(GroupOptions, name, sx, row(6), 82, 24);
        s->setDecimals(1);
        s->setSingleStep(0.5);
        s->setRange(0, 100000);
        return s;
    };
    seCx = spin("seCx", 258);
    seCy = spin("seCy", 344);
    seR = spin("seR", 430);
    cbEditPupil = Make<QCheckBox>(GroupOptions, "cbEditPupil", "edit with mouse", 8, row(7), 170, 22);
    cbEditPupil->setToolTip(
        "Edit the pupil on the spot image with the mouse: drag inside = move, at the edge = radius, "
        "outside (or with Ctrl) = new circle; middle button = pan, wheel = zoom");
    btEvaluate = Make<QPushButton>(GroupOptions, "btEvaluate", "Evaluate the spots", 180, row(7) - 2, 150, 26);
    btAutoPupil = Make<QPushButton>(GroupOptions, "btAutoPupil", "Auto pupil", 334, row(7) - 2, 110, 26);

    ImageSpots = MakePicture(pnImagesMid, "ImageSpots");
    // The height given here is only a start. The alignment ties the width to the panel, and
    // LayoutResize sets the height so that the picture is square while there is room for the text
    // below it.
    platform::SetBounds(ImageSpots, 0, 0, 344, 344);
    platform::LayoutOf(ImageSpots).Align = platform::TAlign::alTop;
    platform::LayoutOf(ImageSpots).BorderSpacing.Around = 4;
    lbImageInfo = Make<QLabel>(pnImagesMid, "lbImageInfo",
                               "Spots: green = valid (yellow = saturated), red = displacement relative to the mean "
                               "shift (magnified), red circle = pupil.",
                               0, 352, 344, 60);
    lbImageInfo->setWordWrap(true);
    lbImageInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    platform::LayoutOf(lbImageInfo).Align = platform::TAlign::alClient;
    platform::LayoutOf(lbImageInfo).BorderSpacing.Around = 4;

    ImageStability = MakePicture(pnImagesRight, "ImageStability");
    platform::SetBounds(ImageStability, 0, 0, 310, 300);
    platform::LayoutOf(ImageStability).Align = platform::TAlign::alTop;
    platform::LayoutOf(ImageStability).BorderSpacing.Around = 4;
    ImageTilt = MakePicture(pnImagesRight, "ImageTilt");
    platform::LayoutOf(ImageTilt).Align = platform::TAlign::alClient;
    platform::LayoutOf(ImageTilt).BorderSpacing.Around = 4;
}

void TSHMainForm::CreateResultPage()
{
    QWidget* p = tsResult;
    pnReliability = Make<QFrame>(p, "pnReliability", 0, 0, 1192, 40);
    pnReliability->setFrameShape(QFrame::StyledPanel);
    pnReliability->setAutoFillBackground(true);
    platform::LayoutOf(pnReliability).Align = platform::TAlign::alTop;
    lbReliability = Make<QLabel>(pnReliability, "lbReliability", "No result yet - press Analyze.", 8, 4, 1176, 32);
    lbReliability->setWordWrap(true);
    QFont bold = lbReliability->font();
    bold.setBold(true);
    lbReliability->setFont(bold);
    platform::LayoutOf(lbReliability).Anchors = platform::akLeft | platform::akTop | platform::akRight;

    // Design heights inside the body: 244 for the upper pictures, 206 for the lower row and 130
    // for the summary, together 580. The lower row is the client part and absorbs the remainder
    // when LayoutResize changes the upper one.
    pnResultBody = Make<QFrame>(p, "pnResultBody", 0, 40, 1192, 580);
    platform::LayoutOf(pnResultBody).Align = platform::TAlign::alClient;
    pnResTop = Make<QFrame>(pnResultBody, "pnResTop", 0, 0, 1192, 244);
    platform::LayoutOf(pnResTop).Align = platform::TAlign::alTop;
    MemoSummary = Make<QPlainTextEdit>(pnResultBody, "MemoSummary", 0, 450, 1192, 130);
    MemoSummary->setReadOnly(true);
    // The summary's figures stand in columns: the system's fixed font, which every machine has,
    // not a family name that a machine may lack and replace by any font it likes.
    QFont memo = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memo.setPointSize(9);
    MemoSummary->setFont(memo);
    platform::LayoutOf(MemoSummary).Align = platform::TAlign::alBottom;
    pnResBottom = Make<QFrame>(pnResultBody, "pnResBottom", 0, 244, 1192, 206);
    platform::LayoutOf(pnResBottom).Align = platform::TAlign::alClient;

    ImageMap = MakePicture(pnResTop, "ImageMap");
    platform::LayoutOf(ImageMap).Align = platform::TAlign::alLeft;
    ImageProfile = MakePicture(pnResTop, "ImageProfile");
    platform::LayoutOf(ImageProfile).Align = platform::TAlign::alLeft;
    ImageZernike = MakePicture(pnResTop, "ImageZernike");
    platform::LayoutOf(ImageZernike).Align = platform::TAlign::alClient;
    ImagePSF = MakePicture(pnResBottom, "ImagePSF");
    platform::LayoutOf(ImagePSF).Align = platform::TAlign::alLeft;
    ImageMTF = MakePicture(pnResBottom, "ImageMTF");
    platform::LayoutOf(ImageMTF).Align = platform::TAlign::alLeft;
    gridResult = MakeGrid(pnResBottom, "gridResult", 8);
    // MakeGrid gives two rows; this grid starts with one.
    gridResult->setRowCount(1);
    platform::LayoutOf(gridResult).Align = platform::TAlign::alClient;
    for (TImage* image : {ImageMap, ImageProfile, ImageZernike, ImagePSF, ImageMTF})
        platform::LayoutOf(image).BorderSpacing.Around = 2;
    // Installed at the end of the last page because the list names panels of all three pages,
    // which have to exist by now. tsSetup and tsResult have no branch of their own in
    // LayoutResize; for them a resize means arranging the children, refreshing cut placeholders
    // and restarting the redraw timer.
    for (QWidget* sender : std::initializer_list<QWidget*>{tsImages, pnImagesRight, pnImagesMid, pnResultBody, pnResTop,
                                                           pnResBottom, tsSetup, tsResult})
        sender->installEventFilter(this);
    gridImages->installEventFilter(this);
    gridResult->installEventFilter(this);
}

void TSHMainForm::CreateMenus()
{
    // The handler parameter is generic because each inline lambda has a type of its own. Passing
    // `this` as the context ends the connection with the form. The checked flag that triggered()
    // carries is dropped, as the handlers take no argument.
    auto add = [this](QMenu* menu, const char* name, const char* caption, auto handler)
    {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("mnFile");
    mnNew = add(file, "mnNew", "&New", [this] { btNewClick(); });
    mnOpenSet = add(file, "mnOpenSet", "&Open set...", [this] { btOpenSetClick(); });
    mnOpenSet->setShortcut(QKeySequence("Ctrl+O"));
    mnSaveSet = add(file, "mnSaveSet", "&Save set...", [this] { btSaveSetClick(); });
    mnSaveSet->setShortcut(QKeySequence("Ctrl+S"));
    file->addSeparator();
    mnRefImage = add(file, "mnRefImage", "&Reference image...", [this] { btLoadRefImageClick(); });
    mnCalFile = add(file, "mnCalFile", "&Calibration file...", [this] { btLoadCalFileClick(); });
    mnSaveCal = add(file, "mnSaveCal", "Save ca&libration...", [this] { btSaveCalFileClick(); });
    mnAddImages = add(file, "mnAddImages", "&Add images...", [this] { btAddImagesClick(); });
    mnCalFrames = add(file, "mnCalFrames", "&Calibration frames...", [this] { btDarkFileClick(); });
    file->addSeparator();
    mnShowProtocol = add(file, "mnShowProtocol", "&Protocol...", [this] { btShowProtocolClick(); });
    mnSaveProtocol = add(file, "mnSaveProtocol", "Save pro&tocol...", [this] { btSaveProtocolClick(); });
    mnExportWft = add(file, "mnExportWft", "&Export DFTFringe...", [this] { btExportWftClick(); });
    file->addSeparator();
    mnExit = add(file, "mnExit", "E&xit", [this] { btCloseClick(); });
    QMenu* processing = menuBar()->addMenu("&Processing");
    processing->setObjectName("mnProcessing");
    mnAnalyze = add(processing, "mnAnalyze", "&Analyze", [this] { btAnalyzeClick(); });
    mnEvaluate = add(processing, "mnEvaluate", "&Evaluate the spots", [this] { btEvaluateClick(); });
    mnAutoPupil = add(processing, "mnAutoPupil", "Auto &pupil", [this] { btAutoPupilClick(); });
    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("mnHelp");
    mnUserGuide = add(help, "mnUserGuide", "&User guide", [this] { mnHelpClick(); });
    help->addSeparator();
    mnAbout = add(help, "mnAbout", "&About", [this] { btAboutClick(); });
}

void TSHMainForm::CreateDialogs()
{
    auto open = [](TSHOpenDialog& d, const char* title, const std::string& filter, bool multi)
    {
        d.Title = title;
        d.Filter = filter;
        d.AllowMultiSelect = multi;
    };
    // The one dialog that accepts several files. Its filter and that of the reference dialog stay
    // empty here; FormCreate sets both from ImageFilter.
    open(OpenDialog, "Add measurement images", "", true);
    open(OpenRefDialog, "Reference (calibration) image", "", false);
    open(OpenCalDialog, "Open a calibration file",
         SHDialogFilter("Calibration (*.json;*.txt;*.cal)|*.json;*.txt;*.cal|All files|*.*"), false);
    open(OpenSetDialog, "Open a Shack-Hartmann set",
         SHDialogFilter("Shack-Hartmann set (*.shset)|*.shset|All files|*.*"), false);
    auto save = [](TSHSaveDialog& d, const char* title, const std::string& filter)
    {
        d.Title = title;
        d.Filter = filter;
    };
    save(SaveCalDialog, "Save the calibration",
         SHDialogFilter("Calibration JSON (*.json)|*.json|Calibration text (*.txt)|*.txt"));
    save(SaveSetDialog, "Save the Shack-Hartmann set", SHDialogFilter("Shack-Hartmann set (*.shset)|*.shset"));
    save(SaveDialog, "Save the protocol", SHDialogFilter("Text protocol (*.txt)|*.txt"));
    save(SaveWftDialog, "Export for DFTFringe", SHDialogFilter("DFTFringe wavefront (*.wft)|*.wft"));
    save(SaveImageDialog, "Save picture", SHDialogFilter(framework::TViewGallery::PictureFilter));
}

void TSHMainForm::ConnectHandlers()
{
    ImageLogo->OnClick = [this](TImage*) { btAboutClick(); };
    // Toolbar buttons, page buttons and menu items end in the same handler methods, so a command
    // behaves alike wherever it is started. A change to a command belongs in its method and not in
    // one of these lambdas.
    auto click = [this](QPushButton* b, auto handler) { connect(b, &QPushButton::clicked, this, handler); };
    click(btNew, [this] { btNewClick(); });
    click(btOpenSet, [this] { btOpenSetClick(); });
    click(btSaveSet, [this] { btSaveSetClick(); });
    click(btReference, [this] { btLoadRefImageClick(); });
    click(btLoadRefImage, [this] { btLoadRefImageClick(); });
    click(btLoadCalFile, [this] { btLoadCalFileClick(); });
    click(btSaveCalFile, [this] { btSaveCalFileClick(); });
    click(btAddImages, [this] { btAddImagesClick(); });
    click(btAddImages2, [this] { btAddImagesClick(); });
    click(btAnalyze, [this] { btAnalyzeClick(); });
    click(btEvaluate, [this] { btEvaluateClick(); });
    click(btAutoPupil, [this] { btAutoPupilClick(); });
    click(btShowProtocol, [this] { btShowProtocolClick(); });
    click(btSaveProtocol, [this] { btSaveProtocolClick(); });
    click(btExportWft, [this] { btExportWftClick(); });
    click(btRemoveImage, [this] { btRemoveImageClick(); });
    click(btClearImages, [this] { btClearImagesClick(); });
    click(btDarkFile, [this] { btDarkFileClick(); });

    connect(edTitle, &QLineEdit::editingFinished, this, [this] { TitleEditChange(); });
    // Text fields report on editingFinished, that is on Enter or on leaving the field, so a half
    // typed number such as "0." is not taken over. Combo boxes, check boxes and spin boxes report
    // each change at once.
    for (QLineEdit* e : {edPitch, edLensF, edPixel, edLambda})
        connect(e, &QLineEdit::editingFinished, this, [this] { SensorEditChange(); });
    for (QCheckBox* c : {cbFlipX, cbFlipY, cbInvertSign})
        connect(c, &QCheckBox::toggled, this, [this] { SensorEditChange(); });
    connect(cbTestMode, &QComboBox::currentIndexChanged, this, [this] { MirrorEditChange(); });
    for (QLineEdit* e : {edDiameter, edFocal, edObstruction, edConic})
        connect(e, &QLineEdit::editingFinished, this, [this] { MirrorEditChange(); });
    for (QComboBox* c : {cbChannel, cbRecon})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { OptionsChange(); });
    connect(seOrder, &QSpinBox::valueChanged, this, [this] { OptionsChange(); });
    connect(cbRemoveDefocus, &QCheckBox::toggled, this, [this] { OptionsChange(); });
    for (QLineEdit* e : {edThreshold, edMinFlux})
        connect(e, &QLineEdit::editingFinished, this, [this] { SpotOptionsChange(); });
    // toggled and valueChanged also fire when code sets a control to a different value, for
    // instance while a pupil is being shown in the fields. The handlers have to expect such calls;
    // MarkModified uses the Updating flag to leave them out.
    connect(cbPupilManual, &QCheckBox::toggled, this, [this] { PupilEditChange(); });
    for (QDoubleSpinBox* s : {seCx, seCy, seR})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { PupilEditChange(); });
    connect(cbCalSource, &QComboBox::currentIndexChanged, this, [this] { CalSourceChange(); });
    connect(cbImageEnabled, &QCheckBox::toggled, this, [this] { cbImageEnabledChange(); });
    // Qt reports row then column, while gridImagesSelection takes column then row: the swap is
    // intended.
    connect(gridImages, &QTableWidget::cellClicked, this,
            [this](int row, int column) { gridImagesSelection(column, row); });
    for (QCheckBox* c : {cbDarkSubtract, cbDarkRef})
        connect(c, &QCheckBox::toggled, this, [this] { DarkOptionsChange(); });
    // A page gets its real size when it is shown, so its pictures may have been drawn for another
    // one. The timer lets the size settle, then tmRedrawTimer redraws those that don't fit.
    connect(PageMain, &QTabWidget::currentChanged, this, [this] { RestartRedrawTimer(); });
}

void TSHMainForm::CreateZoomers()
{
    // ImageReference and ImageSpots have a redraw function that draws the visible section anew for
    // the zoom and centre, and may go up to 40 times. The other seven pass an empty redraw and
    // stop at 8 times. Pictures() must list the same nine, as the delayed redraw and the mouse
    // wheel search go by it.
    struct TPictureZoom
    {
        TImage* Picture;
        double MaxZoom;
    };
    const TPictureZoom pictures[] = {{ImageReference, 40}, {ImageSpots, 40}, {ImageStability, 8},
                                     {ImageTilt, 8},       {ImageMap, 8},    {ImageProfile, 8},
                                     {ImageZernike, 8},    {ImagePSF, 8},    {ImageMTF, 8}};
    for (const TPictureZoom& p : pictures)
    {
        framework::TZoomRedrawEvent redraw;
        if (p.Picture == ImageReference)
            redraw = [this](framework::TImageZoomer* z) { DrawReference(z->Zoom, z->CenterX, z->CenterY); };
        else if (p.Picture == ImageSpots)
            redraw = [this](framework::TImageZoomer* z) { DrawSpots(z->Zoom, z->CenterX, z->CenterY); };
        Zoomers.Add(p.Picture, redraw, p.MaxZoom);
        p.Picture->PopupMenu = pmImage;
        // The handlers capture only the form and get the picture as an argument, so they do not
        // depend on the loop variable or the local table, both gone when the mouse is used.
        p.Picture->OnMouseDown = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseDown(s, b, sh, x, y); };
        p.Picture->OnMouseMove = [this](TImage* s, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseMove(s, sh, x, y); };
        p.Picture->OnMouseUp = [this](TImage* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y)
        { ZoomImageMouseUp(s, b, sh, x, y); };
        p.Picture->OnMouseWheel = [this](QWidget* s, TShiftState sh, int32_t d, QPoint pos, bool& h)
        { ZoomImageMouseWheel(s, sh, d, pos, h); };
        p.Picture->OnDblClick = [this](TImage* s) { ZoomImageDblClick(s); };
    }
    // The hook belongs to the framework and not to the form, and it captures `this`. FormDestroy
    // therefore empties it before the zoomers go. As there is a single hook, the window created
    // last receives the published pictures.
    framework::PublishHook = [this](TImage* target, const QImage& picture, bool view)
    { Zoomers.Publish(target, picture, view); };
    // Needs the zoomer of ImageSpots, so it can be made only after the loop has added it.
    // FormDestroy takes them down in the reverse order.
    PupilEditor = std::make_unique<foucault::TPupilEditor>(FindZoomer(ImageSpots));
    PupilEditor->GrabTolerance = 10;
    PupilEditor->CanEdit = [this] { return PupilCanEdit(); };
    PupilEditor->GetPupil = [this](foucault::TPupilCircle& c) { return PupilGetCircle(c); };
    PupilEditor->MapScreenToImage = [this](double ax, double ay, double& bx, double& by)
    { PictureToImage(ax, ay, bx, by); };
    PupilEditor->MapImageToScreen = [this](double ax, double ay, double& bx, double& by)
    { ImageToPicture(ax, ay, bx, by); };
    // OnChange passes on which kind of drag altered the circle, while OnPreview drops it: the
    // preview gets just the circle to draw.
    PupilEditor->OnChange = [this](const foucault::TPupilCircle& c, foucault::TPupilDrag kind)
    { PupilChanged(c, kind); };
    PupilEditor->OnPreview = [this](const foucault::TPupilCircle& c, foucault::TPupilDrag) { PupilPreview(c); };
}

void TSHMainForm::FormCreate()
{
    CreateZoomers();
    ProgramVersionText = interferogram::IFProgramVersion();
    if (!ProgramVersionText.empty())
        setWindowTitle(windowTitle() + Q("  [" + ProgramVersionText + "]"));
    OpenDialog.Filter = SHDialogFilter(ImageFilter);
    OpenRefDialog.Filter = SHDialogFilter(ImageFilter);
    // The defaults come first and LoadSettings lays the stored sensor values over them. The other
    // way round the defaults would win, and a key missing from the file would have no value to
    // fall back on.
    InitMeasurement(Measurement);
    CurrentImage = -1;
    // Both flags start as true, so nothing counts as computed before the first measurement.
    ReferenceStale = true;
    EvaluationsStale = true;
    LoadSettings();
    ShowSetup();
    RefreshAll();
    // Cleared after ShowSetup and RefreshAll, because filling the controls can run change
    // handlers. A freshly opened window must not ask to save anything when it is closed.
    Modified = false;
    PageMain->setCurrentWidget(tsSetup);
    framework::StartGuiTour(this, nullptr);
}

// Takes the form down in an order that leaves no callback pointing at something gone: first the
// timers, then the settings, the publish hook, the pupil editor and at last the zoomers that the
// hook and the editor work with. A second call returns at once.
void TSHMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    // Set before anything is released. eventFilter tests it too, so a resize event that arrives
    // while the window is being dismantled no longer starts a layout.
    destroyed_ = true;
    tmRedraw->stop();
    tmTest->stop();
    // An automated run leaves the user's last folder and sensor values in the settings file as
    // they were.
    if (!Automated())
        SaveSettings();
    framework::PublishHook = nullptr;
    PupilEditor.reset();
    Zoomers.Clear();
}

// ---- status, modified flag, zoomers ----------------------------------------------------------

void TSHMainForm::SetStatus(const std::string& text)
{
    lbStatus->setText(Q(text));
    // Paints the label immediately instead of waiting for the event loop, so that a message set
    // just before a long calculation on this thread is seen while it runs.
    lbStatus->repaint();
}

std::string TSHMainForm::StatusText() const
{
    return S8(lbStatus->text());
}

void TSHMainForm::MarkModified()
{
    // Controls that are being filled by code, with Updating set, do not count as a change by the
    // user. This method never clears Modified.
    if (!Updating)
        Modified = true;
}

// A widget that is not a TImage turns into a null pointer in the cast. The mouse and menu handlers
// test the result before using it.
framework::TImageZoomer* TSHMainForm::FindZoomer(const QWidget* control) const
{
    return Zoomers.ZoomerOf(dynamic_cast<const TImage*>(control));
}

std::vector<TImage*> TSHMainForm::Pictures() const
{
    return {ImageReference, ImageSpots,   ImageStability, ImageTilt, ImageMap,
            ImageProfile,   ImageZernike, ImagePSF,       ImageMTF};
}

framework::TImageZoomer* TSHMainForm::ZoomerUnderMouse() const
{
    const QPoint global = QCursor::pos();
    for (TImage* picture : Pictures())
    {
        // Pictures on the tabs not shown keep their geometry and would match the same place on the
        // screen; without this test the wheel could zoom one that nobody sees.
        if (!picture->isVisible())
            continue;
        const QPoint p = picture->mapFromGlobal(global);
        if (p.x() >= 0 && p.y() >= 0 && p.x() < picture->width() && p.y() < picture->height())
            return FindZoomer(picture);
    }
    return nullptr;
}

// ---- layout ------------------------------------------------------------------------------

bool TSHMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes: the event goes on to the base class in each case. The two grids need their
    // columns fitted, while the other watched widgets are containers whose children have to be
    // placed again.
    if (event->type() == QEvent::Resize && !destroyed_)
    {
        if (watched == gridImages || watched == gridResult)
            GridResize(static_cast<QTableWidget*>(watched));
        else if (auto* w = qobject_cast<QWidget*>(watched))
            LayoutResize(w);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TSHMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    RestartRedrawTimer();
}

// Sets the sizes that alignment alone can't give, then lets ArrangeChildren place everything. With
// a scale of 1, a stability picture in a 620 px panel gets (620 - 18) / 2 = 301 px. The spot
// picture in a 344 x 620 panel gets min(336, 502) = 336, equal to its width inside the 4 px
// margins. The upper result row in a 580 px body keeps 130 for the summary and takes 240 of 440
// parts of the rest: 245. The lower bounds keep sizes positive in a tiny window.
void TSHMainForm::LayoutResize(QWidget* sender)
{
    const int32_t W = sender->width(), H = sender->height();
    auto width = [](QWidget* c, int32_t w) { platform::SetBounds(c, c->x(), c->y(), w, c->height()); };
    auto height = [](QWidget* c, int32_t h) { platform::SetBounds(c, c->x(), c->y(), c->width(), h); };
    if (sender == tsImages)
    {
        // Width beyond the design is shared 25 : 35 : 40 between left, right and middle. A page of
        // 1592 px at scale 1 has 400 extra: left 538 + 100 = 638, right 310 + 140 = 450, and the
        // middle is left with 504. A narrower page gives no negative extra, so the side panels
        // keep their design widths and the middle one shrinks.
        const int32_t extra = std::max(0, W - S(1192));
        width(pnImagesLeft, S(538) + extra * 25 / 100);
        width(pnImagesRight, S(310) + extra * 35 / 100);
    }
    else if (sender == pnImagesRight)
        height(ImageStability, std::max(S(60), (H - S(18)) / 2));
    else if (sender == pnImagesMid)
        height(ImageSpots, std::max(S(60), std::min(W - S(8), H - S(118))));
    else if (sender == pnResultBody)
        height(pnResTop, std::max(S(80), (H * 240 - S(130) * 240) / 440));
    else if (sender == pnResTop)
    {
        // The 12 px are the margins of three pictures, 2 px on each side. Of W = 1192 there remain
        // 1180: the map gets 1180 * 370 / 1164 = 375, the profile 405, and the Zernike chart as
        // client the rest. Multiplying before dividing keeps the integer division from losing the
        // ratio.
        const int32_t d = W - S(12);
        width(ImageMap, std::max(S(40), d * 370 / 1164));
        width(ImageProfile, std::max(S(40), d * 400 / 1164));
    }
    else if (sender == pnResBottom)
    {
        // The width follows the height of the row, which keeps the PSF picture close to square
        // however wide the window is. The MTF takes its share of the width, 320 px at 1192, and
        // the grid what is left over.
        width(ImagePSF, std::max(S(40), H));
        width(ImageMTF, std::max(S(40), (W - S(12)) * 316 / 1164));
    }
    // Must follow the size changes above, since the aligned children are placed by them. Visible
    // child panels that change size get a resize event of their own and come back here through
    // eventFilter, so the layout works its way inwards.
    platform::ArrangeChildren(sender);
    // A placeholder drawn before its view had this size shows its whole text at once; the
    // pictures wait until the resizing settles.
    Zoomers.RedrawCutPlaceholders();
    RestartRedrawTimer();
}

void TSHMainForm::LayoutUnshownPages()
{
    // The tabs give their size only to the page they show, and a hidden page gets its resize
    // events only once shown: the pages are sized here and arranged from the outside in. In a
    // window never shown no page has its size yet; its pictures stay as they are.
    QWidget* shown = PageMain->currentWidget();
    if (!shown || !shown->isVisible())
        return;
    // tsSetup is left out because LayoutResize has no proportions to set on it. The size test
    // avoids a needless resize of a page that already fits.
    for (QWidget* page : std::initializer_list<QWidget*>{tsImages, tsResult})
        if (page != shown && page->size() != shown->size())
            page->resize(shown->size());
    // The panels are named one by one, each after its parent, because a hidden panel would not
    // report the size its parent has just given it. Another nested panel with a branch in
    // LayoutResize has to be added here and to the event filter list.
    for (QWidget* w : std::initializer_list<QWidget*>{tsImages, pnImagesRight, pnImagesMid, tsResult, pnResultBody,
                                                     pnResTop, pnResBottom})
        LayoutResize(w);
}

// Starts the waiting time afresh. While the window edge is being dragged each resize pushes the
// redraw back, so the costly pictures are drawn once, 150 ms after the last one.
void TSHMainForm::RestartRedrawTimer()
{
    tmRedraw->stop();
    tmRedraw->start();
}

void TSHMainForm::tmRedrawTimer()
{
    // Makes the repeating timer fire once for each restart.
    tmRedraw->stop();
    for (TImage* picture : Pictures())
    {
        framework::TImageZoomer* z = FindZoomer(picture);
        // With a zoomer its own bitmap is compared, not what the control shows, which may be an
        // enlarged section.
        const QImage& bitmap = z ? z->Bitmap().Graphic() : picture->Picture().Graphic();
        // Skips pictures whose bitmap already has the right size. The bound of 40 belongs to the
        // comparison: a view of 300 x 25 is in order with a bitmap of 300 x 40. The test is made
        // anew for each picture, so when one drawing call has also brought later pictures to size,
        // they are not drawn again.
        if (bitmap.width() == std::max(40, picture->width()) && bitmap.height() == std::max(40, picture->height()))
            continue;
        // Optional; called just before the drawing, and only for pictures that failed the size
        // test.
        if (OnPictureRedraw)
            OnPictureRedraw(picture);
        if (picture == ImageReference)
            DrawReference();
        else if (picture == ImageSpots)
            DrawSpots();
        else if (picture == ImageStability || picture == ImageTilt)
            DrawImageCharts();
        else
            DrawResultPictures();
    }
}

namespace
{

// A cell's text laid out as the grid draws it wrapped in `room` pixels (at word breaks): its
// height, and the width of its widest word, which no wrapping makes narrower.
struct TWrappedCell
{
    // Both stay 0 for a missing or empty cell, so the caller's std::max falls back to one line and
    // to the least column width.
    int32_t Height = 0;
    int32_t WidestWord = 0;
};

// The gap Qt's item views leave between a cell's edge and its text, on one side. Callers count it
// twice: with a style margin of 2 the result is 3, and 6 px of the column are lost to text.
int32_t CellTextMargin(const QTableWidget* grid)
{
    return grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
}

// Lays the text out off screen with Qt's own line breaking, which is why its line count can be
// relied on for the grid. GridResize uses it in two ways: with a room of 1 px to learn the widest
// word, since then each possible break is taken, and with the real room to learn the height.
TWrappedCell WrappedCell(const QTableWidget* grid, int32_t row, int32_t column, int32_t room)
{
    TWrappedCell cell;
    const QTableWidgetItem* item = grid->item(row, column);
    if (!item || item->text().isEmpty())
        return cell;
    QTextLayout layout(item->text(), grid->font());
    QTextOption option;
    // This mode breaks between words and never inside one; a word wider than the line sticks out,
    // and naturalTextWidth reports its full width. A mode that breaks anywhere would make
    // WidestWord useless.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal height = 0, widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    {
        // A very narrow column can leave a room of zero or less after the margins are taken off.
        line.setLineWidth(std::max(1, room));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // With the grid line and a pixel of room above and below.
    cell.Height = int32_t(std::ceil(height)) + 4;
    // Converts a text width into a column width: one pixel for the grid line plus both margins. A
    // word of 80.3 px with a margin of 3 needs 81 + 1 + 6 = 88. GridResize takes off the same 7 px
    // to get back to 81, so the two formulas have to be changed together.
    cell.WidestWord = int32_t(std::ceil(widest)) + 1 + 2 * CellTextMargin(grid);
    return cell;
}

} // namespace

// Gives the last column the width the others leave over, with a lower bound. The result grid is
// finished with that; the image grid also gets its row heights from the wrapped notes.
void TSHMainForm::GridResize(QTableWidget* grid)
{
    const int32_t columns = grid->columnCount();
    // With a single column there are no others to measure against, and with none there is no last
    // column to set.
    if (columns < 2)
        return;
    int32_t others = 0;
    for (int32_t c = 0; c < columns - 1; ++c)
        others += grid->columnWidth(c);
    const int32_t m = framework::FitScale96(this, grid == gridResult ? 144 : 44);
    if (grid != gridImages)
    {
        // The viewport is already without borders and scroll bar. One pixel less than the free
        // width keeps the columns from filling it completely.
        grid->setColumnWidth(columns - 1, std::max(m, grid->viewport()->width() - others - 1));
        return;
    }
    // An image's note longer than its column (a reason with a whole path) wraps onto more lines
    // of its row, so that it is read whole without the hint. Taller rows may bring the vertical
    // scroll bar, which narrows the column: its width and the rows are settled in two rounds.
    const int32_t oneLine = grid->verticalHeader()->defaultSectionSize();
    // Taken from the outer width and not from the viewport, which reflects the scroll bar as it is
    // now; the rounds below have to work out the width for both cases.
    const int32_t inner = grid->width() - 2 * grid->frameWidth();
    bool scrolls = grid->verticalScrollBar()->isVisible();
    const int32_t note = columns - 1;
    // No line of a note is wider than the column: a folder name longer than the room it leaves
    // widens the column, and the grid scrolls sideways.
    int32_t widestWord = m;
    // Starts at 1: the text in row 0 takes no part in the wrapping, so it neither widens the
    // column nor changes its own height.
    for (int32_t r = 1; r < grid->rowCount(); ++r)
        widestWord = std::max(widestWord, WrappedCell(grid, r, note, 1).WidestWord);
    // Two rounds are enough, because a narrower column never needs fewer lines. If the rows
    // overflow without a bar, they also do with one; if they fit beside a bar, they also fit
    // without. Example: inner 500, other columns 300, bar 17 px: the note gets 199 px, the rows
    // turn out too high, and the second round settles on 182.
    for (int32_t round = 0; round < 2; ++round)
    {
        const int32_t view = inner - (scrolls ? grid->verticalScrollBar()->sizeHint().width() : 0);
        grid->setColumnWidth(note, std::max(widestWord, view - others - 1));
        const int32_t room = grid->columnWidth(note) - 1 - 2 * CellTextMargin(grid);
        int32_t rows = grid->rowHeight(0);
        for (int32_t r = 1; r < grid->rowCount(); ++r)
        {
            // Sets the height in both directions, so a row that was tall for a narrow column
            // shrinks again when the window grows.
            grid->setRowHeight(r, std::max(oneLine, WrappedCell(grid, r, note, room).Height));
            rows += grid->rowHeight(r);
        }
        const bool needed = rows > grid->height() - 2 * grid->frameWidth();
        // The assumption this round started from has been confirmed, so widths and heights belong
        // together. Otherwise the next round takes the opposite case.
        if (needed == scrolls)
            break;
        scrolls = needed;
    }
}

// ---- mouse on the pictures ---------------------------------------------------------------------

void TSHMainForm::ZoomImageMouseWheel(QWidget* sender, TShiftState, int32_t wheelDelta, QPoint mousePos, bool& handled)
{
    framework::TImageZoomer* z = FindZoomer(sender);
    if (!z)
        return;
    // Qt counts 120 units for one notch of an ordinary wheel, so a notch gives a step of 1.0 and a
    // fine wheel that sends 60 gives 0.5. The position goes along so that the zoom is centred on
    // the pointer.
    z->ZoomAt(mousePos.x(), mousePos.y(), wheelDelta / 120.0);
    handled = true;
}

void TSHMainForm::FormMouseWheel(TShiftState shift, int32_t wheelDelta, QPoint, bool& handled)
{
    framework::TImageZoomer* z = ZoomerUnderMouse();
    if (!z || !z->Image)
        return;
    // The event's position is relative to the form, so it is not used; the pointer's place is
    // converted to the picture's own coordinates. `handled` stays false when no picture lies under
    // the pointer, and wheelEvent then leaves the event to the base class.
    ZoomImageMouseWheel(z->Image, shift, wheelDelta, z->Image->mapFromGlobal(QCursor::pos()), handled);
}

void TSHMainForm::wheelEvent(QWheelEvent* event)
{
    bool handled = false;
    FormMouseWheel(platform::ShiftStateOf(event->modifiers(), event->buttons()), event->angleDelta().y(),
                   event->position().toPoint(), handled);
    if (handled)
        event->accept();
    else
        QMainWindow::wheelEvent(event);
}

void TSHMainForm::ZoomImageMouseDown(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    framework::TImageZoomer* z = FindZoomer(sender);
    if (!z)
        return;
    // On the spot picture the pupil editor has the first say. When it takes the press, no panning
    // begins, and Dragging() stays false for the moves that follow.
    if (sender == ImageSpots && PupilEditor &&
        PupilEditor->MouseEvent(z, framework::TZoomMouseKind::zmDown, button, shift, x, y))
        return;
    z->BeginDrag(button, x, y);
}

void TSHMainForm::ZoomImageMouseMove(TImage* sender, TShiftState shift, int32_t x, int32_t y)
{
    framework::TImageZoomer* z = FindZoomer(sender);
    if (!z)
        return;
    // Once the zoomer is panning, the moves belong to it and the editor is passed over until the
    // release. A move carries no button of its own, so the left one is given to fill the
    // parameter.
    if (sender == ImageSpots && PupilEditor && !z->Dragging() &&
        PupilEditor->MouseEvent(z, framework::TZoomMouseKind::zmMove, TMouseButton::mbLeft, shift, x, y))
        return;
    z->DragTo(x, y);
}

void TSHMainForm::ZoomImageMouseUp(TImage* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
    framework::TImageZoomer* z = FindZoomer(sender);
    if (!z)
        return;
    // The release goes to whichever of the two took the press: to the zoomer if it is dragging,
    // else first to the editor. Without the Dragging() test the editor could swallow the end of a
    // pan, and the picture would stay stuck to the pointer.
    if (sender == ImageSpots && PupilEditor && !z->Dragging() &&
        PupilEditor->MouseEvent(z, framework::TZoomMouseKind::zmUp, button, shift, x, y))
        return;
    z->EndDrag();
}

void TSHMainForm::ZoomImageDblClick(TImage* sender)
{
    if (framework::TImageZoomer* z = FindZoomer(sender); z && z->IsZoomed())
        z->ZoomFit();
}

// ---- picture menu ------------------------------------------------------------------------------

void TSHMainForm::pmImagePopup(platform::TPopupMenu* sender)
{
    // Runs before the menu opens and passes on the picture it was called for together with the
    // three items. A PopupComponent that is no TImage arrives as null, which is why the click
    // handlers test PopupView().
    Zoomers.PreparePopup(dynamic_cast<TImage*>(sender->PopupComponent), miImageFit, miImageSave, miImageSaveFull);
}

void TSHMainForm::miImageFitClick()
{
    if (framework::TImageZoomer* z = FindZoomer(Zoomers.PopupView()))
        z->ZoomFit();
}

void TSHMainForm::miImageSaveClick()
{
    if (Zoomers.PopupView())
        SavePicture(Zoomers.PopupView(), false);
}

void TSHMainForm::miImageSaveFullClick()
{
    if (Zoomers.PopupView())
        SavePicture(Zoomers.PopupView(), true);
}

// Saves either the zoomer's whole bitmap or, with `full` false, the view as the control shows it.
// A picture without a zoomer has just the latter. An empty picture ends the call before any dialog
// opens.
void TSHMainForm::SavePicture(TImage* control, bool full)
{
    framework::TImageZoomer* z = FindZoomer(control);
    const platform::TPicture& picture = full && z ? z->Bitmap() : control->Picture();
    if (picture.Width() == 0 || picture.Height() == 0)
        return;
    SaveImageDialog.FileName = framework::TViewGallery::PictureName(control, SetFileName, Measurement.Title) + ".png";
    // Set back to the first filter each time, to go with the .png ending of the proposed name.
    // WithPictureExt later settles the ending by the filter the user has chosen.
    SaveImageDialog.FilterIndex = 1;
    if (!LastDir.empty())
        SaveImageDialog.InitialDir = LastDir;
    if (!SaveImageDialog.Execute(this))
        return;
    const std::string name =
        framework::TViewGallery::WithPictureExt(SaveImageDialog.FileName, SaveImageDialog.FilterIndex);
    // A failed write is always reported in the status line, but the message box is left out in an
    // automated run, where nobody could close it. The return keeps LastDir at the last folder that
    // worked.
    try
    {
        framework::SavePictureFile(picture, name);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Image not saved: ") + e.what());
        if (!Automated())
            platform::ShowError(this, "Save picture", e.what());
        return;
    }
    LastDir = platform::ExtractFilePath(name);
    SetStatus("Image saved: " + name);
}

// ---- settings ------------------------------------------------------------------------------

void TSHMainForm::LoadSettings()
{
    framework::TAppSettingsFile settings = SHSettings();
    settings.Load(
        [this](platform::TMemIniFile& ini)
        {
            LastDir = ini.ReadString("Paths", "LastDir", "");
            TSHSensor& s = Measurement.Sensor;
            // The present value serves as the default, so a missing key or a text that is no
            // number leaves it unchanged. This relies on InitMeasurement having filled the sensor
            // before.
            auto read = [&](const char* key, double& value)
            { value = framework::StrToFloatDotDef(ini.ReadString("Sensor", key, ""), value); };
            read("PitchUm", s.PitchUm);
            read("LensletFocalMm", s.LensletFocalMm);
            read("PixelUm", s.PixelUm);
            read("WavelengthNm", s.WavelengthNm);
        });
}

// Writes the same five keys that LoadSettings reads; a name changed in one of them has to be
// changed in the other, or the value is silently lost at the next start.
void TSHMainForm::SaveSettings()
{
    framework::TAppSettingsFile settings = SHSettings();
    settings.LastDir = LastDir;
    settings.Save(
        [this](platform::TMemIniFile& ini)
        {
            const TSHSensor& s = Measurement.Sensor;
            ini.WriteString("Paths", "LastDir", LastDir);
            ini.WriteString("Sensor", "PitchUm", interferogram::FloatToEditText(s.PitchUm));
            ini.WriteString("Sensor", "LensletFocalMm", interferogram::FloatToEditText(s.LensletFocalMm));
            ini.WriteString("Sensor", "PixelUm", interferogram::FloatToEditText(s.PixelUm));
            ini.WriteString("Sensor", "WavelengthNm", interferogram::FloatToEditText(s.WavelengthNm));
        });
}

// ---- closing, about, user guide ----------------------------------------------------------------

bool TSHMainForm::ConfirmDiscard()
{
    // True means that the caller may go on. Nothing is asked when there is nothing to lose or
    // nobody to answer: in an automated run or when the parent is gone.
    if (!Modified || Automated() || ParentGone)
        return true;
    return framework::AskSaveChanges(this, "OrvoSHartman", "The measurement was changed. Save it?",
                                     [this]
                                     {
                                         // Whether the save worked is read from the Modified flag:
                                         // a cancelled file dialog leaves it set, so false is
                                         // returned and the changes are not given up.
                                         btSaveSetClick();
                                         return !Modified;
                                     });
}

bool TSHMainForm::FormCloseQuery()
{
    // Asked first: as long as this returns true the window stays open, and neither the saving nor
    // the question below is reached.
    if (CloseStopsEvaluation())
        return false;
    // A window opened to set up a job writes its set to the job file without asking, and
    // CloseWithJobSet decides from the outcome. JobSetLoaded guards the file: if the job's set was
    // never loaded, saving would replace it with whatever the form holds, so the ordinary question
    // is asked instead.
    if (Contract.Setup && !Contract.JobFile.empty() && JobSetLoaded)
    {
        const bool saved = SaveSetTo(Contract.JobFile);
        return framework::CloseWithJobSet(this, saved, ParentGone || Automated());
    }
    return ConfirmDiscard();
}

void TSHMainForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TSHMainForm::btAboutClick()
{
    framework::ShowAboutBox(this, "OrvoSHartman",
                            "Optical systems measured with a Shack-Hartmann sensor: reference + spot images - "
                            "Zernike, wavefront, Strehl, PSF, MTF, conic.",
                            "Companion of OrvoRonchi, OrvoRoddier and OrvoFoucault", ProgramVersionText);
}

void TSHMainForm::btCloseClick()
{
    // Goes through closeEvent, so the menu's Exit meets the same checks as the close button of the
    // window.
    close();
}

void TSHMainForm::mnHelpClick()
{
    framework::OpenUserGuide(this, "OrvoSHartman");
}

// ---- dropped files ---------------------------------------------------------------------------

void TSHMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted on entering. Whether the URLs are local
    // files is not looked at until dropEvent.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TSHMainForm::dropEvent(QDropEvent* event)
{
    // Web addresses are passed over, so the list handed to FormDropFiles can be empty. The paths
    // are UTF-8, as toStdString produces it, and keep the order of the drop.
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    FormDropFiles(files);
}

} // namespace shartman
