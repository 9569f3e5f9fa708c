#pragma once
// Random bytes from the kernel's source (getrandom(2)): the one source of every identifier, token,
// secret and temporary name that must not be guessed (uuid::v4 draws from it). There is no weaker
// fallback: when the kernel cannot give random bytes, fill() panics rather than hand out guessable
// ones. Reads block only until the kernel's pool is first seeded, early in boot.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>

namespace entropy {

// Fills `out` completely (short reads and EINTR are retried).
void fill(std::span<std::byte> out);
// `count` random bytes.
std::string bytes(std::size_t count);

// The system call behind fill(), with getrandom(2)'s signature. Tests replace it to count calls or
// inject failures; set_source returns the one it replaced.
using Source = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);
Source set_source(Source source);

}  // namespace entropy
