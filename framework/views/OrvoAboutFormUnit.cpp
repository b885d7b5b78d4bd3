/*
 * Builds the about box and shows it, either modally for a program or as a sample for the GUI tour.
 * The constructor lays out the controls in fixed pixel positions and CreateAboutForm then fills in
 * the texts and the icon. That has to happen before the form is shown, because the show event
 * hands the finished description to the overflow handling. The web link depends on
 * ProductWebAddress alone, which decides its text, its visibility and what a click opens.
 */
#include "framework/views/OrvoAboutFormUnit.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/ControlLayout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QUrl>

// The product has no web page of its own: the box shows a link only when a build sets one.
#ifndef ORVO_WEB_ADDRESS
#define ORVO_WEB_ADDRESS ""
#endif

namespace framework
{

namespace
{

// The parent owns the label. Text is aligned to the top, so a short text in a two-line label
// leaves its blank space below.
QLabel* CentredLabel(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    platform::SetBounds(label, x, y, w, h);
    return label;
}

// Clang has to be tested first, because it defines __GNUC__ as well and would otherwise be
// reported as GCC.
std::string ToolChainText()
{
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "C++ compiler";
#endif
}

// The sample about box is registered with the tour when this unit is linked in.
const bool gRegistered = []
{
    // Runs during static initialisation, before main and before a QApplication exists. Only the
    // function's address may be handed over here; creating a widget this early would abort.
    GuiTourRegisterMaker("About", &MakeSuiteAboutForm);
    return true;
}();

} // namespace

// An empty address hides the link label and turns lbWebClick into a no-op.
std::string ProductWebAddress()
{
    return ORVO_WEB_ADDRESS;
}

// The layout keeps a 25-pixel margin: the title column ends at 115 + 385 = 500 of 525, as do the
// wide labels at 25 + 475. Every control is a child of the form and is deleted with it.
TOrvoAboutForm::TOrvoAboutForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("OrvoAboutForm");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    resize(525, 352);

    ImageIcon = new platform::TImage(this, "ImageIcon");
    ImageIcon->SetCenter(true);
    ImageIcon->SetProportional(true);
    platform::SetBounds(ImageIcon, 25, 20, 80, 80);

    lbTitle = CentredLabel(this, "lbTitle", 115, 20, 385, 40);
    QFont title = lbTitle->font();
    title.setBold(true);
    // Set in pixels so that the title keeps fitting its 40-pixel label whatever the default font
    // size is.
    title.setPixelSize(30);
    lbTitle->setFont(title);

    lbVersion = CentredLabel(this, "lbVersion", 115, 70, 385, 25);
    QFont bold = lbVersion->font();
    bold.setBold(true);
    lbVersion->setFont(bold);

    lbDescription = CentredLabel(this, "lbDescription", 25, 145, 475, 45);
    lbDescription->setWordWrap(true);

    lbWeb = CentredLabel(this, "lbWeb", 0, 225, 525, 25);
    lbWeb->setCursor(Qt::PointingHandCursor);
    QFont link = lbWeb->font();
    link.setUnderline(true);
    lbWeb->setFont(link);
    QPalette palette = lbWeb->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    lbWeb->setPalette(palette);
    lbWeb->setText(QString::fromStdString(ProductWebAddress()));
    // QLabel has no clicked signal, so the form watches the label's events and eventFilter picks
    // out the click.
    lbWeb->installEventFilter(this);
    lbWeb->setVisible(!ProductWebAddress().empty());

    // The program's companions and the build: two lines where one is too short.
    lbBuild = CentredLabel(this, "lbBuild", 25, 253, 475, 40);
    lbBuild->setWordWrap(true);
    QPalette grey = lbBuild->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lbBuild->setPalette(grey);

