#pragma once
// Extended attributes of real files, as tests set and compare them: every attribute by name, and
// POSIX ACLs in the kernel's own form.

#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>

namespace testing_shell {

// Every extended attribute of a file, by name.
inline std::map<std::string, std::string> attributes(const std::filesystem::path& p) {
    std::map<std::string, std::string> out;
    std::string names(4096, '\0');
    ssize_t n = ::listxattr(p.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.c_str() + at)) + 1) {
        const char* name = names.c_str() + at;
        std::string value(4096, '\0');
        ssize_t size = ::getxattr(p.c_str(), name, value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        out[name] = value;
    }
    return out;
}

// A POSIX ACL as the kernel keeps it in "system.posix_acl_access" and "…_default": version 2, then
// (tag, permissions, id) little-endian entries in tag order.
inline std::string acl(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    auto put = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string out;
    put(out, 2, 4);
    for (auto [tag, perm, id] : entries) {
        put(out, tag, 2);
        put(out, perm, 2);
        put(out, id, 4);
    }
    return out;
}

inline constexpr std::uint32_t NO_ID = 0xffffffff;

// user::rw- user:1234:rw- group::r-- mask::rw- other::---: the file shared with user 1234.
inline std::string acl_sharing_with_1234() {
    return acl({{0x01, 6, NO_ID}, {0x02, 6, 1234}, {0x04, 4, NO_ID}, {0x10, 6, NO_ID}, {0x20, 0, NO_ID}});
}

}  // namespace testing_shell
