/*
 * Gives the INDI tests three kinds of server on the loopback address: one that plays scripted
 * bytes and canned replies, a proxy that passes a single connection on to another port, and a real
 * indiserver run as a child process. The scripted server and the proxy do their socket work on
 * threads of their own, which their destructors stop and join. The scripted server's public calls
 * just change a queue, rules and received text under one lock, and its thread acts on them. The
 * real server gets a scratch home folder and its own process group, so its settings and its driver
 * processes can be kept apart and ended together.
 */
#include "capture/devices/tests/IndiTestSupport.h"

#include "capture/devices/uIndiClient.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace capture::testing
{

namespace
{
// The explicit length keeps the leading zero byte; without it the constructor would stop there and
// give an empty string. XML text cannot contain a zero byte, so no scripted message looks like
// this mark.
const std::string kCloseStep("\0close", 6);
}

TScriptedIndiServer::TScriptedIndiServer()
{
    std::string error;
    listener_ = platform::TTcpListener::ListenLoopback(0, error);
    if (!listener_)
        throw std::runtime_error("cannot listen: " + error);
    // Read before the thread starts, because Run drops the listener once a client is there.
    port_ = listener_->Port();
    thread_ = platform::StartThread([this] { Run(); }, 256 * 1024);
}

// Steps not yet sent are dropped, as Run checks stop_ before it takes one; call WaitPlayed first
// if they matter. The join has to come before the members go, since the thread uses them.
TScriptedIndiServer::~TScriptedIndiServer()
{
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.Join();
}

// Just queues the bytes, so it may be called before a client connects; Run sends them in order
// afterwards.
void TScriptedIndiServer::Write(std::string bytes)
{
    {
        std::lock_guard guard(lock_);
        steps_.push_back(std::move(bytes));
    }
    changed_.notify_all();
}

void TScriptedIndiServer::Close()
{
    // Closing is a step in the same queue, so everything written earlier goes out first.
    Write(kCloseStep);
}

void TScriptedIndiServer::Reply(std::string trigger, std::string reply)
{
    std::lock_guard guard(lock_);
    // The rule starts at the end of what has been received, so earlier text does not set it off.
    // It stays in force and answers each later match.
    rules_.push_back({std::move(trigger), std::move(reply), received_.size()});
}

// Searches everything received since the start, so text that came before the call counts too. For
// a second occurrence of the same text, look at Received() instead.
bool TScriptedIndiServer::WaitReceived(const std::string& text, int timeoutMs)
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return received_.find(text) != std::string::npos; });
}

std::string TScriptedIndiServer::Received()
{
    std::lock_guard guard(lock_);
    return received_;
}

bool TScriptedIndiServer::WaitPlayed(int timeoutMs)
{
    std::unique_lock guard(lock_);
    // An empty queue is not enough: Run takes a step out before sending it, and busy_ covers that
    // time.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return steps_.empty() && !busy_; });
}

// One thread alternates between sending one step and reading, so Read has to come back when
// nothing has arrived, or queued steps would be stuck behind it.
void TScriptedIndiServer::Run()
{
    std::unique_ptr<platform::TTcpSocket> client;
    while (!client)
    {
        {
            std::lock_guard guard(lock_);
            if (stop_)
                return;
        }
        client = listener_->Accept(20);
    }
    // One client only: a second connection is refused, as by a server that allows one.
    listener_.reset();
    client->SetTimeouts(10, 2000);
    char buffer[65536];
    bool open = true;
    while (true)
    {
        std::string step;
        {
            std::lock_guard guard(lock_);
            if (stop_)
                break;
            if (!steps_.empty())
            {
                step = std::move(steps_.front());
                steps_.pop_front();
                busy_ = true;
            }
        }
        // Sent without the lock, so tests can queue and look at the received text meanwhile. After
        // a close, further steps are taken out and dropped, which lets WaitPlayed still finish.
        if (!step.empty() && open)
        {
            if (step == kCloseStep)
            {
                client.reset();
                open = false;
            }
            else
            {
                // A write may take just part of the bytes, so the loop goes on from pos. A retry
                // code tries again; another error gives up the rest of this step.
                size_t pos = 0;
                while (pos < step.size())
                {
                    const int64_t n = client->Write(step.data() + pos, step.size() - pos);
                    if (n <= 0 && !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n)))
                        break;
                    if (n > 0)
                        pos += size_t(n);
                }
            }
        }
        if (open)
        {
            const int64_t n = client->Read(buffer, sizeof buffer);
            if (n > 0)
            {
                std::lock_guard guard(lock_);
                received_.append(buffer, size_t(n));
                // Searches the whole received text and not just the new piece, so a trigger split
                // over two reads is found.
                for (TRule& rule : rules_)
                    for (size_t at; (at = received_.find(rule.Trigger, rule.From)) != std::string::npos;)
                    {
                        // Moves one past the start of the match, so each occurrence answers once:
                        // trigger "<a" in "<a<a" matches at 0 and 2 and queues two replies.
                        rule.From = at + 1;
                        steps_.push_back(rule.Reply);
                    }
            }
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard guard(lock_);
            // Cleared after the read has queued its replies, so WaitPlayed does not report an end
            // between a step and a reply queued in the same round.
            busy_ = false;
        }
        changed_.notify_all();
    }
}

