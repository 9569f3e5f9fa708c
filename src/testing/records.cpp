/*
 * Converts test records to JSON and supplies their clock readings. The library finds the to_json
 * overloads by argument type, so converting an update converts its run, and the run its results.
 */
#include "testing/records.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace pty::test_observer {

// The view refers to a string literal and so never expires. The last return serves values outside
// the enum.
std::string_view status_text(Status status) {
    switch (status) {
        case Status::Passed: return "passed";
        case Status::Failed: return "failed";
        case Status::Skipped: return "skipped";
    }
    return "passed";
}

namespace {

std::string_view run_status_text(RunStatus status) {
    switch (status) {
        case RunStatus::Running: return "running";
        case RunStatus::Passed: return "passed";
        case RunStatus::Failed: return "failed";
        case RunStatus::Interrupted: return "interrupted";
    }
    return "running";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TestResult& result) {
    j = nlohmann::ordered_json{{"name", result.name}, {"status", status_text(result.status)}};
}

void to_json(nlohmann::ordered_json& j, const TestRun& run) {
    // ordered_json keeps insertion order, so the place of each assignment here decides the place
    // of its key in the output.
    j = nlohmann::ordered_json{{"id", run.id},
                               {"sessionId", run.sessionId},
                               {"runner", run.runner},
                               {"status", run_status_text(run.status)},
                               {"startedAt", run.startedAt}};
    if (run.endedAt) j["endedAt"] = *run.endedAt;
    if (run.total) j["total"] = *run.total;
    j["passed"] = run.passed;
    j["failed"] = run.failed;
    j["skipped"] = run.skipped;
    // Starting from an array makes a run without results give [] rather than null. The reference
    // must not be used after another key is added, since that can move the stored members.
    auto& results = j["results"] = nlohmann::ordered_json::array();
    for (const auto& result : run.results) results.push_back(result);
    j["output"] = run.output;
}

void to_json(nlohmann::ordered_json& j, const TestUpdate& update) {
    j = nlohmann::ordered_json{{"run", update.run},
                               {"started", update.started},
                               {"generation", update.generation},
                               {"revision", update.revision}};
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count would wrap to a huge number in the unsigned cast.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace pty::test_observer
