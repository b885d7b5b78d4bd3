/*
 * Checks the PO parser on texts held in memory, the stored language setting, and the loading of
 * translations into the global text tables. Parser cases go through Parse; loader cases write PO
 * files into a temporary folder tree, call LoadTranslation and read the text objects it rewrote.
 * Those objects and the registered resources outlive a test, so the fixture clears them after each
 * one. Some tests run msgfmt or cmake and fail where these tools can't be started.
 */
#include "capture/toolkit/core/uLang.h"

#include "capture/core/uTxtCore.h"
#include "capture/core/uTxtSeq.h"
#include "capture/toolkit/core/lclstrconsts.h"
#include "capture/toolkit/core/uTxtUI.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>
#include <sstream>

namespace capture
{
namespace
{

using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;

// The header entry, with its empty msgid. msgfmt --check looks for these fields, and nplurals=2
// has to agree with the two indexed msgstr lines of the plural entry.
const char* const kHeader = "msgid \"\"\n"
                            "msgstr \"\"\n"
                            "\"Project-Id-Version: OrvoCapture\\n\"\n"
                            "\"PO-Revision-Date: 2026-01-01 00:00+0000\\n\"\n"
                            "\"Last-Translator: none\\n\"\n"
                            "\"Language-Team: none\\n\"\n"
                            "\"Language: de\\n\"\n"
                            "\"MIME-Version: 1.0\\n\"\n"
                            "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                            "\"Content-Transfer-Encoding: 8bit\\n\"\n"
                            "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n";

// With a null reverse only the forward table is asked for.
TPoTable Parse(const std::string& text, TPoTable* reverse = nullptr)
{
    TPoTable table;
    std::istringstream in(text);
    ReadPoFile(in, table, reverse);
    return table;
}

// Puts every text table back to English (a language without any source rewrites them all).
void ResetToEnglish()
{
    TTempDir empty;
    TTranslationPlace place;
    place.ProgramFolder = empty.Path();
    // cs has neither a file here nor an embedded resource, so the tables fall back to English. en
    // comes last and leaves no translation loaded.
    LoadTranslation("cs", place);
    LoadTranslation("en", place);
}

// A well-formed file that gettext accepts exercises the whole grammar at once.
TEST(PoFile, WellFormedFileParsesAsGettextReadsIt)
{
    // The literals are cut after \x96 because a C++ hex escape takes in all hex digits that
    // follow, and the f of the next letters would join it.
    const std::string po = std::string(kHeader) + "\n#: utxtui.rsarrowsstep10msupto\n"
                                                  "msgid \"\"\n\"Arrows: step \"\n\"10 ms\"\n"
                                                  "msgstr \"Pfeile: \"\n\"10 ms\"\n"
                                                  "\n#, fuzzy\nmsgid \"Camera\"\nmsgstr \"Kamera\"\n"
                                                  "\nmsgid \"Mount\"\nmsgstr \"\"\n"
                                                  "\nmsgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"\xC3\x96"
                                                  "ffnen\"\n"
                                                  "\nmsgid \"Line\\none\"\nmsgstr \"Zeile\\neins\"\n"
                                                  "\nmsgid \"Tab\\tq\\\"b\\\\\"\nmsgstr \"T\\tQ\\\"B\\\\\"\n"
                                                  "\nmsgid \"%d frame\"\nmsgid_plural \"%d frames\"\n"
                                                  "msgstr[0] \"%d Bild\"\nmsgstr[1] \"%d Bilder\"\n"
                                                  "#~ msgid \"Old\"\n#~ msgstr \"Alt\"\n";
    TTempDir dir;
    WriteTextFile(dir / "ok.po", po);
    const auto check = RunTool({"msgfmt", "--check", "-o", "/dev/null", dir / "ok.po"});
    // Stops the test here: if gettext refuses the sample, the comparisons below say nothing about
    // the parser.
    ASSERT_EQ(check.ExitCode, 0) << check.Output;

    TPoTable reverse;
    const TPoTable table = Parse(po, &reverse);
    EXPECT_EQ(table.at("Arrows: step 10 ms"), "Pfeile: 10 ms");
    EXPECT_EQ(table.count("Camera"), 0u) << "fuzzy";
    EXPECT_EQ(table.count("Mount"), 0u) << "empty msgstr";
    EXPECT_EQ(table.count(""), 0u) << "header";
    EXPECT_EQ(table.at("Open"), "\xC3\x96"
                                "ffnen")
        << "context read, not part of the key";
    EXPECT_EQ(table.at("Line\none"), "Zeile\r\neins");
    EXPECT_EQ(table.at("Tab\tq\"b\\"), "T\tQ\"B\\");
    // The plural line starts with msgid, the indexed lines with msgstr: the last one stays.
    EXPECT_EQ(table.at("%d frames"), "%d Bilder");
    // The reverse key has a plain LF, although the forward table stores the same msgstr with CR
    // LF.
    EXPECT_EQ(reverse.at("Zeile\neins"), "Line\none");
    // Arrows, Open, Line, Tab and the plural. The header, the fuzzy Camera, the untranslated Mount
    // and the obsolete entry marked #~ are left out.
    EXPECT_EQ(table.size(), 5u);
}

// Three entries: A to X, A to Y, B to X. The forward table refuses the second A and the reverse
// table the second X, which leaves two keys in each.
TEST(PoFile, DuplicatesKeepTheFirstInBothDirections)
{
    TPoTable reverse;
    const TPoTable table = Parse("msgid \"A\"\nmsgstr \"X\"\n\nmsgid \"A\"\nmsgstr \"Y\"\n\n"
                                 "msgid \"B\"\nmsgstr \"X\"\n",
                                 &reverse);
    EXPECT_EQ(table.at("A"), "X");
    EXPECT_EQ(table.at("B"), "X");
    EXPECT_EQ(reverse.at("X"), "A");
    EXPECT_EQ(reverse.at("Y"), "A") << "the reverse table is filled independently";
    EXPECT_EQ(reverse.size(), 2u);
}

TEST(PoFile, LineBreaksNormaliseBothWays)
{
    // CR LF file lines, and a msgid holding CR LF itself: the key has LF, the value CR LF.
    TPoTable reverse;
    const TPoTable table = Parse("msgid \"a\\r\\nb\"\r\nmsgstr \"c\\r\\nd\\ne\"\r\n\r\n", &reverse);
    // The CR written in the msgstr stays and the LF behind it grows to CR LF, hence two CRs after
    // c; the bare LF after d gets one.
    EXPECT_EQ(table.at("a\nb"), "c\r\r\nd\r\ne") << "every LF of the msgstr becomes CR LF";
    EXPECT_EQ(reverse.at("c\nd\ne"), "a\r\nb") << "the reverse value is the msgid as written";
}

// One malformed text and the single key looked up in its table. Text and Key are std::string
// because some cases hold NUL bytes, which would end a C string early.
struct TBadPo
{
    const char* Name;
    std::string Text;
    std::string Key;
    std::string Value; // empty: the key is absent
};

TEST(PoFile, MalformedInputGivesTheGrammarsResult)
{
    // In the file, the trailing backslash case reads msgid "a\": the last quote of the line still
    // closes the text and the lone backslash is kept, so the key is a\. Strings with NUL bytes are
    // built with an explicit length, as the constructor would otherwise stop at the first NUL.
    const std::vector<TBadPo> cases = {
        {"unterminated quote", "msgid \"abc\nmsgstr \"x\"\n", "abc", ""},
        {"unterminated keeps later entries", "msgid \"abc\nmsgstr \"x\"\n\nmsgid \"k\"\nmsgstr \"v\"\n", "k", "v"},
        {"trailing backslash", "msgid \"a\\\"\nmsgstr \"b\\\\\"\n", "a\\", "b\\"},
        {"backslash last before quote", "msgid \"a\\\\\"\nmsgstr \"b\\\"\"\n", "a\\", "b\""},
        {"NUL bytes inside", std::string("msgid \"a\0b\"\nmsgstr \"c\"\n", 22), std::string("a\0b", 3), "c"},
        {"NUL line ends", std::string("msgid \"a\"\0\nmsgstr \"c\"\0\n", 24), "a", "c"},
        {"byte-order mark", "\xEF\xBB\xBFmsgid \"a\"\nmsgstr \"c\"\n", "a", "c"},
        {"invalid UTF-8 kept as bytes", "msgid \"\xFF\xC3\"\nmsgstr \"\xC0\x80\"\n", "\xFF\xC3", "\xC0\x80"},
        {"garbage lines ignored", "hello\nmsgid \"a\"\nworld\nmsgstr \"c\"\n\"\"\n", "a", "c"},
        {"continuation before any keyword", "\"x\"\nmsgid \"a\"\nmsgstr \"c\"\n", "a", "c"},
        {"no final newline", "msgid \"a\"\nmsgstr \"c\"", "a", "c"},
        {"comment flushes a msgstr", "msgid \"a\"\nmsgstr \"c\"\n# note\n\"more\"\n", "a", "c"},
    };
    for (const TBadPo& c : cases)
    {
        const TPoTable table = Parse(c.Text);
        // Empty can stand for absent because an entry with an empty msgstr never enters the table.
        if (c.Value.empty())
            EXPECT_EQ(table.count(c.Key), 0u) << c.Name;
        else
        {
            // at() throws on a missing key, so the count is asserted first; a failure here also
            // ends the remaining cases.
            ASSERT_EQ(table.count(c.Key), 1u) << c.Name;
            EXPECT_EQ(table.at(c.Key), c.Value) << c.Name;
        }
    }
    // A 10 MiB msgid on one line has to come back whole, so the parser can't work with a fixed
    // line length.
    const std::string huge(10 * 1024 * 1024, 'x');
    const TPoTable table = Parse("msgid \"" + huge + "\"\nmsgstr \"y\"\n");
    EXPECT_EQ(table.at(huge), "y");
}

TEST(Language, TableSettingAndGarbageCodes)
{
    EXPECT_EQ(LanguageIndex("en"), 0);
    EXPECT_EQ(LanguageIndex("es"), 3);
    EXPECT_EQ(Languages()[1].Name, std::string("\xC4\x8C"
                                               "e\xC5\xA1tina"));
    // The lookup is exact: neither upper case nor a trailing blank is forgiven. Tidying a stored
    // code is left to ReadLanguageSetting, tested below.
    for (const char* garbage : {"DE", "de ", "", "fr", "\xFF", "dee"})
        EXPECT_EQ(LanguageIndex(garbage), -1) << garbage;

    TTempDir dir;
    // Starts with a value that is no language, to show that a missing file sets en and does not
    // leave the variable as it was.
    std::string code = "xx";
    ReadLanguageSetting(dir / "missing.cfg", code);
    EXPECT_EQ(code, "en");
    // Blanks and control characters are trimmed at both ends and the case is lowered, so "  DE"
    // with a tab gives de. A blank inside stays, so "c s" is unknown and gives en, as do fr and an
    // empty setting.
    const std::vector<std::pair<std::string, std::string>> cases = {{"  DE\t", "de"},
                                                                    {"fr", "en"},
                                                                    {"", "en"},
                                                                    {"\x01"
                                                                     "Es"
                                                                     "\x02",
                                                                     "es"},
                                                                    {"c s", "en"}};
    for (const auto& [stored, expected] : cases)
    {
        WriteTextFile(dir / "s.cfg", "[View]\nLanguage=" + stored + "\n");
        ReadLanguageSetting(dir / "s.cfg", code);
        EXPECT_EQ(code, expected) << stored;
    }
    // Neither new nor new/folder exists yet; saving has to create both.
    SaveLanguageSetting(dir / "new/folder/s.cfg", "cs");
    ReadLanguageSetting(dir / "new/folder/s.cfg", code);
    EXPECT_EQ(code, "cs");
}

// Gives each test a program folder, bin, with one languages folder inside it and one beside it,
// the two places where PO files are searched. The folders are new for each test, the text tables
// are not.
class Translation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        place_.ProgramFolder = dir_ / "bin";
        platform::ForceDirectories(dir_ / "bin/languages");
        platform::ForceDirectories(dir_ / "languages");
    }
    void TearDown() override
    {
        // Emptied before the reset, so that German text embedded by one test can't serve as the
        // fallback of the next.
        RegisterPoResource("PO_DE", "");
        RegisterPoResource("PO_LCL_DE", "");
        ResetToEnglish();
    }
    TTempDir dir_;
    TTranslationPlace place_;
};

