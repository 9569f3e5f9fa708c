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

std::filesystem::path folder(Shelf shelf) {
    return paths::app_data_dir() / (shelf == Shelf::Texts ? "unsaved-texts" : "unsaved-documents");
}

Result<std::filesystem::path> path_of(std::string_view key, Shelf shelf) {
    if (!valid_key(key)) return fail("Not a kept text's name: " + std::string(key));
    return folder(shelf) / std::string(key);
}

void write_command(app::CommandCall& call, Shelf shelf) {
    app::Answer answer;
    try {
        auto written = write(std::string(call.header("x-kept-key")), call.body, shelf);
        answer = written ? app::Answer::json("null") : app::Answer::error(written.error());
    } catch (const std::exception& e) {
        answer = app::Answer::error(std::string("background task failed: ") + e.what());
    }
    call.answer(std::move(answer));
}

}  // namespace

bool valid_key(std::string_view key) {
    return !key.empty() && key.size() <= MAX_KEY && std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<void> write(const std::string& key, std::string_view text, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::write_private(path, text);
}

Result<std::string> read(const std::string& key, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::read_all(path);
}

Result<void> remove(const std::string& key, Shelf shelf) {
    auto path = TRY(path_of(key, shelf));
    return files::remove_file(path);
}

Result<std::vector<std::string>> prune(const std::vector<std::string>& keep, Shelf shelf) {
    const auto where = folder(shelf);
    std::vector<std::string> kept;
    std::error_code ec;
    std::filesystem::directory_iterator it(where, ec);
    if (ec == std::errc::no_such_file_or_directory) return kept;
    if (ec) return fail(where.string() + ": " + ec.message());
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (!valid_key(name)) continue;
        if (std::ranges::find(keep, name) != keep.end())
            kept.push_back(std::move(name));
        else
            TRY(files::remove_file(entry.path()));
    }
    // What a write killed before its rename left; a younger one may be a write in progress.
    files::remove_stale_temporaries(where, std::chrono::seconds(60));
    std::ranges::sort(kept);
    return kept;
}

void kept_text_write(app::CommandCall& call) { write_command(call, Shelf::Texts); }
Result<app::RawBytes> kept_text_read(std::string key) { return app::RawBytes{TRY(read(key))}; }
Result<void> kept_text_remove(std::string key) { return remove(key); }
Result<void> kept_texts_prune(std::vector<std::string> keep) {
    TRY(prune(keep));
    return {};
}

Result<app::RawBytes> kept_document_read(std::string key) { return app::RawBytes{TRY(read(key, Shelf::Documents))}; }
Result<void> kept_document_remove(std::string key) { return remove(key, Shelf::Documents); }
Result<std::vector<std::string>> kept_documents_prune(std::vector<std::string> keep) {
    return prune(keep, Shelf::Documents);
}

}  // namespace kept_texts
