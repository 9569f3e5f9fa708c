#pragma once
// One command call as the shell hands it over, its answer, and the row that runs a command (built
// with the declarations of core/command_spec.hpp).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shell.hpp"

namespace app {

struct Answer {
    enum class Kind : unsigned char { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string body;  // JSON text, the raw bytes, or the error sentence

    static Answer json(std::string text) { return {Kind::Json, std::move(text)}; }
    static Answer bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
    static Answer error(std::string message) { return {Kind::Error, std::move(message)}; }
};

// Delivers an answer to the page; the shell supplies it and it is called once, on the main thread.
using AnswerSink = std::function<void(Answer)>;

struct CommandCall {
    std::string name;
    std::string body;  // the raw request body: a JSON object of arguments (raw bytes for document_save)
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string window;                                        // label of the window holding the calling webview
    std::string webview;                                       // label of the calling webview
    bool from_main_webview = true;  // whether the calling webview is its window's main webview
    AppHandle app;
    AnswerSink sink;

    std::string_view header(std::string_view lower_name) const;

    // Answers the call; callable once, from any thread (it is marshalled to the main thread).
    void answer(Answer answer);
};

// MainThread: immediate, answered before dispatch returns. Pool: the work runs on the blocking pool
// and a dead job answers "background task failed: {}". PoolBare: the same, answering the
// description alone. InTask: the work runs in the command's task.
enum class Work : unsigned char { MainThread, Pool, PoolBare, InTask };

// Orders names by length first: a lookup jumps to the names of one length, then compares bytes.
constexpr bool name_order(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

struct CommandSpec {
    std::string_view name;
    Work work;
    void (*run)(CommandCall&);  // decodes, runs the operation and answers, on the calling thread
};

// Supplied by the dispatcher in place of page arguments: the calling window (refused unless the
// call comes from its main webview) and the calling webview. RawBytes answers bytes, not JSON.
struct CallingWindow {
    std::string label;
};
struct CallingWebview {
    std::string label;
    std::string window;
};
struct RawBytes {
    std::string bytes;
};

}  // namespace app