// Each step adds a source that outranks the one before: the embedded resource, then the languages
// folder beside bin, then the one inside bin.
TEST_F(Translation, FolderOrderThenEmbeddedFallback)
{
    // A copy, since loading rewrites Text in place.
    const std::string english = utxtcore::rscamera.Text;
    RegisterPoResource("PO_DE", "msgid \"Camera\"\nmsgstr \"Kamera (eingebettet)\"\n");
    // Upper case is accepted here, and the current language is still reported as de.
    LoadTranslation("DE", place_);
    EXPECT_EQ(CurrentLanguage(), "de");
    EXPECT_EQ(utxtcore::rscamera.Text, "Kamera (eingebettet)");

    WriteTextFile(dir_ / "languages/OrvoCapture.de.po", "msgid \"Camera\"\nmsgstr \"Kamera (oben)\"\n");
    LoadTranslation("de", place_);
    EXPECT_EQ(utxtcore::rscamera.Text, "Kamera (oben)");

    WriteTextFile(dir_ / "bin/languages/OrvoCapture.de.po", "msgid \"Camera\"\nmsgstr \"Kamera\"\n");
    LoadTranslation("de", place_);
    EXPECT_EQ(utxtcore::rscamera.Text, "Kamera");
    EXPECT_EQ(TranslateText(english), "Kamera");
    EXPECT_EQ(UntranslateText("Kamera"), english);
    // A text without an entry comes back unchanged, so callers can pass anything.
    EXPECT_EQ(UntranslateText("unknown"), "unknown");
    EXPECT_EQ(TranslateText(""), "");

    // The simulator reads its own file.
    place_.ProgramName = "OrvoSkySim";
    // Both OrvoCapture files are still there, but the program name is part of the file name. No
    // OrvoSkySim file exists, so the embedded text is used again.
    LoadTranslation("de", place_);
    EXPECT_EQ(utxtcore::rscamera.Text, "Kamera (eingebettet)");
}

