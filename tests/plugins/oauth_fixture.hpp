#pragma once
// A plugin's remote MCP and authorization server for the sign-in and upstream tests:
// tests/plugins/oauth_server.py run as a child behind its own CONNECT proxy, with certificates of
// the test CA for whatever host is asked. `env()` gives the variables that make the program's own
// HTTP agent go through it (HTTPS_PROXY) and trust it (NODE_EXTRA_CA_CERTS); `use()` sets them in
// this process. `config()` changes the server's behaviour at once (see the script's header);
// `log()` gives one JSON object per request it received.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/loopback_server.hpp"
#include "announcing_child.hpp"
#include "temp_dir.hpp"

namespace oauth_fixture {

class Server {
public:
    Server() {
        m_log = m_dir.path() / "log.jsonl";
        m_config = m_dir.path() / "config.json";
        config(nlohmann::json::object());
        std::vector<std::string> argv = {
            "python3",  std::string(QUILLMARK_SOURCE_DIR) + "/tests/plugins/oauth_server.py",
            "--log",    m_log.string(),
            "--config", m_config.string(),
            "--ca",     m_ca.ca().string(),
            "--ca-key", m_ca.ca_key().string()};
        auto child = testing_shell::start_announcing(std::move(argv));  // the port, once listening
        m_pid = child.pid;
        m_port = std::atoi(child.line.c_str());
    }
    ~Server() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return m_port; }
    std::map<std::string, std::string> env() const {
        return {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(m_port)},
                {"NODE_EXTRA_CA_CERTS", m_ca.ca().string()}};
    }
    void use() const {
        for (const char* v :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
        for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
    }
    void config(const nlohmann::json& settings) const {
        auto next = m_config;
        next += ".new";
        std::ofstream(next) << settings.dump();
        std::filesystem::rename(next, m_config);
    }
    // Requests the server answered (CONNECTs of the proxy left out).
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto entry = nlohmann::json::parse(line);
            if (entry["method"] != "CONNECT") out.push_back(std::move(entry));
        }
        return out;
    }
    std::vector<nlohmann::json> log(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (auto& entry : log())
            if (entry["path"].get<std::string>().starts_with(path)) out.push_back(entry);
        return out;
    }
    const loopback::TestCa& ca() const { return m_ca; }

private:
    testing_shell::TempDir m_dir;
    loopback::TestCa m_ca;
    std::filesystem::path m_log;
    std::filesystem::path m_config;
    pid_t m_pid = -1;
    int m_port = 0;
};

// The header value of a logged request, names compared without letter case.
inline std::optional<std::string> header(const nlohmann::json& entry, std::string_view name) {
    for (const auto& h : entry["headers"]) {
        std::string n = h[0];
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(),
                                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return h[1].get<std::string>();
    }
    return std::nullopt;
}

}  // namespace oauth_fixture
