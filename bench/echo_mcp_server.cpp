// The application MCP benchmark's server: answers every request line with an empty result under
// the request's id and ignores notifications. The requests it gets start with their numeric id
// (keys sorted), so the id is read without a JSON parser to keep the server's own cost small.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
    std::string line;
    char* raw = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&raw, &capacity, stdin)) > 0) {
        const char* id = std::strstr(raw, "\"id\":");
        if (!id) continue;
        id += 5;
        std::size_t digits = std::strspn(id, "0123456789");
        if (digits == 0) continue;
        line.assign("{\"id\":").append(id, digits).append(",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    std::free(raw);
    return 0;
}
