#pragma once
// The protocol window of the analysers: a header with title, information line, warning and a
// results box, a big picture with up to twelve thumbnails, and the protocol text in a monospace
// memo with its tab-separated tables aligned into columns. From it the user saves the protocol
// (through the owner's callback), copies the text or prints it with a header, the main pictures,
// the wrapped text and a footer on every page. A sample protocol is registered with the GUI
// tour as "Protocol". GUI thread only; the text rules are plain functions.

#include "platform/gui/Graphics.h"
#include "platform/gui/ImageControl.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace framework
{

enum class TProtocolPictureKind
{
    ppkMap,
    ppkPSF,
    ppkMTF,
    ppkProfile,
    ppkGraph2,
    ppkFits,
    ppkImage
};

struct TProtocolPicture
{
    TProtocolPictureKind Kind = TProtocolPictureKind::ppkImage;
    std::string Caption;
    const platform::TPicture* Picture = nullptr; // the caller's; copied by the form
};
using TProtocolPictures = std::vector<TProtocolPicture>;

struct TProtocolHeader
{
    std::string Info;
    std::string Warning;
    std::string Results;
    platform::TColor ResultsColor = platform::clDefault;
};

class TProtocolForm;
using TProtocolSaveEvent = std::function<void(TProtocolForm* sender)>;

class TProtocolForm : public QDialog
{
public:
    explicit TProtocolForm(QWidget* owner);

    QWidget* PanelHeader;
    platform::TImage* ImageLogo;
    QLabel* lbTitle;
    QLabel* lbInfo;
    QLabel* lbWarning;
    QFrame* pnResults;
    QLabel* lbResults;
    QWidget* PanelImages;
    QLabel* lbBig;
    platform::TImage* ImageBig;
    QFrame* shThumbSel;
    std::array<platform::TImage*, 12> Thumbs{};
    QPlainTextEdit* MemoProtocol;
    QWidget* PanelButtons;
    QPushButton* btSave;
    QPushButton* btCopy;
    QPushButton* btPrint;
    QPushButton* btClose;

    TProtocolSaveEvent OnSave;
    std::string ProtocolText;
    std::vector<platform::TPicture> ThumbPictures;
    std::vector<TProtocolPictureKind> ThumbKinds;
    std::vector<std::string> ThumbCaptions;

    void FormShow();
    void ThumbClick(platform::TImage* sender);
    void btSaveClick();
    void btCopyClick();
    void btPrintClick();
    void ShowLogo();
    void SetPictures(const TProtocolPictures& pictures);
    void ShowPicture(int32_t n);
    const QImage* GraphicOfKind(TProtocolPictureKind kind) const;
    std::string CaptionOfKind(TProtocolPictureKind kind) const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

void ShowProtocol(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                  const TProtocolPictures& pictures, TProtocolSaveEvent onSave);
TProtocolForm* NewProtocolForm(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                               const TProtocolPictures& pictures);
// Prints without showing anything; answers the error text (empty when printed).
std::string PrintProtocolOn(QWidget* owner, const std::string& text, const TProtocolHeader& header,
                            const TProtocolPictures& pictures, const std::string& printerName,
                            const std::string& fileName);
// The print layout; a file name prints into that PDF file. Raises on failure.
void PrintProtocol(TProtocolForm* form, const std::string& fileName);
QWidget* MakeSampleProtocolForm(QObject* owner);
QImage GraphicToBitmap(const QImage& graphic);

// The text rules of the memo and the print layout.
std::string AlignTabbedText(const std::string& text);
// One memo line wrapped to n characters per printed line.
std::vector<std::string> WrapProtocolLine(const std::string& line, int32_t n);
// The version in an information line "Version 2.1.0; ...", empty when it has none.
std::string ProtocolVersionOf(const std::string& info);

} // namespace framework
