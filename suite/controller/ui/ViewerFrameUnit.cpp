/*
 * Loads one camera image or wavefront map, shows it beside a text panel, and lets the display
 * options be changed and undone. A loaded image stays in image_; each option change rebuilds
 * prepared_ from it and draws again, so the file is read once. Drawing goes through the
 * framework's routines, whose global PublishHook leads back to Publish(), which hands the picture
 * to the zoomer of the view it belongs to. Init() installs that hook and must come before pictures
 * are expected; Done() stores the options and removes it. The loading_ flag keeps option changes
 * made by the code itself out of the undo list.
 */
#include "suite/controller/ui/ViewerFrameUnit.h"

#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <algorithm>

namespace suite
{

// Each group is a label and its pattern list, separated by '|'. The first group joins images and
// .wft maps, and btImgOpenClick() selects it with FilterIndex 1, so its place in the list matters.
const char* const kViewerOpenFilter =
    "Images and maps|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;*.nef;*.arw;*.dng;"
    "*.orf;*.rw2;*.raf;*.pef;*.srw;*.wft|Camera images (FITS, XISF, PNG, TIFF, JPEG, BMP, "
    "RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;*.nef;*.arw;*.dng;*.orf;*.rw2;"
    "*.raf;*.pef;*.srw|Wavefront maps (*.wft)|*.wft|All files|*";
const char* const kViewerNoDataText = "Open a camera image or a .wft map";

namespace
{

constexpr int32_t kInfoWidth = 310;
constexpr double kPreviewMaxZoom = 40;
constexpr double kMapMaxZoom = 8;
constexpr int32_t kUndoDepth = 50;

// Replaces the whole text in one call, so lines of the previous file never remain; an empty list
// clears the memo.
void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list.push_back(QString::fromStdString(line));
    memo->setPlainText(list.join('\n'));
}

} // namespace

