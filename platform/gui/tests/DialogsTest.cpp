// The dialog service: answerers stack, an empty member leaves the question to the one below, and
// each puts the previous answerer back when it ends, also when its answer throws.

#include "platform/gui/Dialogs.h"

#include "platform/gui/tests/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// The log is held by reference and must outlive the answerer; the answer and the name are copied.
// Only the question member is filled, so the other kinds stay empty.
TDialogAnswers Answering(TDialogAnswer answer, std::vector<std::string>& log, const std::string& name)
{
    return {.Ask = [answer, &log, name](QWidget*, const std::string& title, const std::string&, bool, bool cancel)
            {
                log.push_back(name + ": " + title + (cancel ? " (cancel)" : ""));
                return answer;
            }};
}

} // namespace

TEST(DialogServiceTest, TheInnermostAnswerAnswersAndTheOuterOneComesBack)
{
    std::vector<std::string> log;
    const TScopedDialogAnswers outer(Answering(TDialogAnswer::daNo, log, "outer"));
    EXPECT_EQ(AskQuestion(nullptr, "Save?", "text"), TDialogAnswer::daNo);
    {
        // The two layers in this block end in reverse order at its closing brace, which brings the
        // outer one back for the last question.
        const TScopedDialogAnswers inner(Answering(TDialogAnswer::daCancel, log, "inner"));
        EXPECT_EQ(AskQuestion(nullptr, "Close?", "text", false, true), TDialogAnswer::daCancel);
        // A layer with no answer of that kind leaves it to the one below.
        const TScopedDialogAnswers other({.OpenDocument = [](const std::string&) { return true; }});
        // The newest layer can only open documents, so the question passes it and reaches "inner",
        // this time without the cancel suffix.
        EXPECT_EQ(AskQuestion(nullptr, "Again?", "text"), TDialogAnswer::daCancel);
        EXPECT_TRUE(OpenDocument("/no/such/file.pdf"));
    }
    EXPECT_EQ(AskQuestion(nullptr, "Last?", "text"), TDialogAnswer::daNo);
    // One entry per question shows that a single layer answered each and that none was asked
    // twice.
    EXPECT_EQ(log,
              (std::vector<std::string>{"outer: Save?", "inner: Close? (cancel)", "inner: Again?", "outer: Last?"}));
}

TEST(DialogServiceTest, AThrowingAnswerReachesTheCallerAndTheAnswererStillEnds)
{
    std::vector<std::string> log;
    const TScopedDialogAnswers outer(Answering(TDialogAnswer::daYes, log, "outer"));
    TSaveDialog dialog;
    dialog.FileName = "kept.txt";
    try
    {
        // The return type is spelled out because a body that only throws would be deduced as void,
        // which does not convert to a function returning bool.
        const TScopedDialogAnswers failing(
            {.SaveFile = [](QWidget*, TSaveDialog&) -> bool { throw std::runtime_error("answer failed"); }});
        // The exception leaves the block, so the failing layer is destroyed before the handler
        // runs and the question after it reaches "outer" again.
        dialog.Execute();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "answer failed");
    }
    EXPECT_EQ(dialog.FileName, "kept.txt");
    EXPECT_EQ(AskQuestion(nullptr, "After", "text"), TDialogAnswer::daYes);
}

TEST(DialogServiceTest, OpenSaveChoiceAndInputGoThroughTheAnswerer)
{
    int shown = 0;
    const TScopedDialogAnswers answers(
        {.OpenFiles =
             [](QWidget*, TOpenDialog& d)
         {
             // Only the list is filled here; the check on FileName below shows that the dialog
             // takes its first entry from it.
             d.Files = {"/a/one.fits", "/a/two.fits"};
             return true;
         },
         .Choose = [](QWidget*, const std::string&, const std::string&, const std::vector<int32_t>& results)
         { return results.back(); },
         .Input =
             [](QWidget*, const std::string&, const std::string& prompt, std::string& value)
         {
             value = prompt + "m42";
             return value != "cancel";
         }});
    TOpenDialog open;
    ASSERT_TRUE(open.Execute());
    EXPECT_EQ(open.FileName, "/a/one.fits");
    // The answerer picks the last of the offered results, 2, and the callback that would show the
    // real box must not run, so the counter stays 0.
    EXPECT_EQ(AskChoice(nullptr, "T", "x", {6, 7, 2}, [&] { return ++shown; }), 2);
    std::string value = "m31";
    EXPECT_TRUE(AskInput(nullptr, "Target", "Name:", value, nullptr));
    // The answer replaces the old value with the prompt plus "m42", and as that is not "cancel"
    // the call reports true.
    EXPECT_EQ(value, "Name:m42");
    EXPECT_EQ(shown, 0);
}
