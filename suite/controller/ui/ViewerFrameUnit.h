#pragma once
// The Viewer page of the controller: one camera image or one wavefront map with its key
// numbers, shown through the display stretch (one channel or RGB colour, hot pixels replaced on
// request) or as a colour-coded surface. The four display options can be undone step by step.
// Pictures of the two views reach them through the drawing routines' publishing hook and each
// view's zoomer (wheel zoom about the cursor, drag, double click to fit); a zoomed image is
// rendered again from the image's own pixels. GUI thread only.

#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoWft.h"
#include "framework/views/OrvoZoom.h"
#include "platform/gui/ImageControl.h"
#include "services/OrvoUndo.h"
#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"
#include "suite/controller/OrvoViewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

namespace suite
{

extern const char* const kViewerOpenFilter;
extern const char* const kViewerNoDataText;

class TViewerFrame : public QWidget
{
public:
    explicit TViewerFrame(QWidget* parent = nullptr);
    ~TViewerFrame() override;

    // ---- controls ----
    QWidget* pnImgTop;
    QPushButton* btImgOpen;
    QLabel* lbImgChannel;
    QComboBox* cbImgChannel;
    QCheckBox* cbImgHotPixels;
    QComboBox* cbImgStretch;
    QCheckBox* cbImgLinked;
    QPushButton* btImgUndo;
    QLabel* lbImgFile;
    QPlainTextEdit* mmImgInfo;
    QWidget* pnImgView;
    platform::TImage* ImagePreview;
    platform::TImage* ImageMap;

    // Takes the options from the settings and installs the picture hook.
    void Init(TOrvoSettings* settings, TOrvoLogEvent log);
    // Stores the options in the settings and removes the picture hook.
    void Done();
    void SetAdvanced(bool advanced);

    void LoadPreviewFile(const std::string& fileName);
    std::string ImgViewState() const;
    TViewerOptions Options() const;

    TPreviewKind Kind() const { return kind_; }
    const std::string& PreviewFile() const { return previewFile_; }
    const TViewerPrepared& Prepared() const { return prepared_; }
    const framework::TOrvoWftData& Map() const { return map_; }
    framework::TImageZoomer* PreviewZoomer() const { return previewZoomer_; }
    framework::TImageZoomer* MapZoomer() const { return mapZoomer_; }
    const TOrvoUndo& Undo() const { return *undo_; }
    // Option changes that were handled (not those made while loading).
    int32_t OptionChanges() const { return optionChanges_; }

    // ---- handlers ----
    void btImgOpenClick();
    void btImgUndoClick();
    void ImgOptionChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetOptions(const TViewerOptions& options);
    void PrepareImage();
    void ShowPreview();
    void RenderImage(double zoom, double centerX, double centerY);
    void Publish(platform::TImage* target, const QImage& picture, bool view);
    void LayoutFrame();

    TOrvoSettings* settings_ = nullptr;
    TOrvoLogEvent log_;
    TPreviewKind kind_ = TPreviewKind::pkNone;
    std::string previewFile_;
    framework::TOrvoRawImage image_;
    TViewerPrepared prepared_;
    framework::TOrvoWftData map_;
    framework::TImageZoomSet zoomSet_;
    framework::TImageZoomer* previewZoomer_ = nullptr;
    framework::TImageZoomer* mapZoomer_ = nullptr;
    std::unique_ptr<TOrvoUndo> undo_;
    std::string currentState_;
    bool loading_ = false;
    bool hooked_ = false;
    int32_t optionChanges_ = 0;
};

} // namespace suite
