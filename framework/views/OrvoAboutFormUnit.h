#pragma once
// The about box of the analysers: the program's icon, name, version, a description, the web
// address and a build line. A sample about box is registered with the GUI tour as "About".

#include "platform/gui/ImageControl.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <string>

namespace framework
{

class TOrvoAboutForm : public QDialog
{
public:
    explicit TOrvoAboutForm(QWidget* owner);

    platform::TImage* ImageIcon;
    QLabel* lbTitle;
    QLabel* lbVersion;
    QLabel* lbDescription;
    QLabel* lbWeb;
    QLabel* lbBuild;
    QPushButton* btClose;

    void FormShow();
    void lbWebClick();
    // Escape closes the box like its Close button, with the result OK.
    void reject() override { accept(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

TOrvoAboutForm* CreateAboutForm(QWidget* owner, const std::string& programName, const std::string& description,
                                const std::string& extraText, const std::string& versionText);
void ShowAboutBox(QWidget* owner, const std::string& programName, const std::string& description,
                  const std::string& extraText, const std::string& versionText);
// The application's icon on an opaque background of `color`; a null image when there is none.
QImage AboutIconPicture(int width, int height, platform::TColor color);
QWidget* MakeSuiteAboutForm(QObject* owner);
// The web address the about box shows and opens; empty (no link shown) unless the build sets one.
std::string ProductWebAddress();

} // namespace framework