    btClose = new QPushButton("Close", this);
    btClose->setObjectName("btClose");
    // Enter closes the box too.
    btClose->setDefault(true);
    platform::SetBounds(btClose, 200, 298, 125, 38);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TOrvoAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Returning true ends the handling of the release here; all other events go on to QDialog
// unchanged.
bool TOrvoAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbWeb && event->type() == QEvent::MouseButtonRelease)
    {
        lbWebClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Called on every show. The constructor would be too early, as the description is still empty
// there.
void TOrvoAboutForm::FormShow()
{
    LabelOverflow(lbDescription);
}

void TOrvoAboutForm::lbWebClick()
{
    if (ProductWebAddress().empty())
        return;
    QDesktopServices::openUrl(QUrl(QString::fromStdString(ProductWebAddress())));
}

// Returns the form hidden. It belongs to the owner if there is one, otherwise the caller has to
// delete it; deleting it earlier is fine either way, since Qt then detaches it from its parent.
TOrvoAboutForm* CreateAboutForm(QWidget* owner, const std::string& programName, const std::string& description,
                                const std::string& extraText, const std::string& versionText)
{
    auto* form = new TOrvoAboutForm(owner);
    form->setWindowTitle(QString::fromStdString("About " + programName));
    form->lbTitle->setText(QString::fromStdString(programName));
    form->lbDescription->setText(QString::fromStdString(description));
    form->lbVersion->setText(
        QString::fromStdString("Version " + (versionText.empty() ? "not specified" : versionText)));
    std::string build = PlatformText() + ", " + ToolChainText();
    // The extra text goes in front: "Module X" gives "Module X; " followed by the platform, a
    // comma and the compiler.
    if (!extraText.empty())
        build = extraText + "; " + build;
    form->lbBuild->setText(QString::fromStdString(build));
    const QImage icon = AboutIconPicture(form->ImageIcon->width(), form->ImageIcon->height(),
                                         platform::QColorToColor(form->palette().color(QPalette::Window)));
    if (!icon.isNull())
        form->ImageIcon->Picture().Assign(icon);
    return form;
}

// Blocks until the box is closed. The unique_ptr then deletes the form, which would otherwise stay
// with the owner after each call.
void ShowAboutBox(QWidget* owner, const std::string& programName, const std::string& description,
                  const std::string& extraText, const std::string& versionText)
{
    std::unique_ptr<TOrvoAboutForm> form(CreateAboutForm(owner, programName, description, extraText, versionText));
    form->exec();
}

// Blends the application icon onto the given background and returns an opaque picture, or a null
// image when there is no usable icon or size. The result has the size the icon delivers, which can
// be smaller than requested.
QImage AboutIconPicture(int width, int height, platform::TColor color)
{
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull() || icon.availableSizes().isEmpty() || width <= 0 || height <= 0)
        return {};
    const QImage source = icon.pixmap(QSize(width, height)).toImage().convertToFormat(QImage::Format_RGBA64);
    if (source.isNull())
        return {};
    const platform::TColor bg = platform::ColorToRGB(color);
    // The factor 257 stretches 8-bit channels to the full 16-bit range: 255 * 257 = 65535.
    const double back[3] = {platform::Red(bg) * 257.0, platform::Green(bg) * 257.0, platform::Blue(bg) * 257.0};
    QImage out(source.size(), QImage::Format_RGBA64);
    for (int y = 0; y < source.height(); ++y)
    {
        const auto* in = reinterpret_cast<const QRgba64*>(source.constScanLine(y));
        auto* line = reinterpret_cast<QRgba64*>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
        {
            // The 16-bit pixels are premultiplied by Qt only in the premultiplied formats: these
            // are straight, so the blend is the plain one.
            const double a = in[x].alpha() / 65535.0;
            // Weighted mean of icon and background, so it stays within 0 to 65535. White at alpha
            // 0.2 over grey 240 gives 65535 * 0.2 + 61680 * 0.8 = 62451, which is 243 in 8 bits.
            auto mix = [&](double channel, double b) { return uint16_t(platform::Round(channel * a + b * (1 - a))); };
            line[x] = QRgba64::fromRgba64(mix(in[x].red(), back[0]), mix(in[x].green(), back[1]),
                                          mix(in[x].blue(), back[2]), 65535);
        }
    }
    return out.convertToFormat(QImage::Format_RGB32);
}

// The cast yields null for an owner that is not a widget, and the form then has no parent.
QWidget* MakeSuiteAboutForm(QObject* owner)
{
    return CreateAboutForm(qobject_cast<QWidget*>(owner), SuiteProgramName(),
                           "Optics evaluation suite: capture in OrvoCapture, evaluation in OrvoRonchi, OrvoIF, "
                           "OrvoSHartman, OrvoFoucault and OrvoRoddier (layout check).",
                           "Module of OrvoAnalyser", "2.99.99.999");
}

} // namespace framework
