#pragma once
// Three small windows of the camera program: the about box, the warning that the mount starts to
// move by itself (with its STOP button) and the prompt that asks for a turn of a manual filter
// wheel during a colour live stack.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;

namespace capture
{

class TFlatButton;
class TFlatRadioGroup;

class TfrmAbout : public QDialog
{
public:
    explicit TfrmAbout(QWidget* owner);
    // Stacks the labels downwards from the title, each as wide as its longest line, moves the OK
    // button below them and widens the box (never narrows it) so that everything fits.
    void LayoutLabels();
    void lblWebClick();

    QLabel* imgLogo = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblSubtitle = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblWeb = nullptr;
    TFlatButton* btnOK = nullptr;
    // Opens an address in the system's browser (QDesktopServices by default; tests put theirs in).
    static std::function<void(const std::string& url)> OpenUrl;
};

// The product page of the about box.
// The program has no web page of its own: the about box shows no link while this is empty.
inline constexpr const char* kOrvoCaptureWebPage = "";

// The about box with "OrvoCapture " + version as its title, its labels laid out.
std::unique_ptr<TfrmAbout> MakeAbout(QWidget* owner, const std::string& version);
// Shows that box modally.
void ShowAbout(QWidget* owner, const std::string& version);

class TfrmParkWarn : public QDialog
{
public:
    explicit TfrmParkWarn(QWidget* owner);
    // Closes the window first, then calls the stop handler when one is set.
    void StopClick();
    void CloseClick();

    QLabel* lblMessage = nullptr;
    TFlatButton* btnStop = nullptr;
    TFlatButton* btnClose = nullptr;
    std::function<void(TfrmParkWarn*)> OnStop;
};

class TfrmFilterPrompt : public QDialog
{
public:
    explicit TfrmFilterPrompt(QWidget* owner);
    void Prompt(int32_t index);
    void MarkCapturing();
    void SetCounts(const QString& text);
    int32_t SelectedFilterIndex() const;
    std::string SelectedFilterName() const;
    void GoClick();
    void StopClick();

    QLabel* lblMessage = nullptr;
    TFlatRadioGroup* rgFilter = nullptr;
    QLabel* lblCounts = nullptr;
    TFlatButton* btnGo = nullptr;
    TFlatButton* btnStop = nullptr;
    std::function<void(TfrmFilterPrompt*)> OnGo;
    std::function<void(TfrmFilterPrompt*)> OnStop;

protected:
    // The prompt stays until its owner hides or frees it: Esc and the window's close are refused.
    void closeEvent(QCloseEvent* event) override;
    void done(int) override {}
    void reject() override {}
};

} // namespace capture
