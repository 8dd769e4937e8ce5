#pragma once
// The fake SDK server (tests/agones/fake_sdk.py) as a child process and its
// record of calls, and the notices a client or watch tells, for the Agones tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agones/agones_client.h"
#include "agones/sdk_http.h"
#include "testkit/child_process.h"

namespace skirmish {

using namespace std::chrono_literals;

struct Call {
    std::string method, path, body;
    int status = 0;
    bool noted = false;  // with --note-file: the file existed when the call came
};

// The fake SDK server as a child process, and its record of calls.
class FakeSdk {
public:
    explicit FakeSdk(std::vector<std::string> modeArgs) {
        char dir[] = "/tmp/skirmish-agones-XXXXXX";
        record_ = std::string(mkdtemp(dir)) + "/calls.jsonl";
        std::vector<std::string> words = {SKIRMISH_PYTHON3, SKIRMISH_FAKE_SDK, "--record", record_, "--lifetime", "30"};
        words.insert(words.end(), modeArgs.begin(), modeArgs.end());
        started_ = startProcess(&process_, words) && waitForOutput(process_, "\n", 10000);
        if (started_) port_ = static_cast<uint16_t>(std::atoi(process_.out.c_str() + process_.out.find("port ") + 5));
    }
    ~FakeSdk() {
        stopServer(process_, SIGTERM, 2000);
        killServer(process_);
        std::remove(record_.c_str());
    }
    bool listening(int timeoutMs) { return started_ && waitForOutput(process_, "listening on", timeoutMs); }
    uint16_t port() const { return port_; }
    // A call as the allocator or the test makes it; its status (0: unanswered).
    int post(const std::string& path, const std::string& body) const {
        return httpExchange("127.0.0.1", port_, "POST", path, body, std::chrono::milliseconds(5000)).status;
    }

    std::vector<Call> calls() const {
        std::vector<Call> calls;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            const boost::json::object entry = boost::json::parse(line).as_object();
            const boost::json::value* noted = entry.if_contains("noted");
            calls.push_back({std::string(entry.at("method").as_string()), std::string(entry.at("path").as_string()),
                             std::string(entry.at("body").as_string()),
                             static_cast<int>(entry.at("status").as_int64()), noted != nullptr && noted->as_bool()});
        }
        return calls;
    }
    int count(const std::string& path) const {
        int n = 0;
        for (const Call& call : calls()) n += call.path == path;
        return n;
    }
    // Waits, at most timeoutMs, until `path` has been called `atLeast` times.
    bool waitFor(const std::string& path, int atLeast, int timeoutMs) const {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (count(path) >= atLeast) return true;
            std::this_thread::sleep_for(20ms);
        }
        return count(path) >= atLeast;
    }

private:
    ServerProcess process_;
    std::string record_;
    uint16_t port_ = 0;
    bool started_ = false;
};

// Asks until `holds` is true, at most timeoutMs; its last answer.
inline bool waitUntil(const std::function<bool()>& holds, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (holds()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return holds();
}

// Log lines, collected from the client's thread: the plain ones, and the same
// notices as the JSON log shows them.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> json;
    AgonesLog sink() {
        return [this](LogLevel level, const char* event, std::initializer_list<LogField> fields, std::string_view plain) {
            EventLog asJson;
            asJson.format = LogFormat::Json;
            logNotice(asJson, level, event, fields, plain);
            const std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(plain);
            json.push_back(asJson.text);
        };
    }
    std::string jsonContaining(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return json[i];
        }
        return "";
    }
    int containing(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string all() {
        const std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

}  // namespace skirmish
