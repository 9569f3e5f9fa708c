#pragma once
// The custom URI schemes: "app" (the page's files), "ipc" (the command channel) and "test-frame"
// (browser-test frames).

#include <webkit2/webkit2.h>

namespace shell::schemes {

void register_all(WebKitWebContext* context);

}  // namespace shell::schemes