// Builds the controls first and connects their signals last, so the initial values set here do not
// run ImgOptionChange(). The undo list exists before a handler can reach it. Nothing is drawn
// through the zoomers until Init() has installed the hook.
TViewerFrame::TViewerFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("ViewerFrame");
    pnImgTop = new QWidget(this);
    pnImgTop->setObjectName("pnImgTop");
    btImgOpen = new QPushButton("Open image...", pnImgTop);
    btImgOpen->setObjectName("btImgOpen");
    btImgOpen->setToolTip("Open a camera image (FITS, PNG, TIFF, JPEG, BMP) or a wavefront map (.wft)");
    lbImgChannel = new QLabel("Channel:", pnImgTop);
    lbImgChannel->setObjectName("lbImgChannel");
    cbImgChannel = new QComboBox(pnImgTop);
    cbImgChannel->setObjectName("cbImgChannel");
    cbImgChannel->addItems({"Automatic", "Luminance", "Red", "Green", "Blue", "RGB colour"});
    cbImgHotPixels = new QCheckBox("Remove hot pixels", pnImgTop);
    cbImgHotPixels->setObjectName("cbImgHotPixels");
    cbImgHotPixels->setToolTip("Replace isolated hot pixels of the camera by the median of their neighbours");
    cbImgStretch = new QComboBox(pnImgTop);
    cbImgStretch->setObjectName("cbImgStretch");
    cbImgStretch->addItems({"Linear 0.5-99.8 %", "Auto STF"});
    cbImgStretch->setToolTip("Display stretch: linear between the 0.5 and 99.8 % percentiles, or the automatic screen "
                             "transfer function (STF) as in OrvoCapture");
    cbImgLinked = new QCheckBox("Linked", pnImgTop);
    cbImgLinked->setObjectName("cbImgLinked");
    cbImgLinked->setChecked(true);
    cbImgLinked->setToolTip("Colour image: one stretch (STF) for all channels - colours as recorded; off = each "
                            "channel stretched by itself (neutral background)");
    btImgUndo = new QPushButton("Undo", pnImgTop);
    btImgUndo->setObjectName("btImgUndo");
    btImgUndo->setToolTip("Undo the last change of the display (channel, hot pixels, stretch, linked)");
    btImgUndo->setEnabled(false);
    lbImgFile = new QLabel(pnImgTop);
    lbImgFile->setObjectName("lbImgFile");
    lbImgFile->setStyleSheet("color: grey");
    // The controls are placed by hand and not by a Qt layout, so each must be given its natural
    // size before LayoutFrame() arranges them in rows.
    for (QWidget* w : std::initializer_list<QWidget*>{btImgOpen, lbImgChannel, cbImgChannel, cbImgHotPixels,
                                                      cbImgStretch, cbImgLinked, btImgUndo, lbImgFile})
        w->resize(w->sizeHint());

    mmImgInfo = new QPlainTextEdit(this);
    mmImgInfo->setObjectName("mmImgInfo");
    mmImgInfo->setReadOnly(true);
    mmImgInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    mmImgInfo->setFont(mono);

    pnImgView = new QWidget(this);
    pnImgView->setObjectName("pnImgView");
    ImagePreview = new platform::TImage(pnImgView, "ImagePreview");
    ImageMap = new platform::TImage(pnImgView, "ImageMap");
    ImageMap->hide();

    // The image view gets a callback that renders again from the image's pixels for the wanted
    // zoom and centre. The map view gets none.
    previewZoomer_ = zoomSet_.Add(
        ImagePreview, [this](framework::TImageZoomer* z) { RenderImage(z->Zoom, z->CenterX, z->CenterY); },
        kPreviewMaxZoom);
    mapZoomer_ = zoomSet_.Add(ImageMap, nullptr, kMapMaxZoom);
    // Both views feed the same zoom set, which receives the sending image with each event to tell
    // them apart.
    for (platform::TImage* image : {ImagePreview, ImageMap})
    {
        image->OnMouseDown = [this](platform::TImage* s, platform::TMouseButton b, platform::TShiftState sh, int32_t x,
                                    int32_t y) { zoomSet_.ImageMouseDown(s, b, sh, x, y); };
        image->OnMouseMove = [this](platform::TImage* s, platform::TShiftState sh, int32_t x, int32_t y)
        { zoomSet_.ImageMouseMove(s, sh, x, y); };
        image->OnMouseUp = [this](platform::TImage* s, platform::TMouseButton b, platform::TShiftState sh, int32_t x,
                                  int32_t y) { zoomSet_.ImageMouseUp(s, b, sh, x, y); };
        image->OnMouseWheel = [this](QWidget* s, platform::TShiftState sh, int32_t d, QPoint p, bool& handled)
        { zoomSet_.ImageMouseWheel(s, sh, d, p, handled); };
        image->OnDblClick = [this](platform::TImage* s) { zoomSet_.ImageDblClick(s); };
    }

    undo_ = std::make_unique<TOrvoUndo>(kUndoDepth);
    connect(btImgOpen, &QPushButton::clicked, this, [this] { btImgOpenClick(); });
    connect(btImgUndo, &QPushButton::clicked, this, [this] { btImgUndoClick(); });
    connect(cbImgChannel, &QComboBox::currentIndexChanged, this, [this] { ImgOptionChange(); });
    connect(cbImgStretch, &QComboBox::currentIndexChanged, this, [this] { ImgOptionChange(); });
    connect(cbImgHotPixels, &QCheckBox::toggled, this, [this] { ImgOptionChange(); });
    connect(cbImgLinked, &QCheckBox::toggled, this, [this] { ImgOptionChange(); });
    pnImgView->installEventFilter(this);
    pnImgTop->installEventFilter(this);
    if (parent)
    {
        // The frame fills its parent: it takes the parent's size now and follows later changes
        // through the event filter.
        parent->installEventFilter(this);
        resize(parent->size());
    }
    LayoutFrame();
}

// The hook captures this object, so leaving it installed would let a later drawing call reach a
// destroyed frame. After Done() hooked_ is false and the hook is left alone, whoever has set it
// since.
TViewerFrame::~TViewerFrame()
{
    if (hooked_)
        framework::PublishHook = nullptr;
}

