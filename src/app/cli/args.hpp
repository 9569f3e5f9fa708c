#pragma once
// The command-line grammar: "quillmark [path] [options]" becomes at most one request, or a request
// for the help text or the version, or one error sentence. Parsing stops at the first help, version
// or error; what follows is not looked at.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace launch_requests::args {

// A parsed command line, before its path is resolved.
struct Request {
    std::optional<std::string> path;  // exactly as typed
    bool terminal = false;
    std::optional<std::string> agent;
    std::optional<std::string> panel;     // "files", "git" or "calendar"
    std::optional<std::string> settings;  // empty: Settings without a page

    // The path made absolute against `working_dir` (and `home` for "~"), normalised by name and
    // required to exist; "No such file or folder: {}" otherwise.
    Result<Request> resolve(const std::filesystem::path& working_dir,
                            const std::optional<std::filesystem::path>& home) const;

    bool operator==(const Request&) const = default;
};

struct HelpWanted {
    bool operator==(const HelpWanted&) const = default;
};
struct VersionWanted {
    bool operator==(const VersionWanted&) const = default;
};

using Parsed = std::variant<Request, HelpWanted, VersionWanted>;

// `arguments` are those after the program name, in order.
Result<Parsed> parse(const std::vector<std::string>& arguments);

}  // namespace launch_requests::args
