#pragma once
// A test server script run as a child that writes one line to standard output once it is ready
// (the loopback servers print their port when listening). The caller kills and reaps the child.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace testing_shell {

struct AnnouncingChild {
    pid_t pid = -1;
    std::string line;  // the first line it wrote, without its end
};

inline AnnouncingChild start_announcing(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    AnnouncingChild child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') child.line += c;
    ::close(out[0]);
    return child;
}

}  // namespace testing_shell