// Keeps the settings pointer without owning it, so the settings must outlive the use of this
// frame. With null settings the default TViewerOptions are shown and nothing is stored later.
void TViewerFrame::Init(TOrvoSettings* settings, TOrvoLogEvent log)
{
    settings_ = settings;
    log_ = std::move(log);
    framework::PublishHook = [this](platform::TImage* target, const QImage& picture, bool view)
    { Publish(target, picture, view); };
    hooked_ = true;
    // Comes after the hook is installed, because the drawn text reaches the view through it.
    framework::DrawNoData(ImagePreview, kViewerNoDataText);
    TViewerOptions o;
    if (settings_)
    {
        o.Channel = settings_->Channel;
        o.HotPixels = settings_->HotPixels;
        o.Stretch = settings_->Stretch;
        o.Linked = settings_->Linked;
    }
    SetOptions(o);
    // Records the starting options, so that the first change by the user has a state to go back
    // to.
    currentState_ = ImgViewState();
}

void TViewerFrame::Done()
{
    if (settings_)
    {
        const TViewerOptions o = Options();
        settings_->Channel = o.Channel;
        settings_->HotPixels = o.HotPixels;
        settings_->Stretch = o.Stretch;
        settings_->Linked = o.Linked;
    }
    if (hooked_)
        framework::PublishHook = nullptr;
    hooked_ = false;
}

// The hidden channel and hot-pixel controls keep their values, and Options() still reads them. The
// layout is redone because hidden controls do not count towards the top panel's height.
void TViewerFrame::SetAdvanced(bool advanced)
{
    lbImgChannel->setVisible(advanced);
    cbImgChannel->setVisible(advanced);
    cbImgHotPixels->setVisible(advanced);
    LayoutFrame();
}

TViewerOptions TViewerFrame::Options() const
{
    TViewerOptions o;
    // A combo box without a selection returns -1, which becomes 0, the first entry.
    o.Channel = std::max(0, cbImgChannel->currentIndex());
    o.HotPixels = cbImgHotPixels->isChecked();
    o.Stretch = std::max(0, cbImgStretch->currentIndex());
    o.Linked = cbImgLinked->isChecked();
    return o;
}

std::string TViewerFrame::ImgViewState() const
{
    return ViewStateText(Options());
}

// Sets the controls without running the option handling: their signals still fire, but
// ImgOptionChange() returns while loading_ is true. The former flag value is restored, so a call
// from within another guarded section does not end that guard early. Callers must update
// currentState_ and redraw themselves.
void TViewerFrame::SetOptions(const TViewerOptions& o)
{
    const bool wasLoading = loading_;
    loading_ = true;
    cbImgChannel->setCurrentIndex(std::clamp(o.Channel, 0, kViewerColourChannel));
    cbImgHotPixels->setChecked(o.HotPixels);
    // Stored values may be out of range: a stretch of 5 becomes 1 and -2 becomes 0, so a valid
    // entry is selected.
    cbImgStretch->setCurrentIndex(std::clamp(o.Stretch, 0, 1));
    cbImgLinked->setChecked(o.Linked);
    loading_ = wasLoading;
}

// ---- files -----------------------------------------------------------------------------------

void TViewerFrame::btImgOpenClick()
{
    platform::TOpenDialog dialog;
    dialog.Title = "Open image";
    dialog.Filter = kViewerOpenFilter;
    dialog.FilterIndex = 1;
    if (settings_ && !settings_->LastImageDir.empty() && platform::DirectoryExists(settings_->LastImageDir))
        dialog.InitialDir = settings_->LastImageDir;
    if (!platform::AskOpenFiles(this, dialog) || dialog.FileName.empty())
        return;
    // The folder is remembered before loading, so it is kept even when the chosen file cannot be
    // read.
    if (settings_)
        settings_->LastImageDir = platform::ExtractFilePath(dialog.FileName);
    LoadPreviewFile(dialog.FileName);
}

