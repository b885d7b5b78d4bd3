# Writes OUTPUT: a source that registers every PO file of LANG_DIR named OrvoCapture.<code>.po or
# lclstrconsts.<code>.po as the resource PO_<CODE> or PO_LCL_<CODE>.
file(GLOB po_files "${LANG_DIR}/OrvoCapture.*.po" "${LANG_DIR}/lclstrconsts.*.po")
list(SORT po_files)
set(body "")
foreach(po IN LISTS po_files)
  get_filename_component(name "${po}" NAME)
  if(name MATCHES "^OrvoCapture\\.([a-z]+)\\.po$")
    string(TOUPPER "${CMAKE_MATCH_1}" code)
    set(resource "PO_${code}")
  elseif(name MATCHES "^lclstrconsts\\.([a-z]+)\\.po$")
    string(TOUPPER "${CMAKE_MATCH_1}" code)
    set(resource "PO_LCL_${code}")
  else()
    continue()
  endif()
  file(READ "${po}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(APPEND body "    RegisterPoResource(\"${resource}\", std::string(\"${escaped}\", ${length}));\n")
endforeach()
set(text "// Generated from capture/toolkit/core/languages: the compiled-in translations.
#include \"capture/toolkit/core/uLang.h\"

namespace capture
{

void RegisterEmbeddedPoResources()
{
${body}}

} // namespace capture
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
