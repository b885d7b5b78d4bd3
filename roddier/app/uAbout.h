#pragma once
// TAbout, the about window of OrvoRoddier (program name, version, the product's web page, the
// compute back end in force), and the program's version text that the caption, the set files,
// the job results and the report use as well.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

namespace roddier
{

// The two version texts of the running executable.
struct TVersionStrings
{
    std::string FileVersion;
    std::string ProductVersion;
};
// Where AboutVersionText reads them; the default is the build's project version. Tests inject
// their own; an empty function restores the default.
void SetVersionReader(std::function<TVersionStrings()> reader);
// FileVersion, else ProductVersion, else "not specified" (at most 255 characters).
std::string AboutVersionText();

// The product's web page (a build setting).
std::string RoddierWebAddress();
// Opens a web address in the system's browser; tests replace it. False when nothing opened it.
extern std::function<bool(const std::string& address)> OpenWebPageHook;

class TAbout : public QDialog
{
public:
    explicit TAbout(QWidget* parent = nullptr);

    QLabel *Image1, *Label1, *LabelVersion, *Label4, *LabelBackend;
    QPushButton* BitBtn1;

    void FormCreate();
    void FormShow();
    void Label4Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace roddier
