#pragma once
// INI files with the class library's behaviour: section and key names are case-blind, a section
// that appears twice in a file merges into the first, values are taken as they stand (no
// unquoting, blanks around "=" trimmed), Booleans are written "1"/"0" and read as an integer
// (non-zero is true; a text that is not an integer gives the default). Numbers are written and
// read with a point. Lines are written with CR LF, as the Windows build writes them; LF, CR LF
// and CR are all read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

class TMemIniFile
{
public:
    // Loads `fileName` when it exists; an empty name gives an empty in-memory file.
    explicit TMemIniFile(std::string fileName = {});
    virtual ~TMemIniFile();
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    virtual double ReadFloat(std::string_view section, std::string_view key, double def) const;

    virtual void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // Written in the general 15-digit format.
    void WriteFloat(std::string_view section, std::string_view key, double value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Section names in file order, as first written.
    std::vector<std::string> ReadSections() const;
    // Key names of a section in order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // "key=value" lines of a section in order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    virtual void EraseSection(std::string_view section);
    virtual void DeleteKey(std::string_view section, std::string_view key);
    void Clear();

    // The whole file as the writer lays it out, and its replacement from a text.
    std::string GetText() const;
    void SetText(std::string_view text);

    // Writes the file through the durable writer (a failed or killed write leaves the old file
    // whole); throws EInOutError on failure.
    void UpdateFile() const;

protected:
    // Replaces the content by the file as it is now (empty when missing).
    void Reload();

    struct TData;
    std::string fileName_;
    std::unique_ptr<TData> data_;
};

// The file-backed variant for files that several objects or programs share: every write and
// erase re-reads the file as it is now, changes the one key or section and writes the file back,
// all under an exclusive lock of the file, so that nobody's keys are lost. Reads answer from
// the content as last read (at opening or at the last write).
class TIniFile : public TMemIniFile
{
public:
    explicit TIniFile(std::string fileName);
    void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
    void EraseSection(std::string_view section) override;
    void DeleteKey(std::string_view section, std::string_view key) override;

private:
    void ChangeFile(const std::function<void()>& change);
};

} // namespace platform