TEST_F(Translation, TablesGetTranslationOrEnglishAndEnglishUnloads)
{
    // The pieces of the msgid are joined with nothing between them and must equal the English text
    // of the program exactly, or the entry finds no text to replace.
    WriteTextFile(dir_ / "bin/languages/OrvoCapture.es.po",
                  "msgid \"\"\n\"Arrows: step 10 ms up to 1 s, 1 s up to 10 s, \"\n"
                  "\"10 s up to 2 min, then 1 min.\"\nmsgstr \"Flechas:\\npaso\"\n");
    // Writes the old content back with a second entry behind it. No blank line parts the two, so
    // the new msgid itself has to end the first entry.
    WriteTextFile(dir_ / "bin/languages/OrvoCapture.es.po",
                  ReadTextFile(dir_ / "bin/languages/OrvoCapture.es.po") +
                      "msgid \"no measured point\"\nmsgstr \"ning\xC3\xBAn punto medido\"\n");
    WriteTextFile(dir_ / "bin/languages/lclstrconsts.es.po", "msgid \"Cancel\"\nmsgstr \"Cancelar\"\n");
    LoadTranslation("es", place_);
    EXPECT_TRUE(TranslationLoaded());
    EXPECT_EQ(utxtseq::rsnomeasuredpoint.Text, "ning\xC3\xBAn punto medido");
    EXPECT_EQ(utxtui::rsarrowsstep10msupto.Text, "Flechas:\r\npaso");
    EXPECT_EQ(UntranslateText("Flechas:\r\npaso"),
              "Arrows: step 10 ms up to 1 s, 1 s up to 10 s, 10 s up to 2 min, then 1 min.");
    EXPECT_EQ(lclstrconsts::rsmbcancel.Text, "Cancelar");
    // OK and Camera have no entry in the Spanish files and stay English, while their neighbours
    // are translated.
    EXPECT_EQ(lclstrconsts::rsmbok.Text, "&OK");
    EXPECT_EQ(utxtcore::rscamera.Text, "Camera");

    // A second language without that entry puts the English text back.
    WriteTextFile(dir_ / "bin/languages/OrvoCapture.cs.po", "msgid \"Camera\"\nmsgstr \"Kamera\"\n");
    LoadTranslation("cs", place_);
    EXPECT_EQ(utxtui::rsarrowsstep10msupto.Text.substr(0, 7), "Arrows:");
    // There is no lclstrconsts file for cs, yet the Spanish Cancel must not stay behind.
    EXPECT_EQ(lclstrconsts::rsmbcancel.Text, "Cancel");
    EXPECT_EQ(utxtseq::rsnomeasuredpoint.Text, "no measured point");

    LoadTranslation("en", place_);
    EXPECT_FALSE(TranslationLoaded());
    EXPECT_EQ(TranslateText("Camera"), "Camera");
    // With the translation unloaded, the reverse lookup knows no Kamera and returns its input.
    EXPECT_EQ(UntranslateText("Kamera"), "Kamera");
    // An unknown code is treated as en.
    LoadTranslation("klingon", place_);
    EXPECT_EQ(CurrentLanguage(), "en");
}

