/*
 * Hands out script texts linked into the program as string views, each running from a start label
 * to an end label, so a call copies nothing and reads no file.
 */
#include "integrations/integration_scripts.hpp"

// Defined by the assembler file that CMake generates: each script between a start and an end label.
extern "C" {
extern const char qm_script_quillmark_session_py[], qm_script_quillmark_session_py_end[];
extern const char qm_script_quillmark_session_ts[], qm_script_quillmark_session_ts_end[];
extern const char qm_script_quillmark_session_js[], qm_script_quillmark_session_js_end[];
extern const char qm_script_quillmark_statusline_py[], qm_script_quillmark_statusline_py_end[];
}

namespace integration_scripts {
namespace {

// The length is end minus start and needs no closing NUL. Both labels must belong to one script,
// in that order: a negative difference would turn into a huge size.
std::string_view between(const char* start, const char* end) {
    return {start, static_cast<std::string_view::size_type>(end - start)};
}

}  // namespace

std::string_view session_hook() { return between(qm_script_quillmark_session_py, qm_script_quillmark_session_py_end); }
std::string_view pi_extension() { return between(qm_script_quillmark_session_ts, qm_script_quillmark_session_ts_end); }
std::string_view opencode_plugin() {
    return between(qm_script_quillmark_session_js, qm_script_quillmark_session_js_end);
}
std::string_view statusline_relay() {
    return between(qm_script_quillmark_statusline_py, qm_script_quillmark_statusline_py_end);
}

}  // namespace integration_scripts
