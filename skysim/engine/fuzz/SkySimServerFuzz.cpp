// Fuzzed requests through the router of a server that is never started (no sockets): method,
// path, query, body, content type, remote address and Accept header cut from the input. Every
// answer must carry a status and, for JSON answers to device paths, parse as one object.

#include "skysim/engine/SkySimServer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace
{

struct TRig
{
    capture::TManualSimClock Clock;
    skysim::TSimSkyState State;
    std::unique_ptr<skysim::TSkySimServer> Server;
    TRig()
    {
        State.SensorWidth = 64;
        State.SensorHeight = 64;
        Server = std::make_unique<skysim::TSkySimServer>(32245, "127.0.0.1", Clock, State);
    }
};

skysim::TSkySimServer& Server()
{
    static TRig rig;
    return *rig.Server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // Fields separated by newlines: method, path, query, body, content type, remote, accept.
    std::string fields[7];
    size_t start = 0;
    for (int k = 0; k < 7 && start <= in.size(); ++k)
    {
        const size_t end = k == 6 ? in.size() : std::min(in.find('\n', start), in.size());
        fields[k] = std::string(in.substr(start, end - start));
        start = end + 1;
    }
    skysim::TAlpacaRequest r;
    r.Method = fields[0];
    r.Path = fields[1];
    r.Query = fields[2];
    r.Body = fields[3];
    r.ContentType = fields[4].empty() ? "application/x-www-form-urlencoded" : fields[4];
    r.RemoteAddress = fields[5];
    r.Accept = fields[6];
    const skysim::TAlpacaResponse answer = Server().Route(r);
    if (answer.Status != 200 && answer.Status != 403 && answer.Status != 404)
        std::abort();
    const std::string body = answer.WholeBody(); // an image answer is written by its stream
    if (answer.Stream && body.size() != answer.StreamLength)
        std::abort();
    if (answer.Status == 200 && answer.ContentType == "application/json" &&
        (body.empty() || body.front() != '{' || body.back() != '}'))
        std::abort();
    return 0;
}
