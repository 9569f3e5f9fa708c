#pragma once
// Real servers on 127.0.0.1 for the HTTP client tests: tests/support/loopback_server.py run as a
// child (an HTTP(S) server or a CONNECT proxy), plus a test certificate authority made by openssl.
// The log holds one JSON object per request the server or proxy received.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "announcing_child.hpp"
#include "temp_dir.hpp"

namespace loopback {

// A CA and a server certificate for 127.0.0.1 and localhost, signed by it.
class TestCa {
public:
    TestCa() {
        const auto d = m_dir.path().string();
        std::string script =
            "set -e; cd '" + d +
            "';"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qm-test-ca "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign;"
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost;"
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf;"
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf";
        if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) std::abort();
    }
    std::filesystem::path ca() const { return m_dir.path() / "ca.pem"; }
    std::filesystem::path ca_key() const { return m_dir.path() / "ca.key"; }
    std::filesystem::path cert() const { return m_dir.path() / "server.pem"; }
    std::filesystem::path key() const { return m_dir.path() / "server.key"; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    testing_shell::TempDir m_dir;
};

class Server {
public:
    // `extra`: further arguments of loopback_server.py ("--proxy", "--auth", "u:p", "--cert", …).
    explicit Server(std::vector<std::string> extra = {}) {
        m_log = m_dir.path() / "log.jsonl";
        m_script = m_dir.path() / "script.json";
        std::vector<std::string> argv = {
            "python3",  std::string(QUILLMARK_SOURCE_DIR) + "/tests/support/loopback_server.py",
            "--log",    m_log.string(),
            "--script", m_script.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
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
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port);
    }
    // Answers for paths: {"/v1/models": {"status": 200, "body": {...}}}.
    void script(const nlohmann::json& routes) const { std::ofstream(m_script) << routes.dump(); }
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    testing_shell::TempDir m_dir;
    std::filesystem::path m_log;
    std::filesystem::path m_script;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace loopback
