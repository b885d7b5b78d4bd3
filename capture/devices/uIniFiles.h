#pragma once
// The settings files of the camera program and the simulator: the class library's INI classes,
// with floats always written with a point and read back whether they carry a point or a comma
// (files edited by hand or written under a comma locale stay readable). Every write reaches the
// disk through a durable replacement, so a crash never leaves a cut settings file.

#include "platform/classlib/IniFiles.h"

#include <string>
#include <string_view>

namespace capture
{

// The text as a float with a point, else with a comma as decimal separator, else `def`.
double ParseIniFloat(std::string_view text, double def);

// File-backed: every write goes to the file at once.
class TQvIniFile : public platform::TIniFile
{
public:
    explicit TQvIniFile(std::string fileName);
    double ReadFloat(std::string_view section, std::string_view key, double def) const override;
    void WriteString(std::string_view section, std::string_view key, std::string_view value) override;
    void EraseSection(std::string_view section) override;
    void DeleteKey(std::string_view section, std::string_view key) override;
    // Writes the whole file through a durable replacement; raises EInOutError on failure.
    void UpdateFile() const;
};

// In memory until UpdateFile.
class TQvMemIniFile : public platform::TMemIniFile
{
public:
    explicit TQvMemIniFile(std::string fileName = {});
    double ReadFloat(std::string_view section, std::string_view key, double def) const override;
    void UpdateFile() const;
};

} // namespace capture
