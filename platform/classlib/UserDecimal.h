#pragma once
// Number texts in the user's regional format, for the few texts that follow it (report pages and
// tables meant for the eye or for spreadsheets). Files, settings and protocols never use this.
// Qt-free: the separator is the one of the process's numeric locale, which a program sets from
// the user's environment at start (Qt does so itself).

#include <string>

namespace platform
{

// The decimal separator in force: the injected one, else the numeric locale's, else ".".
char UserDecimalSeparator();
// Puts a separator in place of the locale's (tests); '\0' goes back to the locale.
void SetUserDecimalSeparator(char separator);

// Fixed notation with exactly `digits` decimals (FormatFixed) and the user's separator.
std::string UserFixed(double value, int digits);

// The text with the user's separator in place of every point that stands between two digits: a
// number text ("1.5E-03"), or a text that embeds numbers written with a point (a diagnostics
// block inside a protocol), whose other points (file names, sentence ends) stay.
std::string WithUserDecimalSeparator(std::string text);

} // namespace platform
