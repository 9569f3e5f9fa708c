// The desktop program: start-up drives the GTK shell.

#include "app/app_runtime.hpp"
#include "shell/gtk_host.hpp"

int main(int argc, char** argv) {
    shell::GtkHost host(argc, argv);
    app_runtime::run(host, argc, argv);
    return 0;
}