// A translation is taken only where the formatter takes it with the English text's arguments: a
// '%' that starts no conversion the formatter knows would make every later use of the text throw.
TEST_F(Translation, TranslationsThatAskForOtherArgumentsAreRefused)
{
    struct TCase
    {
        const char* Translation;
        bool Taken;
    };
    // The one argument is an integer. %0:d names it by index and %% is a literal percent sign, so
    // both pass. %s wants another type, %*d and a second %d want one argument more, and a lone %,
    // %. or %z forms no conversion.
    const TCase cases[] = {
        {"%-6d Dateien", true},
        {"%0:d Dateien (100%%)", true},
        {"%s Dateien", false},
        {"%d Dateien %", false},
        {"%*d Dateien", false},
        {"%d Dateien, %.", false},
        {"%d Dateien %z", false},
        {"%d Dateien %d", false},
    };
    // Copied before the loop, because the msgid must stay English while Text changes.
    const std::string english = utxtui::rsdfiles.Text;
    for (const TCase& c : cases)
    {
        WriteTextFile(dir_ / "bin/languages/OrvoCapture.de.po",
                      "msgid \"" + english + "\"\nmsgstr \"" + c.Translation + "\"\n");
        LoadTranslation("de", place_);
        // The third case follows one that was taken, so it also shows that a refused translation
        // brings English back and does not leave the previous text standing.
        EXPECT_EQ(utxtui::rsdfiles.Text, c.Taken ? c.Translation : english) << c.Translation;
        EXPECT_NO_THROW(platform::Format(utxtui::rsdfiles.Text, {12})) << c.Translation;
    }
}

