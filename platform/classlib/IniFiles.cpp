// INI files in memory, with the class library's reading rules and writer layout.
//
// A file is held as its sections in file order, each with its lines in order. Key lines
// carry the key and value as read (trimmed); comment lines and lines without "=" are kept
// as they stand, so that rewriting a file loses nothing, but reads never see them.

#include "platform/classlib/IniFiles.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/Process.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

namespace platform
{

namespace
{

struct TIniLine
{
    bool isKey = false;
    std::string key; // the raw line when not a key line
    std::string value;
};

struct TIniSection
{
    std::string name;
    std::vector<TIniLine> lines;
};

// Only ";" starts a comment, as in the class library: "#a=1" is the key "#a".
bool IsCommentLine(std::string_view trimmed)
{
    return !trimmed.empty() && trimmed[0] == ';';
}

// Keys and values cannot hold a line end in an INI text: each CR LF, CR or LF becomes a blank,
// so that a written value can never start a line of its own (a forged section or key).
std::string OneLine(std::string_view s)
{
    std::string r = ReplaceAll(s, "\r\n", " ");
    for (char& c : r)
        if (c == '\r' || c == '\n')
            c = ' ';
    return r;
}

bool PathExists(const std::string& name)
{
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

} // namespace

struct TMemIniFile::TData
{
    std::vector<std::string> preamble; // lines before the first section
    std::vector<TIniSection> sections;
    // The position of each section by its upper-cased name, so that finding a section does not
    // grow with their number (a job of 20 000 images has as many sections).
    std::unordered_map<std::string, size_t> index;

    // The first section and key of the name in any letter case (const and non-const users).
    template <typename TSelf> static auto* FindSectionIn(TSelf& self, std::string_view name)
    {
        const auto it = self.index.find(UpperCase(name));
        return it == self.index.end() ? static_cast<decltype(&self.sections.front())>(nullptr)
                                      : &self.sections[it->second];
    }

    TIniSection& AddSection(std::string name)
    {
        index.emplace(UpperCase(name), sections.size());
        return sections.emplace_back(TIniSection{std::move(name), {}});
    }

    void ClearSections()
    {
        sections.clear();
        index.clear();
    }

    void EraseSectionAt(size_t position)
    {
        sections.erase(sections.begin() + std::ptrdiff_t(position));
        index.clear();
        for (size_t i = 0; i < sections.size(); ++i)
            index.emplace(UpperCase(sections[i].name), i);
    }

    template <typename TSection> static auto* FindKeyIn(TSection& s, std::string_view key)
    {
        for (auto& line : s.lines)
            if (line.isKey && SameText(line.key, key))
                return &line;
        return static_cast<decltype(&s.lines.front())>(nullptr);
    }

    TIniSection* FindSection(std::string_view name) { return FindSectionIn(*this, name); }
    const TIniSection* FindSection(std::string_view name) const { return FindSectionIn(*this, name); }

    const TIniLine* FindKey(std::string_view section, std::string_view key) const
    {
        const TIniSection* s = FindSection(section);
        return s ? FindKeyIn(*s, key) : nullptr;
    }

    void Parse(std::string_view text)
    {
        preamble.clear();
        ClearSections();
        TIniSection* current = nullptr;
        bool first = true;
        for (const std::string& raw : SplitLines(text))
        {
            std::string line = Trim(raw);
            // Byte-order marks written by Windows editors are not part of the first line.
            while (first && line.starts_with("\xEF\xBB\xBF"))
                line = Trim(std::string_view(line).substr(3));
            if (line.empty())
                continue;
            first = false;
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            {
                const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
                // A section that appears again continues the first one.
                current = FindSection(name);
                if (!current)
                    current = &AddSection(name);
                continue;
            }
            TIniLine entry;
            const size_t eq = line.find('=');
            if (!IsCommentLine(line) && eq != std::string::npos)
            {
                entry.isKey = true;
                entry.key = Trim(std::string_view(line).substr(0, eq));
                entry.value = Trim(std::string_view(line).substr(eq + 1));
            }
            else
                entry.key = line;
            if (current)
                current->lines.push_back(std::move(entry));
            else
                preamble.push_back(line);
        }
    }

