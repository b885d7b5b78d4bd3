#pragma once
// The class library's open and save dialogs and message boxes, and the one dialog service every
// window asks its questions through: open files, save under a name, yes / no (and cancel), warn,
// error, inform, a message with its own buttons, a line of input, open a document. By default the
// service shows the dialogs (Qt's, or the caller's own look); a TScopedDialogAnswers answers in
// the user's place while it lives and puts the previous answerer back when it ends.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform
{

// The class library's save dialog: file name, filter list, filter index from 1, initial folder.
class TSaveDialog
{
public:
    virtual ~TSaveDialog() = default;

    std::string FileName;
    // "PNG picture (*.png)|*.png|..." as the class library writes filter lists.
    std::string Filter;
    int32_t FilterIndex = 1;
    std::string InitialDir;
    std::string Title;

    // Asks the dialog service; false when the user cancels. On true FileName and FilterIndex hold
    // the user's choice.
    bool Execute(QWidget* parent = nullptr);
    // What the service shows when nobody answers in the user's place: Qt's save dialog. A
    // subclass with a look of its own overrides it.
    virtual bool Show(QWidget* parent);
};

// The class library's open dialog: one or several files that must exist.
class TOpenDialog
{
public:
    virtual ~TOpenDialog() = default;

    std::string FileName;           // the first chosen file
    std::vector<std::string> Files; // every chosen file, in the dialog's order
    std::string Filter;
    int32_t FilterIndex = 1;
    std::string InitialDir;
    std::string Title;
    bool AllowMultiSelect = false;

    // Asks the dialog service; false when cancelled.
    bool Execute(QWidget* parent = nullptr);
    // Qt's open dialog; a subclass with a look of its own overrides it.
    virtual bool Show(QWidget* parent);
};

// Converts a class-library filter list into Qt's ";;" form (one entry per description).
QString QtFilterList(const std::string& filter);

enum class TMessageKind
{
    mtError,
    mtWarning,
    mtInformation
};

enum class TDialogAnswer
{
    daYes,
    daNo,
    daCancel
};

// What answers in the user's place. An empty member leaves that kind of question to the answerer
// below (in the end: the dialog itself).
struct TDialogAnswers
{
    std::function<bool(QWidget* owner, TOpenDialog& dialog)> OpenFiles{};
    std::function<bool(QWidget* owner, TSaveDialog& dialog)> SaveFile{};
    // A question; cancel = true offers Cancel beside Yes and No.
    std::function<TDialogAnswer(QWidget* owner, const std::string& title, const std::string& text, bool warning,
                                bool cancel)>
        Ask{};
    // Messages with an OK button, one member per kind.
    using TMessageAnswer = std::function<void(QWidget* owner, const std::string& title, const std::string& text)>;
    TMessageAnswer Warn{};
    TMessageAnswer Error{};
    TMessageAnswer Inform{};
    // A message with buttons of its own: results are the answers of its buttons, in order; the
    // answer is one of them (or what closing the window answers).
    std::function<int32_t(QWidget* owner, const std::string& title, const std::string& text,
                          const std::vector<int32_t>& results)>
        Choose{};
    // A line of input under a prompt; false when cancelled, value unchanged then.
    std::function<bool(QWidget* owner, const std::string& title, const std::string& prompt, std::string& value)>
        Input{};
    // Opens a document with the system's opener; false when none could.
    std::function<bool(const std::string& fileName)> OpenDocument{};
};

// A record of answers (TDialogAnswers, or a higher layer's own) that answers in the user's place
// while it lives, above whatever answered before, and puts the previous answerer back when it ends.
// GUI thread only.
template <typename TAnswers> class TScopedAnswers
{
public:
    explicit TScopedAnswers(TAnswers answers) : Answers(std::move(answers)), previous_(Top()) { Top() = this; }
    ~TScopedAnswers()
    {
        // Normally the innermost ends first; one that ends out of turn is unlinked where it stands,
        // so the chain never holds an ended answerer.
        for (TScopedAnswers** link = &Top(); *link; link = &(*link)->previous_)
            if (*link == this)
            {
                *link = previous_;
                break;
            }
    }
    TScopedAnswers(const TScopedAnswers&) = delete;
    TScopedAnswers& operator=(const TScopedAnswers&) = delete;

    TAnswers Answers;

    // The innermost answerer's member that is set, or null: then the dialog itself answers.
    template <typename Member> static const Member* AnswerOf(Member TAnswers::*member)
    {
        for (const TScopedAnswers* a = Top(); a; a = a->previous_)
            if (a->Answers.*member)
                return &(a->Answers.*member);
        return nullptr;
    }

private:
    static TScopedAnswers*& Top()
    {
        static TScopedAnswers* top = nullptr;
        return top;
    }
    TScopedAnswers* previous_;
};
using TScopedDialogAnswers = TScopedAnswers<TDialogAnswers>;

// The service. Each asks the innermost answerer that has an answer for the question, else shows
// the dialog: Qt's, or `show` where a caller has a look of its own.
bool AskOpenFiles(QWidget* owner, TOpenDialog& dialog);
bool AskSaveFile(QWidget* owner, TSaveDialog& dialog);
TDialogAnswer AskQuestion(QWidget* owner, const std::string& title, const std::string& text, bool warning = false,
                          bool cancel = false);
void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text, QWidget* parent = nullptr);
void ShowWarning(QWidget* owner, const std::string& title, const std::string& text);
void ShowError(QWidget* owner, const std::string& title, const std::string& text);
int32_t AskChoice(QWidget* owner, const std::string& title, const std::string& text,
                  const std::vector<int32_t>& results, const std::function<int32_t()>& show);
bool AskInput(QWidget* owner, const std::string& title, const std::string& prompt, std::string& value,
              const std::function<bool(std::string& value)>& show);
bool OpenDocument(const std::string& fileName);

} // namespace platform
