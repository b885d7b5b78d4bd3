// Real devices in place of the simulated ones, with real peers on 127.0.0.1: Debian's indiserver
// with its telescope, focuser and wheel simulators passed through over INDI, a second OrvoSkySim
// program passed through over Alpaca and found by discovery, and the scriptable ASCOM test driver
// on the COM stand-in. The simulator's own
// Alpaca clients (the device layer's) read what the peers report, and their commands reach the
// peers. Every peer is stopped with a bounded wait.

#include "capture/devices/tests/AscomFakeDriver.h"
#include "capture/devices/tests/IndiTestSupport.h"
#include "capture/devices/uAlpacaDevices.h"
#include "platform/os/Process.h"
#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimDiscovery.h"
#include "skysim/engine/SkySimExtDevices.h"
#include "skysim/engine/SkySimServer.h"
#include "skysim/engine/tests/SkySimTestSupport.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace
{

using namespace skysim;
using namespace std::chrono_literals;
namespace ot = orvo::testing;
using skysim::testing::WaitFor;

// INDI elements as indi_getprop prints them ("device.property.element=value"), by element name.
// Named elements, not wild cards: indi_getprop ends as soon as it has them all.
std::map<std::string, std::string> IndiGet(int32_t port, const std::vector<std::string>& elements)
{
    std::vector<std::string> args = {"indi_getprop", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "30"};
    args.insert(args.end(), elements.begin(), elements.end());
    const ot::TToolResult r = ot::RunTool(args, {}, 60000);
    std::map<std::string, std::string> values;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        const size_t dot = line.rfind('.', eq);
        if (eq != std::string::npos && dot != std::string::npos)
            values[line.substr(dot + 1, eq - dot - 1)] = line.substr(eq + 1);
    }
    return values;
}

double IndiNumber(int32_t port, const std::string& property, const std::string& element)
{
    const auto values = IndiGet(port, {property + "." + element});
    const auto it = values.find(element);
    return it == values.end() ? std::nan("") : std::stod(it->second);
}

// A wrapper of a real device, connected in the background and then handed to the server.
std::unique_ptr<capture::TAstroDevice> PassThrough(TSkySimServer& server, TSimSkyState& state, int32_t deviceKind,
                                                   int32_t connectionKind, const std::string& address,
                                                   const std::string& device)
{
    std::string error;
    auto real = CreateExtDevice(deviceKind, connectionKind, address, device, error);
    EXPECT_TRUE(real) << error;
    if (!real)
        return nullptr;
    auto wrapper = WrapExtDevice(std::move(real), state, capture::SystemSimClock());
    std::string message;
    EXPECT_TRUE(WaitFor([&] { return PollExtConnect(*wrapper, message); }));
    EXPECT_EQ(message, "") << device;
    if (auto* m = dynamic_cast<capture::TAstroMount*>(wrapper.get()))
        server.SetExtMount(m);
    else if (auto* f = dynamic_cast<capture::TAstroFocuser*>(wrapper.get()))
        server.SetExtFocuser(f);
    else if (auto* w = dynamic_cast<capture::TAstroFilterWheel*>(wrapper.get()))
        server.SetExtWheel(w);
    return wrapper;
}

