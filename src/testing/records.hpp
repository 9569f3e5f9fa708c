#pragma once
// The records of a test run as the page sees them: TestRun with its TestResults, and TestUpdate, the
// payload of "pty-test-<id>" and the answer of pty_test_run. JSON keys in declared order; "endedAt"
// and "total" are left out while absent.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pty::test_observer {

// Also the index of a run's three counters.
enum class Status : unsigned char { Passed, Failed, Skipped };
std::string_view status_text(Status status);

enum class RunStatus : unsigned char { Running, Passed, Failed, Interrupted };

struct TestResult {
    std::string name;
    Status status = Status::Passed;
    bool operator==(const TestResult&) const = default;
};

struct TestRun {
    std::uint64_t id = 0;
    std::string sessionId;
    std::string runner;
    RunStatus status = RunStatus::Running;
    std::uint64_t startedAt = 0;
    std::optional<std::uint64_t> endedAt;
    std::optional<std::uint64_t> total;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::deque<TestResult> results;
    std::deque<std::string> output;

    std::uint64_t& count(Status status) {
        return status == Status::Passed ? passed : status == Status::Failed ? failed : skipped;
    }
};

struct TestUpdate {
    TestRun run;
    bool started = false;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
};

void to_json(nlohmann::ordered_json& j, const TestResult& result);
void to_json(nlohmann::ordered_json& j, const TestRun& run);
void to_json(nlohmann::ordered_json& j, const TestUpdate& update);

// Milliseconds since the Unix epoch by the system clock; 0 when the clock reads before it.
std::uint64_t now_ms();

}  // namespace pty::test_observer