void TViewerFrame::LoadPreviewFile(const std::string& fileName)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set before the data is prepared, since the info lines and picture titles take the name from
    // here. The old image, map and prepared planes are dropped first, so that only one kind of
    // data is held afterwards.
    previewFile_ = fileName;
    prepared_ = TViewerPrepared();
    image_ = framework::TOrvoRawImage();
    map_ = framework::TOrvoWftData();
    std::string error;
    if (IsWftFileName(fileName))
    {
        error = framework::LoadWft(fileName, 0, kViewerMapZernikeOrder, map_);
        if (error.empty())
        {
            kind_ = TPreviewKind::pkMap;
            SetLines(mmImgInfo, MapInfoLines(fileName, map_));
        }
    }
    else
    {
        if (settings_)
            settings_->ApplyImageOptions();
        if (framework::LoadImageFile(fileName, image_, error))
        {
            // A text left by a successful load must not lead into the failure branch below. The
            // reverse case, a failure without a text, gets a general message so that the branch is
            // entered.
            error.clear();
            kind_ = TPreviewKind::pkImage;
            PrepareImage();
        }
        else if (error.empty())
            error = "the file cannot be read";
    }
    if (!error.empty())
    {
        // Drops whatever was partly read and falls back to the no-data view; the reason goes to
        // the info panel and, when a log was given, to the log.
        kind_ = TPreviewKind::pkNone;
        prepared_ = TViewerPrepared();
        image_ = framework::TOrvoRawImage();
        map_ = framework::TOrvoWftData();
        SetLines(mmImgInfo, ErrorInfoLines(fileName, error));
        if (log_)
            log_("preview: " + fileName + ": " + error);
    }
    lbImgFile->setText(QString::fromStdString(fileName));
    // The file label's width depends on the new name, so the top row may wrap differently and move
    // the views below it.
    LayoutFrame();
    ShowPreview();
    zoomSet_.FitAll();
    // Qt keeps override cursors on a stack, so this call must match the one at the start; an early
    // return in between would leave the wait cursor on.
    QApplication::restoreOverrideCursor();
}

// ---- options and undo ------------------------------------------------------------------------

void TViewerFrame::PrepareImage()
{
    // Starts from image_ each time and not from the previous result, so switching options back and
    // forth does not add up changes. The Linked box is enabled or disabled by what the preparation
    // reports.
    const TViewerOptions o = Options();
    PrepareViewerImage(image_, o, prepared_);
    cbImgLinked->setEnabled(prepared_.LinkedEnabled);
    SetLines(mmImgInfo, ImageInfoLines(previewFile_, image_, prepared_, o));
}

// The signal arrives when the control has already changed, so the state to undo to is the one
// remembered in currentState_. Going from stretch 0 to 1 pushes the state with 0 and then
// remembers the one with 1. With a map or no file the change is still recorded, but nothing is
// redrawn.
void TViewerFrame::ImgOptionChange()
{
    if (loading_)
        return;
    ++optionChanges_;
    if (!currentState_.empty())
        undo_->Push(currentState_, 0);
    currentState_ = ImgViewState();
    btImgUndo->setEnabled(undo_->CanUndo());
    if (kind_ == TPreviewKind::pkImage)
    {
        PrepareImage();
        ShowPreview();
    }
}

void TViewerFrame::btImgUndoClick()
{
    if (!undo_->CanUndo())
        return;
    std::string state;
    undo_->Pop(state);
    // This does not reach ImgOptionChange(), so the undo step is not pushed as a new change; the
    // remembered state, the button and the picture are therefore updated here.
    SetOptions(ViewOptionsOf(state));
    currentState_ = ImgViewState();
    btImgUndo->setEnabled(undo_->CanUndo());
    if (kind_ == TPreviewKind::pkImage)
    {
        PrepareImage();
        ShowPreview();
    }
}

// ---- showing ---------------------------------------------------------------------------------

void TViewerFrame::ShowPreview()
{
    // The image view also carries the no-data text, so it is hidden for maps only.
    ImagePreview->setVisible(kind_ != TPreviewKind::pkMap);
    ImageMap->setVisible(kind_ == TPreviewKind::pkMap);
    switch (kind_)
    {
    case TPreviewKind::pkImage:
        // Asks for the plain view at zoom 1; other zooms and centres come through the callback
        // given to the zoomer in the constructor.
        RenderImage(1, 0, 0);
        break;
    case TPreviewKind::pkMap:
        framework::DrawMapWithScale(ImageMap, map_.Map, map_.Mask,
                                    platform::ExtractFileName(previewFile_) + " - wavefront",
                                    framework::TMapPalette::mpJet, "nm", false);
        break;
    case TPreviewKind::pkNone:
        framework::DrawNoData(ImagePreview, kViewerNoDataText);
        break;
    }
}

