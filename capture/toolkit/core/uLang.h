#pragma once
// The UI language: the language table and its setting, gettext PO files read into lookup tables,
// and the rewrite of every text table of the program with the translation. Plain C++ so that the
// pipeline and the simulator carry it too; the window half (TranslateForm) lives in uLangForms.

#include "capture/core/uTxtCore.h"

#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace capture
{

using TPoTable = std::unordered_map<std::string, std::string>;

struct TLanguage
{
    const char* Code;
    const char* Name; // shown to the user, UTF-8
};

// English, Czech, German, Spanish; the index is the language number.
const std::vector<TLanguage>& Languages();
// The index of an exact, case-sensitive code, -1 otherwise.
int32_t LanguageIndex(std::string_view code);
std::string DefaultLanguageCode();
// [View] Language of the settings file, trimmed and lower-cased; "en" when the file is missing
// or the code is unknown.
void ReadLanguageSetting(const std::string& settingsFile, std::string& code);
// Creates the file's folder when missing; EInOutError when the file cannot be written.
void SaveLanguageSetting(const std::string& settingsFile, const std::string& code);

// Reads PO entries into `table` (msgid with LF breaks -> msgstr with CR LF breaks) and, when
// given, `reverse` (msgstr with LF breaks -> msgid). The first entry of a key wins in both.
void ReadPoFile(std::istream& stream, TPoTable& table, TPoTable* reverse);
// The text between the first and the last double quote of a PO line, escapes resolved.
std::string PoQuotedText(std::string_view line);

// Where translations are looked for: the PO files of `ProgramName` beside the program
// (`ProgramFolder` + "languages/", then its "../languages/") and the compiled-in resources.
struct TTranslationPlace
{
    std::string ProgramName = "OrvoCapture";
    std::string ProgramFolder; // empty: the running executable's folder
};

// Installs the translation for `code` (unknown codes give English): every text table of the
// program and the class library's table get the translated or the English texts.
void LoadTranslation(const std::string& code, const TTranslationPlace& place = {});
std::string CurrentLanguage();
bool TranslationLoaded();
std::string TranslateText(const std::string& s);
std::string UntranslateText(const std::string& s);

// Compiled-in PO resources ("PO_DE", "PO_LCL_DE" ...): a generated source registers what the
// repository holds; nullptr when there is none of that name.
void RegisterPoResource(const std::string& name, std::string text);
const std::string* FindPoResource(const std::string& name);
// Defined by the generated source of the PO files in the repository; run once, on first use.
void RegisterEmbeddedPoResources();

// The text tables a translation rewrites, in a fixed order (the program's own units first, the
// class library's table separately).
const std::vector<const std::vector<TResourceString*>*>& ProgramTextTables();
// Adds the text table of a unit above this library (the frame pipeline, the stackers, plate
// solving) to the program's tables; a table given twice is kept once. A table added while a
// translation is in place gets its texts at once.
void RegisterProgramTextTable(const std::vector<TResourceString*>& table);
const std::vector<TResourceString*>& ClassLibraryTextTable();
// The English text of an entry (remembered before the first translation replaced it).
std::string EnglishText(const TResourceString& entry);

// A gettext template of every text of the program's tables, with the identifiers as reference
// comments, for translators to start from.
std::string BuildPotTemplate();

} // namespace capture
