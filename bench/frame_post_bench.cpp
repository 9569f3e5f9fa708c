// Binary screenshot posts through the real browser-test endpoint (head and body reading, token
// look-up, frame cache, relay, with the main loop drained meanwhile) against a bare loopback server
// in the same run: four threads accepting on one socket, reading head and body, answering 204.
// Four client threads post 2,000 frames of 250 KB to each. The figure is the "ratio" counter:
// endpoint frames per second over the bare server's; the target is at least 0.7.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quiet_shell.hpp"
#include "raw_socket.hpp"
#include "smoke.hpp"
#include "support/pty.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"
#include "testing/test_browser.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the place of the window: each event adds one to the count and is dropped, so the measured
// relay ends here.
class CountingShell final : public QuietShell {
public:
    Result<void> emit_all(std::string_view, std::string_view) override {
        ++emitted;
        return {};
    }
    std::size_t emitted = 0;
};

bool post(int port, const std::string& bytes) {
    files::Fd fd = raw_socket::connect_loopback(std::uint16_t(port));
    if (!fd) std::abort();
    raw_socket::send_all(fd.get(), bytes);
    char answer[256];
    ssize_t n = ::recv(fd.get(), answer, sizeof answer, 0);
    return n > 12 && std::string_view(answer, 12) == "HTTP/1.1 204";
}

// Builds the complete request. The body is a four-byte big-endian length, the JSON description of
// that length, then the picture bytes.
std::string frame_request(const std::string& token, int index, std::size_t jpeg_bytes) {
    std::string meta = R"({"type":"frame","pageId":"page-)" + std::to_string(index % 50) +
                       R"(","timestamp":1,"width":1280,"height":720,"browserName":"chromium"})";
    std::string body(4, '\0');
    // Only the low two length bytes are filled, so the description must stay below 65,536 bytes.
    // For "page-12" it is 100 bytes long, which gives 0, 0, 0, 100.
    body[3] = char(meta.size() & 0xFF);
    body[2] = char((meta.size() >> 8) & 0xFF);
    body += meta;
    std::string jpeg(jpeg_bytes, 'j');
    // The picture is filler between the JPEG start marker FF D8 and end marker FF D9, so it has
    // the outline of a JPEG but can't be decoded. These indexes need jpeg_bytes to be at least 2.
    jpeg[0] = char(0xFF), jpeg[1] = char(0xD8), jpeg[jpeg_bytes - 2] = char(0xFF), jpeg[jpeg_bytes - 1] = char(0xD9);
    body += jpeg;
    return "POST /frame HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The reference: reads the head to its blank line, then Content-Length bytes, answers 204.
int bare_server() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, so bind lets the system choose a free one; getsockname
    // then writes the chosen port back into the address for the return value.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        std::abort();
    // The threads are detached and loop until the process ends. They capture the listener by value
    // because this function returns while they still use it.
    for (int i = 0; i < 4; ++i)
        std::thread([listener] {
            std::vector<char> buffer(8192);
            for (;;) {
                int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                std::string head;
                std::size_t end = std::string::npos;
                while (end == std::string::npos) {
                    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0) break;
                    head.append(buffer.data(), std::size_t(n));
                    // Searches the whole head again after each read, so a blank line split between
                    // two reads is still found.
                    end = head.find("\r\n\r\n");
                }
                std::size_t length = 0;
                if (auto at = head.find("Content-Length: "); at != std::string::npos)
                    length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
                // The read that completes the head may already hold the start of the body. What
                // follows the four bytes of the blank line is kept, and the loop below fetches
                // only the rest.
                std::string body = head.substr(end == std::string::npos ? head.size() : end + 4);
                body.reserve(length);
                while (body.size() < length) {
                    ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), length - body.size()), 0);
                    if (n <= 0) break;
                    body.append(buffer.data(), std::size_t(n));
                }
                const char answer[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                ::close(fd);
            }
        }).detach();
    return ntohs(address.sin_port);
}

// Seconds for `frames` posts from four threads, the main loop drained meanwhile.
double run(int port, const std::string& token, int frames, std::size_t jpeg_bytes) {
    std::vector<std::string> requests;
    // Built before the clock starts, so making the 50 requests isn't measured.
    for (int i = 0; i < 50; ++i) requests.push_back(frame_request(token, i, jpeg_bytes));
    std::atomic<int> next{0}, done{0}, failed{0};
    auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            // The shared counter gives each index to exactly one thread. With 2,000 frames, each
            // of the 50 prepared requests is sent 40 times.
            for (int i = next++; i < frames; i = next++)
                if (!post(port, requests[std::size_t(i % 50)])) ++failed;
            // Counted only after a thread's last answer, so the main thread keeps running the main
            // loop until then. Joining at once would leave the loop standing while posts are still
            // under way.
            ++done;
        });
    while (done < 4) g_main_context_iteration(nullptr, FALSE);
    for (auto& t : clients) t.join();
    // Works off what the posts left queued in the main loop. This is still inside the measured
    // time, so the endpoint also pays for work it put off.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    if (failed) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts both servers once, outside the loop, and posts the same bytes to each in turn, token
// included. configure() leaves the endpoint's address and token in env, from which they are read
// back.
void BM_FramePostEndpointVsBareServer(benchmark::State& state) {
    runtime::init_main();
    ::setenv("XDG_DATA_HOME", bench::make_temp_dir("qm-bench-frames").c_str(), 1);
    static CountingShell shell;
    pseudo_terminal::Environment env;
    if (!test_browser::configure(app::AppHandle{&shell}, "bench", env)) std::abort();
    std::string endpoint = *env.get("QUILLMARK_TEST_ENDPOINT");
    // stoi stops at the first character that isn't a digit, so a path after the port does no harm.
    int port = std::stoi(endpoint.substr(std::string("http://127.0.0.1:").size()));
    std::string token = *env.get("QUILLMARK_TEST_TOKEN");
    int bare_port = bare_server();
    const int frames = bench::sized(2000, 8);
    double endpoint_s = 0, bare_s = 0;
    for (auto _ : state) {
        endpoint_s += run(port, token, frames, 250'000);
        bare_s += run(bare_port, token, frames, 250'000);
    }
    double n = double(state.iterations());
    state.counters["endpoint_fps"] = frames * n / endpoint_s;
    state.counters["bare_fps"] = frames * n / bare_s;
    // Both sides post the same number of frames, so the rates' quotient reduces to the times
    // turned round. Over three iterations of 2,000 frames, 3 s for the endpoint and 2.4 s for the
    // bare server give 2,000 and 2,500 frames per second, a ratio of 0.8.
    state.counters["ratio"] = bare_s > 0 ? bare_s / endpoint_s : 0;
}

}  // namespace

BENCHMARK(BM_FramePostEndpointVsBareServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
