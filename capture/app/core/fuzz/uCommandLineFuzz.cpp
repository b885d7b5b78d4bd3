// Outside bytes as an argument list (split at NUL bytes, a leading byte choosing a switch from the
// table now and then so the switch paths are reached): the parse never throws or crashes, every
// camera it keeps and every device step reads as an address again, a centre request is finite,
// and the devices and cameras the addresses name are built without connecting.

#include "capture/app/core/uCommandLine.h"
#include "capture/panels/core/uDeviceAddress.h"
#include "capture/panels/core/uSavedConnection.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void CheckAt(bool ok, int line)
{
    if (!ok)
    {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define Check(ok) CheckAt((ok), __LINE__)

constexpr std::array<const char*, 24> kSwitches = {
    "-connect",    "-mount",       "-wheel",     "-focuser", "-center",   "-goto",   "-target",    "-sequence",
    "-capturedir", "-profile",     "-inditrace", "-simsky",  "-simnodso", "-stack",  "-filestack", "-planetstack",
    "-sequence=",  "-capturedir=", "indi:",      "alpaca:",  "ascom:",    "qhycfw:", "sys:",       "-solve"};

std::vector<std::string> Arguments(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            args.emplace_back();
        else if (data[i] >= 0xE8 && args.back().empty())
            args.back() += kSwitches[(data[i] - 0xE8) % kSwitches.size()];
        else
            args.back() += static_cast<char>(data[i]);
    }
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::vector<std::string> args = Arguments(data, size);
    const TCommandLine cl = ParseCommandLineArgs(args);
    if (cl.Queued.Center)
        Check(std::isfinite(cl.Queued.CenterRA) && std::isfinite(cl.Queued.CenterDec));
    if (!cl.CameraAddress.empty())
    {
        TSavedConnection c;
        Check(ParseCameraAddress(cl.CameraAddress, c));
        Check(CreateCameraFromAddress(cl.CameraAddress) != nullptr);
    }
    for (const TCmdStep& s : cl.Steps)
    {
        if (s.Kind == TCmdStepKind::csDevice)
        {
            Check(s.DeviceKind >= 1 && s.DeviceKind <= 3);
            CreateDeviceFromAddress(s.DeviceKind, s.Text);
        }
        if (s.Kind == TCmdStepKind::csCaptureDir)
            Check(!s.Text.empty() && s.Text[0] == '/' && (s.Text.size() == 1 || s.Text.back() != '/'));
    }
    (void)HasDeviceSwitches(args);
    (void)HasProfileSwitch(args);
    return 0;
}