TEST(SkySimPassThroughPeers, IndiSimulatorsBehindTheAlpacaServer)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", temp.Path().c_str());
    capture::testing::TIndiServerProcess indi(
        {"indi_simulator_telescope", "indi_simulator_wheel", "indi_simulator_focus"});
    ASSERT_TRUE(indi.Running()) << indi.Error();
    const std::string address = "127.0.0.1:" + std::to_string(indi.Port());
    TSimSkyState state;
    state.SensorWidth = 96;
    state.SensorHeight = 64;
    TSkySimServer server(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1", capture::SystemSimClock(), state);
    ASSERT_TRUE(server.Start()) << server.LastError();
    auto mountWrapper = PassThrough(server, state, 1, 2, address, "Telescope Simulator");
    auto focuserWrapper = PassThrough(server, state, 3, 2, address, "Focuser Simulator");
    auto wheelWrapper = PassThrough(server, state, 2, 2, address, "Filter Simulator");
    ASSERT_TRUE(mountWrapper && focuserWrapper && wheelWrapper);

    capture::TAlpacaMount mount("127.0.0.1", server.Port(), 0);
    capture::TAlpacaFocuser focuser("127.0.0.1", server.Port(), 0);
    capture::TAlpacaFilterWheel wheel("127.0.0.1", server.Port(), 0);
    mount.Connect();
    focuser.Connect();
    wheel.Connect();

    // The mount: unpark and slew through Alpaca; the INDI telescope goes there, and what the
    // Alpaca client reads follows what it reports.
    mount.Unpark();
    ASSERT_TRUE(WaitFor([&] { return !mount.ReadStatus().AtPark; }));
    capture::TMountStatus s = mount.ReadStatus();
    const double ra = std::fmod(s.RightAscension + 0.3 + 24, 24.0);
    const double dec = std::clamp(s.Declination - 3, -80.0, 80.0);
    mount.SlewTo(ra, dec);
    ASSERT_TRUE(WaitFor([&] { return !mount.ReadStatus().Slewing; }));
    s = mount.ReadStatus();
    EXPECT_NEAR(s.RightAscension, ra, 0.01);
    EXPECT_NEAR(s.Declination, dec, 0.1);
    const auto coords = IndiGet(
        indi.Port(), {"Telescope Simulator.EQUATORIAL_EOD_COORD.RA", "Telescope Simulator.EQUATORIAL_EOD_COORD.DEC"});
    ASSERT_EQ(coords.count("RA"), 1u) << "indi_getprop gave no coordinates";
    EXPECT_NEAR(std::stod(coords.at("RA")), ra, 0.01);
    EXPECT_NEAR(std::stod(coords.at("DEC")), dec, 0.1);
    EXPECT_NEAR(mount.ReadStatus().RightAscension, std::stod(coords.at("RA")), 0.01);
    // The simulated sky follows the real pointing.
    EXPECT_NEAR(state.MountRaHours, s.RightAscension, 0.01);

    // The focuser: its position as INDI reports it, and a move through Alpaca.
    const int32_t start = focuser.ReadStatus().Position;
    EXPECT_NEAR(IndiNumber(indi.Port(), "Focuser Simulator.ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION"), start, 0.5);
    focuser.MoveToPosition(start + 500);
    ASSERT_TRUE(
        WaitFor([&] { return !focuser.ReadStatus().IsMoving && focuser.ReadStatus().Position == start + 500; }));
    EXPECT_NEAR(IndiNumber(indi.Port(), "Focuser Simulator.ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION"), start + 500,
                0.5);

    // The wheel: the names of the INDI wheel, its slot (counted from 1 there), and the band.
    ASSERT_GE(wheel.FilterCount(), 1);
    std::vector<std::string> slots;
    for (int32_t k = 0; k < wheel.FilterCount(); ++k)
        slots.push_back("Filter Simulator.FILTER_NAME.FILTER_SLOT_NAME_" + std::to_string(k + 1));
    const auto names = IndiGet(indi.Port(), slots);
    ASSERT_EQ(wheel.FilterCount(), int32_t(names.size()));
    for (int32_t k = 0; k < wheel.FilterCount(); ++k)
    {
        const auto it = names.find("FILTER_SLOT_NAME_" + std::to_string(k + 1));
        ASSERT_NE(it, names.end());
        EXPECT_EQ(wheel.Names[size_t(k)], it->second);
    }
    wheel.SetPosition(2);
    ASSERT_TRUE(WaitFor([&] { return wheel.GetPosition() == 2; }));
    EXPECT_EQ(IndiNumber(indi.Port(), "Filter Simulator.FILTER_SLOT", "FILTER_SLOT_VALUE"), 3);
    EXPECT_EQ(state.FilterIndex(), FilterBand(wheel.Names[2]));

    mount.Disconnect();
    focuser.Disconnect();
    wheel.Disconnect();
    server.SetExtMount(nullptr);
    server.SetExtFocuser(nullptr);
    server.SetExtWheel(nullptr);
    mountWrapper.reset();
    focuserWrapper.reset();
    wheelWrapper.reset();
    server.Stop();
    indi.Stop();
}

