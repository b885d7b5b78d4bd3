#pragma once
// The validation and grade texts follow the user's regional settings: their numbers carry the
// user's decimal separator (platform::UserDecimalSeparator), unlike files and protocol tables.

#include "platform/classlib/Format.h"

#include <initializer_list>
#include <string>

namespace ronchi
{

// platform::Format, with the decimal point of every f, g and e conversion replaced by
// `separator`; the other conversions and the pattern's own text are left as they are.
std::string UserFormat(const std::string& pattern, std::initializer_list<platform::TFormatArg> args, char separator);
// The same with the user's separator.
std::string UserFormat(const std::string& pattern, std::initializer_list<platform::TFormatArg> args);

} // namespace ronchi
