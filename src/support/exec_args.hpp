#pragma once
// The argument and environment arrays that exec and posix_spawn take, over texts the caller owns.

#include <string>
#include <vector>

namespace exec_args {

// The argument vector's texts: `program`, then `args`.
inline std::vector<std::string> argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    out.push_back(program);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// `texts` as a null-ended array of pointers into them; valid while `texts` is left unchanged.
inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace exec_args
