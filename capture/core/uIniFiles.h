#pragma once
// The settings files of the camera program and the simulator: the class library's INI classes,
// with floats always written with a point and read back whether they carry a point or a comma
// (files edited by hand or written under a comma locale stay readable). Writing, locking and the
// durable replacement are the class library's own: `TQvIniFile` re-reads the file under its lock
// at every write, so several objects and programs writing one file keep each other's keys.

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
};

// In memory until UpdateFile.
class TQvMemIniFile : public platform::TMemIniFile
{
public:
    explicit TQvMemIniFile(std::string fileName = {});
    double ReadFloat(std::string_view section, std::string_view key, double def) const override;
};

} // namespace capture
