/*
 * Switches the program's text tables between English and a translation read from gettext PO text.
 * LoadTranslation picks the language, remembers the English texts, takes the PO text from a file
 * or a registered resource, parses it into a lookup table and rewrites the table entries in place.
 * One shared state object holds the language, the lookup tables, the remembered English and the
 * resources. English has to be remembered before an entry is rewritten, because it is the key for
 * each later lookup and the way back. BuildPotTemplate goes in the other direction and writes the
 * English texts out as an untranslated template.
 */
#include "capture/toolkit/core/uLang.h"

#include "capture/core/uIniFiles.h"
#include "capture/core/uTxtDrivers.h"
#include "capture/core/uTxtIO.h"
#include "capture/core/uTxtSeq.h"
#include "capture/toolkit/core/lclstrconsts.h"
#include "capture/toolkit/core/uTxtUI.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>

namespace capture
{

namespace
{

// A null MsgTable is what marks English as in place, as TranslationLoaded tests only that pointer.
// A table that exists but is empty therefore still counts as a loaded translation.
struct TLangState
{
    std::string Current = "en";
    std::unique_ptr<TPoTable> MsgTable;
    // Filled from the program's PO text only. The class library's PO text is read without a
    // reverse table, so UntranslateText does not know its texts.
    std::unique_ptr<TPoTable> ReverseTable;
    // Entry id -> English text, taken from each entry before a translation first replaces it.
    std::unordered_map<std::string, std::string> English;
    // FindPoResource hands out pointers to these strings. Map nodes do not move, so a pointer
    // survives the registration of other names, while registering the same name again changes the
    // string behind it.
    std::map<std::string, std::string> Resources;
};

TLangState& State()
{
    // Built on the first call, so a unit that registers a table or resource during static
    // initialisation finds it ready, whatever the order of the units.
    static TLangState state;
    return state;
}

// The compiled-in translations are registered on the first use of any resource; a resource
// registered later (a test's) replaces one of the same name.
void EnsureEmbeddedResources()
{
    static bool done = false;
    if (done)
        return;
    // Set before the registration runs, because RegisterPoResource enters this function again.
    // With the flag set afterwards, each registration would start another one without end.
    done = true;
    RegisterEmbeddedPoResources();
}

std::string ToLf(std::string_view s)
{
    // Lookup keys use LF breaks, so a text written with CR LF in the code matches a msgid whose
    // breaks are \n.
    return platform::ReplaceAll(s, "\r\n", "\n");
}

std::string ToCrLf(std::string_view s)
{
    return platform::ReplaceAll(s, "\n", "\r\n");
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    // substr cuts the length to what is there, so a line shorter than the prefix compares unequal
    // and reads nothing past its end.
    return s.substr(0, prefix.size()) == prefix;
}

// Collects one PO entry from successive lines. state_ tells which part was read last and so where
// a continuation line goes: 0 nothing, 1 msgid, 2 msgstr, 3 msgctxt. A blank line ends the entry,
// and so does a comment, msgctxt or msgid that follows a msgstr, so entries need no blank line
// between them.
class TPoEntry
{
public:
    TPoEntry(TPoTable& table, TPoTable* reverse) : table_(table), reverse_(reverse) {}

    void Line(std::string_view raw)
    {
        const std::string line = platform::Trim(raw);
        if (line.empty())
            Flush();
        else if (line[0] == '#')
        {
            // A comment after a msgstr belongs to the next entry. The finished entry is stored
            // first, or a "#, fuzzy" line here would drop the wrong one.
            if (state_ == 2)
                Flush();
            if (StartsWith(line, "#,") && line.find("fuzzy") != std::string::npos)
                fuzzy_ = true;
        }
        else if (StartsWith(line, "msgctxt"))
        {
            if (state_ == 2)
                Flush();
            ctxt_ = PoQuotedText(line);
            // The context has a state of its own so that its continuation lines do not end up in
            // the msgid. It is not part of the lookup key: two entries that differ only in context
            // share one key.
            state_ = 3;
        }
        else if (StartsWith(line, "msgid"))
        {
            // After a msgctxt the state is 3, not 2, so the context and the fuzzy mark already
            // read stay with this entry.
            if (state_ == 2)
                Flush();
            id_ = PoQuotedText(line);
            state_ = 1;
        }
        else if (StartsWith(line, "msgstr"))
        {
            str_ = PoQuotedText(line);
            state_ = 2;
        }
        else if (line[0] == '"')
            AppendContinuation(PoQuotedText(line));
    }

