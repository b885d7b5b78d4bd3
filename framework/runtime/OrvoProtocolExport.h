#pragma once
// Saving a measurement protocol as a plain-text file, the PNG pictures of the result views and a
// printable A4 PDF that holds both.
//
// SaveProtocolFile runs the steps in this order: derive the text and PDF names from the chosen
// file name, let the program's writer callback write the text and its pictures, read the text
// back, collect the pictures written during this export, lay everything out in the PDF. The PDF
// uses the standard PDF fonts (Helvetica, Helvetica-Bold, Courier; not embedded), so every text
// in it is first transliterated into plain ASCII.
//
// Errors of the writer callback, of reading the text back and of decoding a picture are raised as
// exceptions (platform::EInOutError for file and picture errors); a PDF file that cannot be
// written is answered with False and an error text. The PDF replaces the target only when
// complete (the durable writer).

#include "platform/classlib/DateTime.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace framework
{

// Writes the text protocol to the given path and its pictures beside it as
// <base>_<suffix>.png, base being the text file's name without folder and extension.
using TProtocolWriter = std::function<void(const std::string& textFile)>;

// Writes <FileName>.txt through `writer`, then <FileName>.pdf. On success `summary` is
// "<text file> + <pdf name> (+ pictures)"; False with `errorText` when the PDF cannot be written.
bool SaveProtocolFile(const std::string& fileName, const std::string& title, const TProtocolWriter& writer,
                      std::string& summary, std::string& errorText);

// The pictures <folder>/<base>_*.png of `textFile` (the base matched literally) that were
// modified no earlier than two seconds before `startTime` (all of them when startTime <= 0),
// sorted case-insensitively.
void CollectProtocolPictures(const std::string& textFile, std::vector<std::string>& list,
                             platform::TDateTime startTime);

// Lays out the title, the text lines and the pictures (two per page) on A4 pages and saves the
// PDF, creating its folder when missing. Missing pictures and pictures not larger than 1 x 1
// pixel are skipped; a picture that cannot be decoded raises. False with `errorText` ("cannot
// write NAME: reason", "cannot create folder NAME") when the file cannot be written.
bool WriteProtocolPdf(const std::string& pdfFile, const std::string& title, const std::vector<std::string>& lines,
                      const std::vector<std::string>& pictures, std::string& errorText);

// UTF-8 in, printable ASCII out, by the fixed table of the PDF export ("?" for anything else).
std::string TransliteratePdfText(std::string_view s);

} // namespace framework
