/*
 * Answers the page's questions about the state of its storage by turning the results of the care,
 * sql and session mark modules into JSON. It keeps no state of its own. The report and the list of
 * unstored values both make sure that this session's mark is started, so either may come first.
 */
#include "common/storage/notices.hpp"

#include <cstdio>

#include "common/storage/care.hpp"
#include "common/storage/session_mark.hpp"
#include "common/storage/sql.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace storage::notices {

// Reading the report also has an effect: its last step starts this session's mark if that has not
// happened yet. "mended" stays null when no mending took place.
Result<json::Value> storage_report() {
    json::Value out = {{"mended", nullptr}};
    if (auto mended = care::last_mended()) {
        // Both lists are indexed by the numeric value of an enum declared in care.hpp, so the
        // names must follow the order of its values; a new value there needs a name here.
        static constexpr const char* HOW[] = {"rowsCopied", "restored", "workspace", "failed"};
        static constexpr const char* FOUND[] = {"damaged", "missing", "empty", "workspace"};
        json::Value kept = json::Value::array();
        for (const auto& file : mended->kept) kept.push_back(file.string());
        out["mended"] = {{"how", HOW[static_cast<int>(mended->how)]},
                         {"found", FOUND[static_cast<int>(mended->found)]},
                         {"cause", mended->cause},
                         {"file", mended->file.string()},
                         {"aside", mended->aside.string()},
                         {"copyTime", mended->copy_time_ms},
                         {"fromCopy", mended->from_copy},
                         {"readWhole", mended->read_whole},
                         {"failures", mended->failures},
                         {"kept", std::move(kept)}};
    }
    out["lastSession"] = session_mark::begin(paths::app_config_dir());
    return out;
}

// The copy is made before anything is reported, and if it fails the caller gets that error instead
// of the two paths.
Result<json::Value> storage_workspace_refused() {
    std::filesystem::path aside = TRY(sql::keep_aside_once());
    std::filesystem::path file = paths::app_config_dir() / sql::FILE_NAME;
    std::fprintf(stderr,
                 "[storage] the page refused the stored workspace of %s; the database as it was is kept as %s\n",
                 file.c_str(), aside.c_str());
    return json::Value{{"file", file.string()}, {"aside", aside.string()}};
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