// The translations the toolkit's own texts get, from the PO files of tests/po.
TEST_F(Translation, EveryLanguageFromItsFilesBesideTheProgram)
{
    struct TExpect
    {
        const char* Code;
        const char* Hint;
        const char* Cancel;
    };
    const TExpect cases[] = {
        {"cs",
         "Prav\xC3\xA9 tla\xC4\x8D\xC3\xADtko: p\xC5\x99"
         "ednastaven\xC3\xA9 \xC4\x8D"
         "asy.",
         "Zru\xC5\xA1it"},
        {"de", "Rechte Maustaste: voreingestellte Zeiten.", "Abbrechen"},
        {"es", "Bot\xC3\xB3n derecho: tiempos predefinidos.", "Cancelar"},
    };
    const std::string fixtures = orvo::testing::SourceDir() + "/capture/toolkit/core/tests/po/";
    for (const TExpect& c : cases)
    {
        // Files of the earlier languages stay in the folder, so the code in the file name has to
        // pick the right pair.
        for (const char* name : {"OrvoCapture.", "lclstrconsts."})
        {
            const std::string file = std::string(name) + c.Code + ".po";
            const auto check = RunTool({"msgfmt", "--check", "-o", "/dev/null", fixtures + file});
            EXPECT_EQ(check.ExitCode, 0) << check.Output;
            WriteTextFile(dir_ / ("bin/languages/" + file), ReadTextFile(fixtures + file));
        }
        LoadTranslation(c.Code, place_);
        EXPECT_EQ(CurrentLanguage(), c.Code);
        EXPECT_EQ(utxtui::rsrightbuttonpresettimes.Text, c.Hint);
        EXPECT_EQ(lclstrconsts::rsmbcancel.Text, c.Cancel);
        // This msgid spans several lines; if they were joined wrongly, the entry would not match
        // and the English text would remain.
        EXPECT_NE(utxtui::rsarrowsstep10msupto.Text.substr(0, 6), "Arrows") << "joined over two lines";
        EXPECT_EQ(UntranslateText(c.Hint), "Right button: preset times.");
    }
}

