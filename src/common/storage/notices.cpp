#include "common/storage/notices.hpp"

#include "common/storage/care.hpp"
#include "common/storage/session_mark.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace storage::notices {

Result<json::Value> storage_report() {
    json::Value out = {{"mended", nullptr}};
    if (auto mended = care::last_mended()) {
        out["mended"] = {{"how", mended->how == care::How::RowsCopied ? "rowsCopied" : "restored"},
                         {"cause", mended->cause},
                         {"file", mended->file.string()},
                         {"aside", mended->aside.string()},
                         {"copyTime", mended->copy_time_ms}};
    }
    out["lastSession"] = session_mark::begin(paths::app_config_dir());
    return out;
}

Result<void> storage_session_unstored(std::vector<json::Value> unstored, std::vector<std::string> stored,
                                      std::string cause) {
    std::vector<session_mark::Unstored> entries;
    for (const auto& item : unstored) {
        if (!item.is_object() || !item["key"].is_string() || !item["stamp"].is_number())
            return fail("invalid args `unstored` for command `storage_session_unstored`: expected {key, stamp} items");
        entries.push_back({item["key"].get<std::string>(), item["stamp"].get<std::int64_t>()});
    }
    // A refusal can come before the report that starts the session's mark.
    (void)session_mark::begin(paths::app_config_dir());
    return session_mark::update(entries, stored, cause);
}

}  // namespace storage::notices
