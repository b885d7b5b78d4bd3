/*
 * Builds and runs the small fixed-size box with the program's picture, name, version, link and
 * compute backend. The constructor lays out the controls and ends by filling in the version, so a
 * version reader has to be set before the box is made. The backend line is written each time the
 * box is shown. A click on the link label passes through the event filter to a replaceable hook
 * that opens the address. The reader and the hook are shared by all boxes.
 */
#include "roddier/app/uAbout.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/gui/ControlLayout.h"
#include "roddier/app/MainRules.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/views/GuiLayout.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

// The program has no web page of its own: the box shows a link only when a build sets one.
#ifndef RODDIER_WEB_ADDRESS
#define RODDIER_WEB_ADDRESS ""
#endif

namespace roddier
{

namespace
{

// A static inside the function is created on first use, so a reader can be set even while other
// static objects are being initialised. The reference lets SetVersionReader replace it in place.
std::function<TVersionStrings()>& VersionReader()
{
    static std::function<TVersionStrings()> reader;
    return reader;
}

int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

// The program's picture: a defocused disc with its brighter rim, drawn once.
QPixmap ProgramPicture()
{
    // The same 144 x 113 as the design size of Image1, whose scaled contents stretch it when the
    // design pixels are scaled.
    QPixmap picture(144, 113);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient has the centre and radius of the ellipse below, so its last and brightest stop
    // falls exactly on the rim.
    QRadialGradient disc(72, 56, 50);
    disc.setColorAt(0.0, QColor(90, 110, 160));
    disc.setColorAt(0.85, QColor(170, 190, 235));
    disc.setColorAt(1.0, QColor(235, 240, 255));
    painter.setBrush(disc);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(72, 56), 50, 50);
    // Painted last so that the dark middle covers the gradient.
    painter.setBrush(QColor(20, 24, 40));
    painter.drawEllipse(QPointF(72, 56), 15, 15);
    return picture;
}

} // namespace

// Replaceable, so a click can be observed without starting a browser. It may also be emptied;
// Label4Click checks for that.
std::function<bool(const std::string& address)> OpenWebPageHook = [](const std::string& address)
{ return QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); };

void SetVersionReader(std::function<TVersionStrings()> reader)
{
    VersionReader() = std::move(reader);
}

// A set reader supplies both the file and the product version. Without one, the program's own
// version stands for both.
std::string AboutVersionText()
{
    TVersionStrings v;
    if (VersionReader())
        v = VersionReader()();
    else
        v.FileVersion = v.ProductVersion = framework::ProgramVersion();
    return VersionTextOf(v.FileVersion, v.ProductVersion);
}

std::string RoddierWebAddress()
{
    return RODDIER_WEB_ADDRESS;
}

TAbout::TAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName("About");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(S(424), S(268));
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setScaledContents(true);
    Image1->setPixmap(ProgramPicture());
    platform::SetBounds(Image1, S(16), S(16), S(144), S(113));
    Label1 = new QLabel(QString::fromStdString(RoddierProgramName), this);
    Label1->setObjectName("Label1");
    QFont big = Label1->font();
    big.setBold(true);
    big.setPixelSize(S(27));
    Label1->setFont(big);
    platform::SetBounds(Label1, S(168), S(16), S(240), S(40));
    LabelVersion = new QLabel("version:", this);
    LabelVersion->setObjectName("LabelVersion");
    platform::SetBounds(LabelVersion, S(168), S(64), S(240), S(20));
    Label4 = new QLabel(QString::fromStdString(RoddierWebAddress()), this);
    Label4->setObjectName("Label4");
    QFont link = Label4->font();
    link.setUnderline(true);
    Label4->setFont(link);
    Label4->setStyleSheet("color: palette(highlight);");
    Label4->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so its mouse events are watched by eventFilter.
    Label4->installEventFilter(this);
    Label4->setVisible(!RoddierWebAddress().empty());
    platform::SetBounds(Label4, S(168), S(128), S(248), S(20));
    LabelBackend = new QLabel("Compute backend:", this);
    LabelBackend->setObjectName("LabelBackend");
    LabelBackend->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LabelBackend->setWordWrap(true);
    platform::SetBounds(LabelBackend, S(8), S(208), S(408), S(40));
    BitBtn1 = new QPushButton("Close", this);
    BitBtn1->setObjectName("BitBtn1");
    platform::SetBounds(BitBtn1, S(168), S(160), S(94), S(38));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    // Must come after the labels are created, since it writes to LabelVersion.
    FormCreate();
}

void TAbout::FormCreate()
{
    LabelVersion->setText(QString::fromStdString("Program version: " + AboutVersionText()));
}

void TAbout::FormShow()
{
    // Asked again at each showing rather than once in the constructor, so a change of backend
    // between two showings appears.
    std::string line = "Compute backend: " + GpuBackendStatusText();
    if (GpuFp64Missing())
        line += "  - FP64 not available on the GPU";
    LabelBackend->setText(QString::fromStdString(line));
}

void TAbout::Label4Click()
{
    if (OpenWebPageHook && !RoddierWebAddress().empty())
        OpenWebPageHook(RoddierWebAddress());
}

void TAbout::showEvent(QShowEvent* event)
{
    // Runs before the base class handles the event, so the box appears with its backend line
    // already filled in.
    FormShow();
    QDialog::showEvent(event);
}

bool TAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts to the release of the left button only. Returning true ends the handling of that
    // event; everything else goes on to QDialog.
    if (watched == Label4 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    {
        Label4Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace roddier