// The build compiles in every PO file of the repository's languages folder under its resource name.
TEST(EmbeddedPo, GeneratorRegistersEveryFileByName)
{
    TTempDir dir;
    const std::string script = orvo::testing::SourceDir() + "/capture/toolkit/core/EmbedPo.cmake";
    WriteTextFile(dir / "OrvoCapture.de.po", "msgid \"Camera\"\nmsgstr \"Kamera \xC3\xA4\"\n");
    WriteTextFile(dir / "lclstrconsts.es.po", "msgid \"Cancel\"\nmsgstr \"Cancelar\"\n");
    // Neither a program text file nor an lclstrconsts file by its name, so the generator has to
    // pass it over.
    WriteTextFile(dir / "notes.po", "msgid \"x\"\nmsgstr \"y\"\n");
    // cmake wants the -D definitions before -P, or the script doesn't see them.
    const auto run = RunTool({"cmake", "-DLANG_DIR=" + dir.Path(), "-DOUTPUT=" + (dir / "out.cpp"), "-P", script});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string source = ReadTextFile(dir / "out.cpp");
    // The content is written as hex escapes, so quotes, line breaks and non-ASCII letters in a PO
    // file can't break the generated source.
    EXPECT_NE(source.find("RegisterPoResource(\"PO_DE\", std::string(\"\\x6d\\x73"), std::string::npos) << source;
    EXPECT_NE(source.find("RegisterPoResource(\"PO_LCL_ES\""), std::string::npos);
    EXPECT_EQ(source.find("notes"), std::string::npos);
    EXPECT_EQ(source.find("\"x\""), std::string::npos);
    // The repository holds no translation yet: nothing is compiled in.
    EXPECT_EQ(FindPoResource("PO_CS"), nullptr);
}

} // namespace
} // namespace capture
