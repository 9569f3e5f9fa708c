#pragma once
// Workaround for WebKitGTK 2.50 on displays without a GPU (virtual displays, CI machines, remote
// desktops): there it paints and composites through a software GL driver, where an idle page keeps
// repainting (measured here: a quarter of a core) and a terminal's echo goes through the WebGL
// renderer and a full-window composite (over 100 ms of processor time per key). Painting on the
// processor without compositing, and the terminal's DOM renderer, cost a fraction of that
// (bench/key_echo_bench.py, bench/startup_bench.py). Remove when WebKit paints on the processor
// by itself where GL is software.

typedef struct _WebKitSettings WebKitSettings;

namespace software_display {

// True when no GPU render node exists, so any GL the web process gets is software.
bool detected();

// Turns compositing and WebGL off on such a display; leaves the settings alone elsewhere.
void adapt(WebKitSettings* settings);

}  // namespace software_display