    void Flush()
    {
        // The file header has an empty msgid and an untranslated entry an empty msgstr; neither is
        // stored. Fuzzy entries are left out too, so their texts stay English.
        if (state_ != 0 && !id_.empty() && !str_.empty() && !fuzzy_)
        {
            table_.emplace(ToLf(id_), ToCrLf(str_));
            // When two msgids share one msgstr, the reverse table keeps the first msgid, and that
            // is what UntranslateText returns for both.
            if (reverse_)
                reverse_->emplace(ToLf(str_), id_);
        }
        // The reset also runs for an entry that was not stored; otherwise its fuzzy mark or text
        // would carry over into the next one.
        id_.clear();
        str_.clear();
        ctxt_.clear();
        fuzzy_ = false;
        state_ = 0;
    }

private:
    void AppendContinuation(const std::string& text)
    {
        // In state 0 no entry is open, and a stray quoted line is ignored.
        if (state_ == 1)
            id_ += text;
        else if (state_ == 2)
            str_ += text;
        else if (state_ == 3)
            ctxt_ += text;
    }

    TPoTable& table_;
    TPoTable* reverse_;
    std::string id_, str_, ctxt_;
    bool fuzzy_ = false;
    int state_ = 0;
};

// When neither the place nor the system gives a folder, the result is empty and OpenPoSource tries
// the relative "languages/" and "../languages/".
std::string ProgramFolderOf(const TTranslationPlace& place)
{
    if (!place.ProgramFolder.empty())
        return platform::IncludeTrailingPathDelimiter(place.ProgramFolder);
    const std::string exe = platform::ExecutablePath();
    return exe.empty() ? std::string() : platform::IncludeTrailingPathDelimiter(platform::ExtractFileDir(exe));
}

// The PO text of a file in the two language folders, else of the compiled-in resource; false
// when neither exists.
bool OpenPoSource(const TTranslationPlace& place, const std::string& fileName, const std::string& resource,
                  std::string& text)
{
    const std::string folder = ProgramFolderOf(place);
    for (const std::string& dir : {folder + "languages/", folder + "../languages/"})
    {
        const std::string path = platform::ExpandFileName(dir + fileName);
        if (!platform::FileExists(path))
            continue;
        std::ifstream in(path, std::ios::binary);
        // A file that exists but cannot be opened does not end the search; the next folder and
        // then the resource are still tried.
        if (!in)
            continue;
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        return true;
    }
    // The resource comes last, so a PO file beside the program overrides the compiled-in text of
    // the same language.
    if (const std::string* embedded = FindPoResource(resource))
    {
        text = *embedded;
        return true;
    }
    return false;
}

// emplace leaves an id alone that is already known. When German is loaded after Czech, the entries
// hold Czech texts at this point, but the English stored by the first load stays.
void RememberEnglish(const std::vector<TResourceString*>& table)
{
    auto& english = State().English;
    for (TResourceString* entry : table)
        english.emplace(entry->Id, entry->Text);
}

// The conversions of a format pattern in order ("%.1f" -> 'f'); "%%" is no conversion. A '%'
// that starts no conversion the formatter takes (one at the end, a '*' width, an unknown type)
// stands as '?', so that a translation with one is refused where the English has none.
std::string Conversions(const std::string& pattern)
{
    // Stops at the first non-digit or at the end of the pattern, so j has to be tested against the
    // size before each later read.
    const auto digits = [&pattern](size_t& j)
    {
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
            ++j;
    };
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != '%')
            continue;
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%')
        {
            // Skips the second percent sign, so that it does not start a conversion: "%d %% %s"
            // gives "ds".
            i = j;
            continue;
        }
        // [index ":"] ["-"] [width] ["." precision] type, as the formatter reads it.
        const size_t start = j;
        // These digits may be an index or a width, and only a colon after them decides. For "%2:d"
        // j moves past the colon; for "%5d" it goes back to the start and the 5 is read again as
        // the width.
        digits(j);
        if (!(j > start && j < pattern.size() && pattern[j] == ':'))
            j = start;
        else
            ++j;
        if (j < pattern.size() && pattern[j] == '-')
            ++j;
        digits(j);
        if (j < pattern.size() && pattern[j] == '.')
        {
            ++j;
            digits(j);
        }
        // Lower-cased, so "%D" and "%d" count as the same conversion. '\0' stands for a pattern
        // that ended before a type.
        const char type = j < pattern.size() ? char(std::tolower(static_cast<unsigned char>(pattern[j]))) : '\0';
        out += type != '\0' && std::string_view("dufgsx").find(type) != std::string_view::npos ? type : '?';
        i = j;
    }
    return out;
}