void TViewerFrame::RenderImage(double zoom, double centerX, double centerY)
{
    // The zoomer's callback can arrive while a map or nothing is shown; without prepared pixels
    // there is nothing to draw.
    if (kind_ != TPreviewKind::pkImage || prepared_.Grey.Empty())
        return;
    const bool autoStretch = cbImgStretch->currentIndex() == 1;
    // The pointers refer to planes inside prepared_ and are used within this call only, because
    // the next PrepareImage() rebuilds them.
    std::vector<const framework::TDoubleImage*> planes;
    if (prepared_.HasColour())
        planes = {prepared_.Colour[0], prepared_.Colour[1], prepared_.Colour[2]};
    else
        planes = {&prepared_.Grey};
    framework::DrawImageMatrix(ImagePreview, planes, platform::ExtractFileName(previewFile_), framework::TGrayOverlay{},
                               false, 0.5, 99.8, zoom, centerX, centerY, autoStretch, cbImgLinked->isChecked());
}

// Receives pictures for other image controls too, as the hook is global: those are assigned
// directly, and a null target is ignored. For the two views here, `view` chooses between
// AssignDirect() and SetPicture() of their zoomer.
void TViewerFrame::Publish(platform::TImage* target, const QImage& picture, bool view)
{
    framework::TImageZoomer* zoomer =
        target == ImagePreview ? previewZoomer_ : (target == ImageMap ? mapZoomer_ : nullptr);
    if (!zoomer)
    {
        if (target)
            target->Picture().Assign(picture);
    }
    else if (view)
        zoomer->AssignDirect(picture);
    else
        zoomer->SetPicture(picture);
}

// ---- layout ----------------------------------------------------------------------------------

bool TViewerFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A resize of the parent passes down in steps: the frame is resized, LayoutFrame() resizes
    // pnImgView, and that event sizes both images and draws them anew. The event is passed on to
    // the base class, so the watched widget still handles it.
    if (event->type() == QEvent::Resize)
    {
        if (watched == parent())
            resize(parentWidget()->size());
        else if (watched == pnImgView)
        {
            ImagePreview->setGeometry(pnImgView->rect());
            ImageMap->setGeometry(pnImgView->rect());
            // Before Init() and after Done() the hook is not this frame's, so the images are sized
            // but not drawn.
            if (hooked_)
                ShowPreview();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TViewerFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutFrame();
}

// Places the option rows on top, the info panel at the right and the view in the rest. The width
// counts as at least 410, leaving the view 100 or more; at 1000 the view takes 0 to 690 and the
// info panel the last 310.
void TViewerFrame::LayoutFrame()
{
    const int32_t w = std::max(width(), kInfoWidth + 100);
    const int32_t h = std::max(height(), 120);
    const int32_t margin = framework::FitScaleDesign(this, 8);
    // The panel needs its final width before the controls are wrapped; its height is settled only
    // after the rows are known.
    pnImgTop->setGeometry(0, 0, w, pnImgTop->height() > 0 ? pnImgTop->height() : 40);
    // A long file name is cut at the panel's edge instead of reaching beyond it.
    lbImgFile->resize(std::min(lbImgFile->sizeHint().width(), w - 2 * margin), lbImgFile->sizeHint().height());
    framework::WrapControlsInRows(pnImgTop, margin, framework::FitScaleDesign(this, 6));
    // Finds the lower edge of the lowest row. QRect::bottom() is the last row inside, hence the +
    // 1: a control at y 8 with height 24 gives 31 + 1 = 32, and a margin of 8 makes the panel 40
    // high. isHidden() is used because isVisible() is also false while the page itself is not
    // shown.
    int32_t bottom = 0;
    for (QWidget* c : pnImgTop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!c->isHidden())
            bottom = std::max(bottom, c->geometry().bottom() + 1);
    const int32_t top = bottom + margin;
    pnImgTop->setGeometry(0, 0, w, top);
    mmImgInfo->setGeometry(w - kInfoWidth, top, kInfoWidth, std::max(40, h - top));
    pnImgView->setGeometry(0, top, w - kInfoWidth, std::max(40, h - top));
}

} // namespace suite
