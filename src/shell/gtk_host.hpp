#pragma once
// Start-up's view of the desktop shell (app_runtime::Host over GTK and WebKit).

#include "app/app_runtime.hpp"

namespace shell {

class GtkHost final : public app_runtime::Host {
public:
    GtkHost(int argc, char** argv) : m_argc(argc), m_argv(argv) {}
    void configure(app_runtime::SecondLaunch on_second_launch) override;
    Result<void> build_context() override;
    Result<bool> build_app() override;
    [[noreturn]] void run(std::function<void(app::AppHandle)> setup) override;

private:
    int m_argc;
    char** m_argv;
    app_runtime::SecondLaunch m_on_second_launch;
};

}  // namespace shell