// The accept thread takes one client, connects upstream and then carries client to upstream
// itself, while back_ carries the other direction. If the upstream connection fails, the client
// stays connected but gets no data.
TOneConnectionProxy::TOneConnectionProxy(int32_t port) : upstreamPort_(port)
{
    std::string error;
    listener_ = platform::TTcpListener::ListenLoopback(0, error);
    if (!listener_)
        throw std::runtime_error("cannot listen: " + error);
    port_ = listener_->Port();
    accept_ = platform::StartThread(
        [this]
        {
            while (!stop_ && !client_)
                client_ = listener_->Accept(20);
            // Dropped after the first client, so a second connection finds no listener.
            listener_.reset();
            if (!client_)
                return;
            std::string connectError;
            upstream_ = platform::TTcpSocket::Connect("127.0.0.1", upstreamPort_, 2000, connectError);
            if (!upstream_)
                return;
            client_->SetTimeouts(50, 2000);
            upstream_->SetTimeouts(50, 2000);
            back_ = platform::StartThread([this] { Pump(*upstream_, *client_); }, 256 * 1024);
            Pump(*client_, *upstream_);
        },
        256 * 1024);
}

TOneConnectionProxy::~TOneConnectionProxy()
{
    stop_ = true;
    // Joined first, because this thread is the one that starts back_; the other way round, back_
    // could be set after its join.
    accept_.Join();
    back_.Join();
}

// Copies one direction until the end of the stream, a real error or stop_. Retry codes on the read
// just lead to another look at stop_.
void TOneConnectionProxy::Pump(platform::TTcpSocket& from, platform::TTcpSocket& to)
{
    std::vector<char> buffer(65536);
    while (!stop_)
    {
        const int64_t n = from.Read(buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n))))
            break;
        for (int64_t pos = 0; n > 0 && pos < n && !stop_;)
        {
            const int64_t w = to.Write(buffer.data() + pos, size_t(n - pos));
            if (w > 0)
                pos += w;
            else if (!platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(w)))
                return;
        }
    }
    // Passes the end of the stream on, so the far side learns that its peer is gone.
    to.Shutdown();
}

// A failure does not throw: it is left in error_, so tests have to check that before using the
// server.
TIndiServerProcess::TIndiServerProcess(const std::vector<std::string>& drivers)
{
    port_ = platform::FreeLoopbackPort();
    std::vector<std::string> args = {"indiserver", "-p", std::to_string(port_), "-u", home_.File("indi.sock")};
    args.insert(args.end(), drivers.begin(), drivers.end());
    // Pointers are taken after the list is complete, since adding to args could move the strings.
    // The environment below follows the same rule, and both arrays must end with a null.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The drivers write their settings below HOME: a scratch one keeps the user's and other
    // tests' settings apart.
    std::vector<std::string> envText;
    // The old HOME is left out rather than followed by a second one, as it is not defined which of
    // two a program would use.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0)
            envText.emplace_back(*e);
    envText.push_back("HOME=" + home_.Path());
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 puts the child in a new group whose id is its own pid. Its drivers inherit it, so a
    // signal to -pid_ reaches them as well.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = home_.File("indiserver.log");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they are added, so standard error joins the log that standard
    // output has just been opened on.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "indiserver", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not promise to set errno. pid_ stays
    // unset here, so Stop and Kill do nothing.
    if (rc != 0)
    {
        error_ = std::string("cannot start indiserver: ") + std::strerror(rc);
        return;
    }
    pid_ = pid;
    // Ready once it accepts a connection and its drivers have sent their first definitions: right
    // after the start a driver answers the server's own query too, and a client that connected
    // meanwhile receives its definitions twice (a second CONNECTION definition would undo a
    // CONNECT sent between the two). Give up after 10 s.
    for (int i = 0; i < 200; ++i)
    {
        std::string connectError;
        if (platform::TTcpSocket::Connect("127.0.0.1", port_, 500, connectError))
        {
            WaitForQuiet();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "indiserver did not accept connections on port " + std::to_string(port_);
    Stop();
}

// Connects a client of its own and watches its counter: quiet means at least one change and then
// over 300 ms without another. A counter still at 0 is not taken for quiet, so a server that sends
// nothing costs the full 5 s.
void TIndiServerProcess::WaitForQuiet()
{
    TIndiClient probe;
    probe.Connect("127.0.0.1", port_, 2000);
    probe.GetProperties();
    const auto start = std::chrono::steady_clock::now();
    auto lastChange = start;
    int64_t counter = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    {
        probe.WaitEvent(50);
        const int64_t now = probe.GetCounter();
        if (now != counter)
        {
            counter = now;
            lastChange = std::chrono::steady_clock::now();
        }
        else if (counter > 0 && std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300))
            break;
    }
}

TIndiServerProcess::~TIndiServerProcess()
{
    Stop();
}

// Asks the server to end, gives it up to 500 x 10 ms = 5 s, then kills what is left of the group
// and reaps the server. Calling it again does nothing.
void TIndiServerProcess::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waited for without reaping, so that the group id stays ours for the SIGKILL below.
    siginfo_t info{};
    for (int i = 0; i < 500; ++i)
    {
        // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid still being 0 is what
        // tells that case apart.
        info.si_pid = 0;
        if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever of the group is left (the server, drivers it did not stop) ends now.
    kill(-pid_, SIGKILL);
    // Reaping comes last, since it frees the pid for reuse. A signal that interrupts the wait just
    // repeats it.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    pid_ = 0;
}

// Ends the server and its drivers at once, with no SIGTERM and no time to tidy up. Zeroing pid_
// afterwards keeps the destructor from signalling a number that may belong to another process.
void TIndiServerProcess::Kill()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    pid_ = 0;
}

std::vector<std::string> SimulatorDrivers()
{
    return {"indi_simulator_telescope", "indi_simulator_ccd", "indi_simulator_wheel", "indi_simulator_focus"};
}

// Read from the source tree at run time, so the test needs that tree and not just the built
// program.
std::string SimulatorSession()
{
    return orvo::testing::ReadTextFile(orvo::testing::SourcePath("capture/devices/tests/indi/simulator_session.xml"));
}

} // namespace capture::testing
