#pragma once
// One command call as the shell hands it over, and its answer.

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
    std::string window;            // label of the window holding the calling webview
    std::string webview;           // label of the calling webview
    bool from_main_webview = true;  // whether the calling webview is its window's main webview
    AppHandle app;
    AnswerSink sink;

    std::string_view header(std::string_view lower_name) const;

    // Answers the call; callable once, from any thread (it is marshalled to the main thread).
    void answer(Answer answer);
};

}  // namespace app
