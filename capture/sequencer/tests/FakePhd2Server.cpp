/*
 * Serves one loopback client at a time on a background thread while the test thread scripts
 * replies and pushes bytes. Run accepts, cuts the input into lines, records them and, unless
 * Silent is set, passes them to Answer, which replies through PushLine and Push. m_ guards the
 * record, scriptM_ the script, writeM_ the client pointer and writes; no method holds two at once.
 */
#include "capture/sequencer/tests/FakePhd2Server.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace capture::test
{

TFakePhd2Server::TFakePhd2Server()
{
    std::string error;
    listener_ = platform::TTcpListener::ListenLoopback(0, error);
    if (!listener_)
        throw std::runtime_error("fake PHD2 server: " + error);
    port_ = listener_->Port();
    thread_ = platform::StartThread([this] { Run(); });
}

TFakePhd2Server::~TFakePhd2Server()
{
    Stop();
}

void TFakePhd2Server::Stop()
{
    stop_ = true;
    {
        std::lock_guard lock(writeM_);
        if (client_)
            client_->Shutdown();
    }
    // The loops below wake at least every 100 ms.
    thread_.Join();
    std::lock_guard lock(writeM_);
    client_.reset();
}

void TFakePhd2Server::Run()
{
    while (!stop_)
    {
        std::unique_ptr<platform::TTcpSocket> c = listener_->Accept(100);
        if (!c)
            continue;
        c->SetTimeouts(100, 1000);
        // The reads use this raw pointer without writeM_, so they don't hold up Push. This works
        // because other threads only shut the client down while Run is alive; Stop resets it after
        // the join.
        platform::TTcpSocket* socket = c.get();
        {
            std::lock_guard lock(writeM_);
            client_ = std::move(c);
        }
        {
            // Counted after client_ is set, so once WaitClient returns, Push finds the socket
            // unless that client has already gone.
            std::lock_guard lock(m_);
            ++connections_;
        }
        cv_.notify_all();
        std::string pending;
        char buf[4096];
        while (!stop_)
        {
            if (stalled_)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const int64_t n = socket->Read(buf, sizeof buf);
            // Zero means the peer closed. A negative retry code is only the read timeout, after
            // which stop_ and stalled_ are looked at again.
            if (n == 0 || (n < 0 && !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n))))
                break;
            if (n < 0)
                continue;
            {
                std::lock_guard lock(m_);
                received_.append(buf, size_t(n));
            }
            pending.append(buf, size_t(n));
            // One read may hold several lines or part of one: "ab\ncd" yields ab and leaves cd in
            // pending for the next read.
            for (size_t lf; (lf = pending.find('\n')) != std::string::npos;)
            {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                {
                    std::lock_guard lock(m_);
                    lines_.push_back(line);
                }
                cv_.notify_all();
                if (!Silent)
                    Answer(line);
            }
        }
        std::lock_guard lock(writeM_);
        client_.reset();
    }
}

void TFakePhd2Server::Answer(const std::string& line)
{
    // With exceptions off, bad JSON gives a discarded value, which fails is_object and gets no
    // answer.
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("method") || !request.contains("id"))
        return;
    const std::string method = request["method"].get<std::string>();
    // dump keeps the JSON form, so 7 stays 7 and a string id keeps its quotes in the reply.
    const std::string id = request["id"].dump();
    std::string answer;
    {
        // The lock must end before PushLine takes it again, as one thread can't lock a std::mutex
        // twice.
        std::lock_guard lock(scriptM_);
        const auto it = answers_.find(method);
        if (it != answers_.end())
            answer = it->second;
    }
    // An empty scripted line counts as no script and gets the default reply.
    if (!answer.empty())
    {
        for (size_t p; (p = answer.find("{id}")) != std::string::npos;)
            answer.replace(p, 4, id);
    }
    else if (method == "get_connected")
        answer =
            std::string("{\"jsonrpc\":\"2.0\",\"result\":") + (Equipment ? "true" : "false") + ",\"id\":" + id + "}";
    else if (method == "get_pixel_scale")
        answer = "{\"jsonrpc\":\"2.0\",\"result\":" + nlohmann::json(Scale.load()).dump() + ",\"id\":" + id + "}";
    else
        answer = "{\"jsonrpc\":\"2.0\",\"result\":0,\"id\":" + id + "}";
    if (!answer.empty())
        PushLine(answer);
}

void TFakePhd2Server::SetAnswer(const std::string& method, const std::string& line)
{
    std::lock_guard lock(scriptM_);
    answers_[method] = line;
}

void TFakePhd2Server::SetLineEnd(const std::string& end)
{
    std::lock_guard lock(scriptM_);
    lineEnd_ = end;
}

bool TFakePhd2Server::PushLine(const std::string& line)
{
    std::string end;
    {
        std::lock_guard lock(scriptM_);
        end = lineEnd_;
    }
    return Push(line + end);
}

bool TFakePhd2Server::Push(const std::string& bytes)
{
    std::lock_guard lock(writeM_);
    if (!client_)
        return false;
    size_t done = 0;
    // A short write goes on where it stopped: after 6 of 10 bytes the next try sends the last 4.
    // The cap ends the loop when the client doesn't read.
    for (int tries = 0; done < bytes.size() && tries < 100; ++tries)
    {
        const int64_t n = client_->Write(bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && !platform::TTcpSocket::IsRetryCode(platform::TTcpSocket::ErrorCode(n)))
            return false;
    }
    return done == bytes.size();
}

void TFakePhd2Server::CloseClient()
{
    std::lock_guard lock(writeM_);
    if (client_)
        client_->Shutdown();
}

std::string TFakePhd2Server::Received()
{
    std::lock_guard lock(m_);
    return received_;
}

std::vector<std::string> TFakePhd2Server::Lines()
{
    std::lock_guard lock(m_);
    return lines_;
}

bool TFakePhd2Server::WaitLines(size_t n, int timeoutMs)
{
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines_.size() >= n; });
}

bool TFakePhd2Server::WaitClient(int timeoutMs)
{
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connections_ > 0; });
}

} // namespace capture::test
