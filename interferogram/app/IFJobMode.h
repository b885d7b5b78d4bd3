#pragma once
// The job and self-test routines that the analyser windows of the suite share (the interferogram
// evaluator and the Foucault analyser): the settings file name, the start of a job or a self-test
// from the test timer, the outputs after an analysis in setup mode, the picture of one page and the
// splitting of the self-test text. Each takes the program's own literals and the window's fields it
// works on, so both windows call the same code.

#include "framework/runtime/OrvoContract.h"

#include <functional>
#include <string>

class QTabWidget;
class QTimer;
class QWidget;

namespace interferogram
{

// The program's settings file: the configuration folder + programName + ".cfg". When it does not
// exist yet, the first existing of legacyDir + programName + ".ini" and legacyDir + legacyName is
// copied to it (legacyDir with a trailing delimiter). Empty when the configuration folder cannot be
// made: the program then runs on its defaults.
std::string IFSettingsFileName(const std::string& programName, const std::string& legacyName,
                               const std::string& legacyDir);

// Keeps the contract, sets the quiet marker to "--batch" for a batch job, shows the window and
// starts the test timer at 300 ms.
void StartJob(QWidget* window, QTimer* testTimer, const framework::TOrvoContract& contract,
              framework::TOrvoContract& keptContract, std::string& quietMarker);
// Keeps the self-test text as the quiet marker ("--test-set" for an empty text, so that the
// marker still silences the message boxes), shows the window and starts the test timer.
void StartTestSet(QWidget* window, QTimer* testTimer, const std::string& text, std::string& quietMarker);

// After a successful analysis of a setup job with an output folder: writeJobOutputs; when that
// fails, the status reads "Outputs for OrvoAnalyser not written: " + its error. Does nothing for
// other runs. True when nothing was to be written or the outputs were written.
bool WriteSetupOutputs(const framework::TOrvoContract& contract,
                       const std::function<bool(std::string& error)>& writeJobOutputs,
                       const std::function<void(const std::string& status)>& setStatus);

// Shows `page` of `pages`, lets the window settle, renders the whole window and saves the picture
// as PNG under fileName (a durable write). Raises platform::EInOutError when it cannot be saved.
void SavePageScreenshot(QWidget* window, QTabWidget* pages, QWidget* page, const std::string& fileName);

// The printer name of the self-test that prints into the PDF file through the protocol's print
// layout itself, whatever printer queues the machine has.
inline constexpr const char* SelfTestPdfPrinterName = "Orvo PDF";

// The self-test text "SET;FOLDER;PRINTER", split at ";" without quote handling, each item trimmed.
struct TTestSetText
{
    std::string SetFile;
    std::string OutDir; // with a trailing delimiter; a new per-user folder when none was given
    std::string PrinterName;
};
// tempPrefix names the unique folder made for a text without a folder (e.g. "orvoif-test-").
// Raises platform::EInOutError when that folder cannot be made.
TTestSetText SplitTestSetText(const std::string& text, const std::string& tempPrefix);

} // namespace interferogram
