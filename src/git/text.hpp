#pragma once
// Turning git's bytes into the texts the page sees: invalid UTF-8 becomes U+FFFD, lines end at "\n"
// with one "\r" before it dropped, and trimming removes ASCII white space.

#include <string>
#include <string_view>
#include <vector>

namespace git::text {

std::string lossy_utf8(std::string_view bytes);

// Lines ending at "\n" (one "\r" before it removed); a last line without "\n" counts.
std::vector<std::string_view> lines(std::string_view text);

// The first line, without its line ending.
std::string_view first_line(std::string_view text);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Pieces between runs of white space, empty parts dropped.
std::vector<std::string> split_whitespace(std::string_view text);

// Pieces between every occurrence of `separator` (empty pieces kept).
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

bool is_hex(std::string_view text);

}  // namespace git::text
