#pragma once
// Provider folders for the documents tests: a valid manifest and entry page written into a
// temporary folder, with helpers to add files and faults.

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace provider_fixture {

inline void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline nlohmann::json manifest(const std::string& id = "com.example.viewer") {
    return {{"protocol", "quillmark.document-provider/1"},
            {"id", id},
            {"name", "Viewer"},
            {"version", "1.0.0"},
            {"entry", "index.html"},
            {"fileTypes",
             nlohmann::json::array({{{"label", "Things"}, {"extensions", {"thing"}}, {"template", "blank.thing"}}})},
            {"capabilities", {"view", "edit"}}};
}

// A provider folder that passes every check.
inline void make(const std::filesystem::path& folder, const nlohmann::json& m = manifest()) {
    write(folder / "quillmark-provider.json", m.dump(2));
    write(folder / "index.html", "<!doctype html><html><head><title>x</title></head><body></body></html>");
    write(folder / "blank.thing", "blank");
}

}  // namespace provider_fixture