// A second OrvoSkySim program on 127.0.0.1: discovery aimed at both responders lists it (and not
// this simulator), aimed at this simulator's own responder lists nothing; passed through as the
// real mount, a slew through this simulator moves the second one's mount.
TEST(SkySimPassThroughPeers, ASecondSimulatorProgramOverAlpaca)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", (temp / "own").c_str());
    const int32_t port2 = platform::FreeLoopbackPort();
    const int32_t udp2 = platform::FreeLoopbackUdpPort();
    std::string error;
    std::unique_ptr<platform::TChildProcess> second;
    {
        ot::TScopedEnv otherConfig("ORVO_CONFIG_DIR", (temp / "second").c_str());
        ot::TScopedEnv bind("ORVO_SKYSIM_BIND", "127.0.0.1");
        ot::TScopedEnv udp("ORVO_SKYSIM_DISCOVERY_PORT", std::to_string(udp2).c_str());
        ot::TScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
        second = platform::TChildProcess::Spawn(
            ORVO_SKYSIM_PROGRAM, {"--hidden", "--port", std::to_string(port2), "--mono"}, temp.Path(), error);
    }
    ASSERT_TRUE(second) << error;
    skysim::testing::TQuitAtEnd quitAtEnd{*second, ORVO_SKYSIM_PROGRAM, port2};
    const platform::TUdpEndpoint other{0x7F000001u, udp2};
    // The second program binds its ports while it starts: it must answer on both before this
    // simulator takes ports of its own, or the system may give this one a port the other has not
    // bound yet (its discovery answer is read from its Alpaca server, so one answer means both).
    ASSERT_TRUE(WaitFor([&] { return !ListExtDevices(1, 1, 0, {other}).empty(); }));

    TSimSkyState state;
    state.SensorWidth = 96;
    state.SensorHeight = 64;
    TSkySimServer server(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1", capture::SystemSimClock(), state);
    ASSERT_TRUE(server.Start()) << server.LastError();
    TSkySimDiscovery ownResponder(server.Port(), 0, "127.0.0.1");
    ASSERT_TRUE(ownResponder.Active());
    const platform::TUdpEndpoint own{0x7F000001u, int32_t(ownResponder.UdpPort())};

    std::vector<std::string> entries;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            entries = ListExtDevices(1, 1, server.Port(), {own, other});
            return !entries.empty();
        }));
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> fields;
    std::istringstream entry(entries[0]);
    for (std::string field; std::getline(entry, field, '|');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 3u) << entries[0];
    EXPECT_EQ(fields[0], "127.0.0.1:" + std::to_string(port2));
    EXPECT_EQ(fields[1], "0");
    EXPECT_TRUE(ListExtDevices(1, 1, server.Port(), {own}).empty());

    auto wrapper = PassThrough(server, state, 1, 1, fields[0], fields[1]);
    ASSERT_TRUE(wrapper);
    capture::TAlpacaMount mount("127.0.0.1", server.Port(), 0);
    capture::TAlpacaMount secondMount("127.0.0.1", port2, 0);
    mount.Connect();
    secondMount.Connect();
    mount.Unpark();
    ASSERT_TRUE(WaitFor([&] { return !secondMount.ReadStatus().AtPark; }));
    mount.SetTracking(true);
    capture::TMountStatus s = secondMount.ReadStatus();
    const double ra = std::fmod(s.RightAscension + 0.5 + 24, 24.0);
    const double dec = std::clamp(s.Declination - 5, -80.0, 80.0);
    mount.SlewTo(ra, dec);
    ASSERT_TRUE(WaitFor([&] { return !mount.ReadStatus().Slewing; }));
    s = secondMount.ReadStatus();
    EXPECT_NEAR(s.RightAscension, ra, 0.01);
    EXPECT_NEAR(s.Declination, dec, 0.05);
    EXPECT_NEAR(mount.ReadStatus().RightAscension, s.RightAscension, 0.01);
    EXPECT_NEAR(state.MountRaHours, s.RightAscension, 0.01);
    mount.Disconnect();
    secondMount.Disconnect();
    server.SetExtMount(nullptr);
    wrapper.reset();
    server.Stop();
    EXPECT_EQ(ot::RunTool({ORVO_SKYSIM_PROGRAM, "--quit", "--port", std::to_string(port2)}, {}, 60000).ExitCode, 0);
    EXPECT_TRUE(second->WaitForEnd(60000));
}