// With a null translation each entry goes back to English. With a table, an entry that has no
// usable hit also gets its English text, so nothing of a former language remains.
void RewriteTable(const std::vector<TResourceString*>& table, const TPoTable* translation)
{
    for (TResourceString* entry : table)
    {
        // The lookup starts from the remembered English, not from entry->Text, which may hold
        // another language by now.
        const std::string english = EnglishText(*entry);
        // Without a table the iterator is only a placeholder; the condition below tests
        // translation first and so does not compare it. Example: "Stacking %d / %d: %s" has the
        // conversions "dds", and a translation that puts "%s" first has "sdd" and is refused.
        const auto hit = translation ? translation->find(ToLf(english)) : TPoTable::const_iterator{};
        // A translation that asks for other arguments would make every use of the text fail.
        if (translation && hit != translation->end() && Conversions(hit->second) == Conversions(english))
            entry->Text = hit->second;
        else
            entry->Text = english;
    }
}

// The program's tables: those of the units below this library, then the ones registered by the
// units above it.
std::vector<const std::vector<TResourceString*>*>& TextTables()
{
    // Holds addresses only, so a registered table has to live as long as the program uses
    // translations. The order here is also the order of the texts in the template.
    static std::vector<const std::vector<TResourceString*>*> tables = {
        &utxtcore::Table(), &utxtio::Table(), &utxtdrivers::Table(), &utxtui::Table(), &utxtseq::Table()};
    return tables;
}

void ReadPoText(const std::string& text, TPoTable& table, TPoTable* reverse)
{
    std::istringstream in(text);
    ReadPoFile(in, table, reverse);
}

} // namespace

const std::vector<TLanguage>& Languages()
{
    // The Czech name is split after \x8C because the "e" that follows is a hexadecimal digit and
    // would be read as part of the escape.
    static const std::vector<TLanguage> languages = {{"en", "English"},
                                                     {"cs", "\xC4\x8C"
                                                            "e\xC5\xA1tina"},
                                                     {"de", "Deutsch"},
                                                     {"es", "Espa\xC3\xB1ol"}};
    return languages;
}

// ReadLanguageSetting and LoadTranslation lower-case a code before they ask, so "DE" works there
// although it gives -1 here.
int32_t LanguageIndex(std::string_view code)
{
    const auto& languages = Languages();
    for (size_t i = 0; i < languages.size(); ++i)
        if (code == languages[i].Code)
            return int32_t(i);
    return -1;
}

std::string DefaultLanguageCode()
{
    return "en";
}

void ReadLanguageSetting(const std::string& settingsFile, std::string& code)
{
    // Set first, so that the caller has a valid code even when the file is missing.
    code = DefaultLanguageCode();
    if (!platform::FileExists(settingsFile))
        return;
    TQvIniFile ini(settingsFile);
    code = platform::LowerCase(platform::Trim(ini.ReadString("View", "Language", DefaultLanguageCode())));
    if (LanguageIndex(code) < 0)
        code = DefaultLanguageCode();
}

