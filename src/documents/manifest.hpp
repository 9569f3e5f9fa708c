#pragma once
// A document provider's manifest ("quillmark-provider.json"): what it is called, its entry page,
// the file types it takes over, its capabilities, its size limit and its agent operations. Parsing
// is pure and stops at the first problem, whose sentence is the result. The small text and path
// rules here (manifest text, path segment, list of strings) are shared by the whole subsystem.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.hpp"
#include "support/result.hpp"

namespace documents::manifest {

inline constexpr std::string_view FILE_NAME = "quillmark-provider.json";
inline constexpr std::string_view PROTOCOL = "quillmark.document-provider/1";
inline constexpr std::size_t MAX_MANIFEST_BYTES = 65536;
inline constexpr std::uint64_t DEFAULT_MAX_BYTES = 16777216;
inline constexpr std::uint64_t MAX_MAX_BYTES = 33554432;

struct FileType {
    std::string label;
    std::vector<std::string> extensions;  // no leading dot, ASCII lower case
    std::vector<std::string> mime_types;  // ASCII lower case
    std::optional<std::string> template_path;
};

struct Operation {
    std::string name;
    std::string description;
    std::string input_schema;  // compact JSON text of the schema object, keys in byte order
};

struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::string entry;
    std::vector<FileType> file_types;
    std::vector<std::string> capabilities;  // ["view"] or ["view", "edit"]
    std::uint64_t max_bytes = DEFAULT_MAX_BYTES;
    std::vector<Operation> operations;
};

void to_json(json::Ordered& out, const FileType& type);
void to_json(json::Ordered& out, const Operation& operation);
void to_json(json::Ordered& out, const Manifest& manifest);

Result<Manifest> parse(std::string_view bytes);

// The manifest text rule: none when the key is absent, else the trimmed text.
Result<std::optional<std::string>> optional_text(const json::Value& object, std::string_view key, std::size_t max);
Result<std::string> text(const json::Value& object, std::string_view key, std::size_t max);

// One path segment of a provider file: not empty, ".", "..", hidden, longer than 128 bytes, nor
// holding a control character or any of " * : < > ? \ |.
bool valid_segment(std::string_view segment);
// Every "/"-separated part passes valid_segment and the path does not start with "/".
bool valid_relative_path(std::string_view path);
bool valid_id(std::string_view id);
bool valid_version(std::string_view version);
// The trimmed text counts at most `max` characters and holds no control character.
bool valid_text(std::string_view trimmed, std::size_t max);
Result<std::string> entry(const json::Value& object);
Result<std::vector<std::string>> capabilities(const json::Value& object);
// The list-of-strings rule: an array of at most 16 strings, taken as they stand.
Result<std::vector<std::string>> strings(const json::Value& object, std::string_view key);

}  // namespace documents::manifest

namespace documents::file_types {
Result<std::vector<manifest::FileType>> file_types(const json::Value& object);
}

namespace documents::operations {
Result<std::vector<manifest::Operation>> operations(const json::Value& object);
}