// The scriptable ASCOM test driver on the COM stand-in as the real mount: every call reaches it
// from the worker's one thread, what it reports reaches the Alpaca clients.
TEST(SkySimPassThroughPeers, AnAscomDriverOnTheComStandIn)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", temp.Path().c_str());
    using capture::testing::TFakeScript;
    using platform::com::TOleVariant;
    auto script = std::make_shared<TFakeScript>();
    script->Set("Connected", TOleVariant::FromBool(false));
    script->Set("RightAscension", TOleVariant::FromDouble(5.5));
    script->Set("Declination", TOleVariant::FromDouble(-20));
    script->Set("CanSlewAsync", TOleVariant::FromBool(true));
    script->Set("Slewing", TOleVariant::FromBool(false));
    script->Set("Tracking", TOleVariant::FromBool(true));
    const auto nothing = [](uint16_t, const std::vector<TOleVariant>&) { return TOleVariant(); };
    for (const char* m : {"AbortSlew", "SlewToCoordinatesAsync", "Unpark"})
        script->Handlers[m] = nothing;
    capture::testing::RegisterFake("Test.SkySimTelescope", script);
    struct TUnregister
    {
        ~TUnregister() { platform::com::UnregisterInProcessClass("Test.SkySimTelescope"); }
    } unregister;

    TSimSkyState state;
    state.SensorWidth = 96;
    state.SensorHeight = 64;
    TSkySimServer server(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1", capture::SystemSimClock(), state);
    ASSERT_TRUE(server.Start()) << server.LastError();
    auto wrapper = PassThrough(server, state, 1, 3, " Test.SkySimTelescope ", "");
    ASSERT_TRUE(wrapper);
    capture::TAlpacaMount mount("127.0.0.1", server.Port(), 0);
    mount.Connect();
    EXPECT_NEAR(mount.ReadStatus().RightAscension, 5.5, 1e-9);
    EXPECT_NEAR(mount.ReadStatus().Declination, -20, 1e-9);
    EXPECT_NEAR(state.MountRaHours, 5.5, 1e-9);
    mount.SlewTo(6.25, -10.5);
    EXPECT_TRUE(script->Logged("call SlewToCoordinatesAsync(6.25,-10.5)"));
    mount.Disconnect();
    server.SetExtMount(nullptr);
    wrapper.reset();
    server.Stop();
}

// INDI servers that misbehave, as the real mount: the connect ends with a message, the simulator
// keeps serving its own mount, and the wrapper goes in bounded time.
TEST(SkySimPassThroughPeers, MisbehavingIndiServers)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", temp.Path().c_str());
    TSimSkyState state;
    state.SensorWidth = 96;
    state.SensorHeight = 64;
    TSkySimServer server(uint16_t(platform::FreeLoopbackPort()), "127.0.0.1", capture::SystemSimClock(), state);
    struct TCase
    {
        const char* Name;
        std::function<void(capture::testing::TScriptedIndiServer&)> Play;
    };
    const TCase cases[] = {
        {"malformed XML", [](auto& indi) { indi.Write("<defNumberVector device=\"Dev\" name=<<<>>\x01\xff"); }},
        {"drops the connection", [](auto& indi) { indi.Close(); }},
        {"says nothing", [](auto&) {}},
    };
    // All at once: each waits some seconds for definitions that never come.
    std::vector<std::unique_ptr<capture::testing::TScriptedIndiServer>> peers;
    std::vector<std::unique_ptr<capture::TAstroDevice>> wrappers;
    for (const TCase& c : cases)
    {
        peers.push_back(std::make_unique<capture::testing::TScriptedIndiServer>());
        c.Play(*peers.back());
        std::string error;
        auto real = CreateExtDevice(1, 2, "127.0.0.1:" + std::to_string(peers.back()->Port()), "Dev", error);
        ASSERT_TRUE(real) << error;
        wrappers.push_back(WrapExtDevice(std::move(real), state, capture::SystemSimClock()));
    }
    for (size_t k = 0; k < wrappers.size(); ++k)
    {
        SCOPED_TRACE(cases[k].Name);
        std::string message;
        ASSERT_TRUE(WaitFor([&] { return PollExtConnect(*wrappers[k], message); }, 120s));
        EXPECT_FALSE(message.empty());
    }
    // The simulator's own mount still answers, and the wrappers go in bounded time.
    TAlpacaRequest r;
    r.Path = "/api/v1/telescope/0/rightascension";
    EXPECT_EQ(server.Route(r).Status, 200);
    auto freed = std::async(std::launch::async, [&] { wrappers.clear(); });
    EXPECT_EQ(freed.wait_for(60s), std::future_status::ready);
}

} // namespace