void SaveLanguageSetting(const std::string& settingsFile, const std::string& code)
{
    const std::string dir = platform::ExtractFileDir(settingsFile);
    // A bare file name has no folder part, and then there is nothing to create.
    if (!dir.empty() && !platform::ForceDirectories(dir))
        throw platform::EInOutError("Cannot create folder " + dir);
    TQvIniFile ini(settingsFile);
    ini.WriteString("View", "Language", code);
}

std::string PoQuotedText(std::string_view line)
{
    const size_t first = line.find('"');
    const size_t last = line.rfind('"');
    // Covers a line with no quote and a line with a single one. For two adjacent quotes the inner
    // part has length 0, which also gives an empty text.
    if (first == std::string_view::npos || last == first)
        return {};
    const std::string_view inner = line.substr(first + 1, last - first - 1);
    std::string out;
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i)
    {
        const char c = inner[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == inner.size())
        {
            out += c;
            continue;
        }
        // The escaped character is consumed together with its backslash. Two backslashes and an
        // "n" therefore give one backslash and the letter n, not a line break.
        const char next = inner[++i];
        switch (next)
        {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // An unknown escape keeps both characters, so the text loses nothing.
            out += '\\';
            out += next;
        }
    }
    return out;
}

void ReadPoFile(std::istream& stream, TPoTable& table, TPoTable* reverse)
{
    TPoEntry entry(table, reverse);
    std::string line;
    bool first = true;
    while (std::getline(stream, line))
    {
        // A UTF-8 byte-order mark belongs to the file, not to its first line.
        if (first && StartsWith(line, "\xEF\xBB\xBF"))
            line.erase(0, 3);
        first = false;
        entry.Line(line);
    }
    // The last entry may have no blank line after it; without this call it would be lost.
    entry.Flush();
}

void RegisterPoResource(const std::string& name, std::string text)
{
    // The compiled-in set has to be registered before the assignment, or it would later overwrite
    // the text given here.
    EnsureEmbeddedResources();
    State().Resources[name] = std::move(text);
}

const std::string* FindPoResource(const std::string& name)
{
    EnsureEmbeddedResources();
    const auto& resources = State().Resources;
    const auto hit = resources.find(name);
    return hit == resources.end() ? nullptr : &hit->second;
}

const std::vector<const std::vector<TResourceString*>*>& ProgramTextTables()
{
    return TextTables();
}

void RegisterProgramTextTable(const std::vector<TResourceString*>& table)
{
    auto& tables = TextTables();
    // Tables are compared by address, not by content.
    if (std::find(tables.begin(), tables.end(), &table) != tables.end())
        return;
    tables.push_back(&table);
    if (TranslationLoaded())
    {
        // Remembering comes before rewriting; in the other order the translation would be stored
        // as English. With English in place neither is needed, and the next LoadTranslation picks
        // the table up.
        RememberEnglish(table);
        RewriteTable(table, State().MsgTable.get());
    }
}

const std::vector<TResourceString*>& ClassLibraryTextTable()
{
    return lclstrconsts::Table();
}

std::string EnglishText(const TResourceString& entry)
{
    const auto& english = State().English;
    const auto hit = english.find(entry.Id);
    // An entry not yet remembered has not been rewritten here, so its own text is the English one.
    // The lookup goes by id, so an id has to be unique across all tables.
    return hit == english.end() ? entry.Text : hit->second;
}

