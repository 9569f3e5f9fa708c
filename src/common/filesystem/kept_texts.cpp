#include "common/filesystem/kept_texts.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/command.hpp"
#include "support/fs.hpp"
#include "support/paths.hpp"

namespace kept_texts {
namespace {

constexpr std::size_t MAX_KEY = 64;

std::filesystem::path folder() { return paths::app_data_dir() / "unsaved-texts"; }

Result<std::filesystem::path> path_of(std::string_view key) {
    if (!valid_key(key)) return fail("Not a kept text's name: " + std::string(key));
    return folder() / std::string(key);
}

}  // namespace

bool valid_key(std::string_view key) {
    return !key.empty() && key.size() <= MAX_KEY && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<void> write(const std::string& key, std::string_view text) {
    auto path = TRY(path_of(key));
    return files::write_private(path, text);
}

Result<std::string> read(const std::string& key) {
    auto path = TRY(path_of(key));
    return files::read_all(path);
}

Result<void> remove(const std::string& key) {
    auto path = TRY(path_of(key));
    return files::remove_file(path);
}

Result<void> prune(const std::vector<std::string>& keep) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder(), ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return fail(folder().string() + ": " + ec.message());
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (!valid_key(name) || std::ranges::find(keep, name) != keep.end()) continue;
        TRY(files::remove_file(entry.path()));
    }
    // What a write killed before its rename left; a younger one may be a write in progress.
    files::remove_stale_temporaries(folder(), std::chrono::seconds(60));
    return {};
}

void kept_text_write(app::CommandCall& call) {
    app::Answer answer;
    try {
        auto written = write(std::string(call.header("x-kept-key")), call.body);
        answer = written ? app::Answer::json("null") : app::Answer::error(written.error());
    } catch (const std::exception& e) {
        answer = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    call.answer(std::move(answer));
}

Result<app::RawBytes> kept_text_read(std::string key) { return app::RawBytes{TRY(read(key))}; }
Result<void> kept_text_remove(std::string key) { return remove(key); }
Result<void> kept_texts_prune(std::vector<std::string> keep) { return prune(keep); }

}  // namespace kept_texts
