#pragma once
// Text helpers of test observation: white space as Unicode's White_Space property defines it.

#include <cstddef>
#include <string_view>

namespace pty::test_observer {

// The character at the start of `text` and its length in bytes; `text` is valid UTF-8 and not empty.
char32_t first_char(std::string_view text, std::size_t& length);
// The character ending `text` and its length in bytes; `text` is valid UTF-8 and not empty.
char32_t last_char(std::string_view text, std::size_t& length);

bool is_white_space(char32_t c);
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace pty::test_observer