void LoadTranslation(const std::string& code, const TTranslationPlace& place)
{
    TLangState& state = State();
    const std::string lang = platform::LowerCase(code);
    state.Current = LanguageIndex(lang) >= 0 ? lang : DefaultLanguageCode();
    // Both tables are dropped before the language is examined, so on the English path
    // TranslationLoaded gives false.
    state.MsgTable.reset();
    state.ReverseTable.reset();
    if (state.Current == DefaultLanguageCode())
    {
        // Back to the English texts of every table a former translation rewrote.
        for (const auto* table : ProgramTextTables())
            RewriteTable(*table, nullptr);
        RewriteTable(ClassLibraryTextTable(), nullptr);
        return;
    }
    for (const auto* table : ProgramTextTables())
        RememberEnglish(*table);
    RememberEnglish(ClassLibraryTextTable());

    // Created even if no PO source is found. The tables then stay empty, the texts are English,
    // and TranslationLoaded still gives true.
    state.MsgTable = std::make_unique<TPoTable>();
    state.ReverseTable = std::make_unique<TPoTable>();
    const std::string upper = platform::UpperCase(state.Current);
    std::string text;
    if (OpenPoSource(place, place.ProgramName + "." + state.Current + ".po", "PO_" + upper, text))
        ReadPoText(text, *state.MsgTable, state.ReverseTable.get());
    for (const auto* table : ProgramTextTables())
        RewriteTable(*table, state.MsgTable.get());

    // Local to this call: the table serves only the rewrite below, so TranslateText does not
    // search the class library's translations.
    TPoTable lcl;
    if (OpenPoSource(place, "lclstrconsts." + state.Current + ".po", "PO_LCL_" + upper, text))
        ReadPoText(text, lcl, nullptr);
    // Runs even when nothing was read, because the entries may still hold the language loaded
    // before.
    RewriteTable(ClassLibraryTextTable(), &lcl);
}

std::string CurrentLanguage()
{
    return State().Current;
}

bool TranslationLoaded()
{
    return State().MsgTable != nullptr;
}

// An unknown text comes back unchanged. A hit has CR LF breaks, whatever breaks the argument had.
std::string TranslateText(const std::string& s)
{
    const TPoTable* table = State().MsgTable.get();
    if (!table || s.empty())
        return s;
    const auto hit = table->find(ToLf(s));
    return hit == table->end() ? s : hit->second;
}

// A hit has the breaks of the msgid as read from the PO text, so it may differ from the original
// text in its line breaks.
std::string UntranslateText(const std::string& s)
{
    const TPoTable* table = State().ReverseTable.get();
    if (!table || s.empty())
        return s;
    const auto hit = table->find(ToLf(s));
    return hit == table->end() ? s : hit->second;
}

namespace
{

// The counterpart of PoQuotedText: what is escaped here is resolved there, except that a CR is
// dropped.
std::string PoEscaped(std::string_view s)
{
    std::string out;
    for (const char c : s)
    {
        switch (c)
        {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            break; // line breaks are written as \n only
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string BuildPotTemplate()
{
    // The header is an entry with an empty msgid, which TPoEntry skips when a filled-in template
    // is read back.
    std::string out = "msgid \"\"\nmsgstr \"\"\n"
                      "\"Project-Id-Version: OrvoCapture\\n\"\n"
                      "\"PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\\n\"\n"
                      "\"Last-Translator: FULL NAME <EMAIL@ADDRESS>\\n\"\n"
                      "\"Language-Team: LANGUAGE <LL@li.org>\\n\"\n"
                      "\"Language: \\n\"\n"
                      "\"MIME-Version: 1.0\\n\"\n"
                      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                      "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    std::map<std::string, std::vector<std::string>> ids; // English text -> identifiers, sorted
    // The map sorts by text, so this list keeps the order in which the texts first appear in the
    // tables.
    std::vector<std::string> order;
    for (const auto* table : ProgramTextTables())
        for (const TResourceString* entry : *table)
        {
            // Taken from the remembered English, so the template is the same whatever language is
            // loaded.
            const std::string english = ToLf(EnglishText(*entry));
            // An empty msgid would read as a second file header.
            if (english.empty())
                continue;
            auto& list = ids[english];
            // An empty list means the text is new, so the test has to come before the id is added.
            // Two ids with the same English give one entry with two "#:" lines.
            if (list.empty())
                order.push_back(english);
            list.push_back(entry->Id);
        }
    for (const std::string& english : order)
    {
        out += "\n";
        for (const std::string& id : ids[english])
            out += "#: " + id + "\n";
        out += "msgid \"" + PoEscaped(english) + "\"\nmsgstr \"\"\n";
    }
    return out;
}

} // namespace capture