    std::string Text() const
    {
        // Lines before the first section come first, then the sections with one blank line
        // between two of them.
        std::vector<std::string> out = preamble;
        for (const TIniSection& s : sections)
        {
            if (&s != &sections.front())
                out.emplace_back();
            out.push_back("[" + s.name + "]");
            for (const TIniLine& line : s.lines)
                out.push_back(line.isKey ? line.key + "=" + line.value : line.key);
        }
        return JoinLines(out, "\r\n");
    }
};

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)), data_(std::make_unique<TData>())
{
    Reload();
}

void TMemIniFile::Reload()
{
    data_->preamble.clear();
    data_->ClearSections();
    if (fileName_.empty() || !PathExists(fileName_))
        return;
    std::string text;
    if (!ReadWholeFile(fileName_, text))
        throw EInOutError("cannot read " + fileName_ + ": " + std::strerror(errno));
    data_->Parse(text);
}

TMemIniFile::~TMemIniFile() = default;

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    const TIniLine* line = data_->FindKey(section, key);
    return line ? line->value : std::string(def);
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const
{
    int32_t v = 0;
    return TryIniStrToInt(ReadString(section, key, ""), v) ? v : def;
}

int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const
{
    int64_t v = 0;
    return TryIniStrToInt64(ReadString(section, key, ""), v) ? v : def;
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    int64_t v = 0;
    return TryStrToInt64(ReadString(section, key, ""), v) ? v != 0 : def;
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const
{
    double v = 0;
    return TryStrToFloat(Trim(ReadString(section, key, "")), v) ? v : def;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    TIniSection* s = data_->FindSection(section);
    if (!s)
        s = &data_->AddSection(OneLine(section));
    if (TIniLine* line = TData::FindKeyIn(*s, key))
        line->value = OneLine(value);
    else
        s->lines.push_back(TIniLine{true, OneLine(key), OneLine(value)});
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::WriteFloat(std::string_view section, std::string_view key, double value)
{
    WriteString(section, key, FloatToStr(value));
}

bool TMemIniFile::SectionExists(std::string_view section) const
{
    return data_->FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return data_->FindKey(section, key) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const TIniSection& s : data_->sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const TIniSection* s = data_->FindSection(section))
        for (const TIniLine& line : s->lines)
            if (line.isKey)
                keys.push_back(line.key);
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const
{
    std::vector<std::string> lines;
    if (const TIniSection* s = data_->FindSection(section))
        for (const TIniLine& line : s->lines)
            if (line.isKey)
                lines.push_back(line.key + "=" + line.value);
    return lines;
}

void TMemIniFile::EraseSection(std::string_view section)
{
    if (const TIniSection* s = data_->FindSection(section))
        data_->EraseSectionAt(size_t(s - data_->sections.data()));
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key)
{
    TIniSection* s = data_->FindSection(section);
    if (!s)
        return;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
        if (it->isKey && SameText(it->key, key))
        {
            s->lines.erase(it);
            return;
        }
}

void TMemIniFile::Clear()
{
    data_->preamble.clear();
    data_->ClearSections();
}

std::string TMemIniFile::GetText() const
{
    return data_->Text();
}

void TMemIniFile::SetText(std::string_view text)
{
    data_->Parse(text);
}

void TMemIniFile::UpdateFile() const
{
    if (fileName_.empty())
        return;
    std::string error;
    if (!ReplaceFileContents(fileName_, GetText(), &error))
        throw EInOutError(error);
}

TIniFile::TIniFile(std::string fileName) : TMemIniFile(std::move(fileName)) {}

void TIniFile::ChangeFile(const std::function<void()>& change)
{
    if (fileName_.empty())
    {
        change();
        return;
    }
    // Another object or program may have written the file since we read it: take the file as it
    // is now, so that the one change is all this write adds to it.
    const TFileUpdateLock lock(fileName_);
    if (!lock.Locked())
        throw EInOutError(lock.Error());
    Reload();
    change();
    UpdateFile();
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    ChangeFile([&] { TMemIniFile::WriteString(section, key, value); });
}

void TIniFile::EraseSection(std::string_view section)
{
    ChangeFile([&] { TMemIniFile::EraseSection(section); });
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key)
{
    ChangeFile([&] { TMemIniFile::DeleteKey(section, key); });
}

} // namespace platform
