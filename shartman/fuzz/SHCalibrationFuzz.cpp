// ReadCalibrationFile's reader over arbitrary bytes, in both forms: the first byte chooses
// whether the text goes to the JSON or to the key = value reader, so that every input reaches
// each form once. The seeds are small files of both forms.

#include "shartman/engine/SHCalibration.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Odd first byte: as it stands (JSON when it opens with "{"); even: forced to the other form.
    if ((data[0] & 1) == 0)
        text = (!text.empty() && text[0] == '{') ? "x\n" + text : "{" + text;
    shartman::TSHSensor sensor;
    bool found = false;
    shartman::TSHReference ref;
    std::string error;
    shartman::ReadCalibrationText(text, "fuzz.json", sensor, found, ref, error);
    if (ref.Valid && ref.Spots.size() < 12)
        __builtin_trap();
    return 0;
}
