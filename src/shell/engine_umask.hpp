#pragma once
// The private umask (077) under which the web engine makes its files: whatever it writes, also
// after the program has gone, is private when it is made. Terminals, tools and plugins, and the
// user's own files, keep the user's umask.

#include <sys/types.h>

namespace shell {

// While one lives, the calling thread, and the threads it starts meanwhile, make files and start
// processes under the private umask; every other thread keeps the user's. An inner one leaves it to
// the outer. Every process the engine starts gets one of its own (engine_umask.cpp); the engine's
// set-up, which makes folders of its own on threads it starts, runs inside one.
class EngineUmask {
public:
    EngineUmask();
    ~EngineUmask();
    EngineUmask(const EngineUmask&) = delete;
    EngineUmask& operator=(const EngineUmask&) = delete;

private:
    bool m_outer;
    mode_t m_user = 0;
};

}  // namespace shell
