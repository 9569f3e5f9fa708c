// test_preview through the real qm-dispatch: its sentences, and the recording shell's child web
// views under their canonical labels.

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch_process.hpp"
#include "temp_dir.hpp"

namespace testing_test_preview_dispatch_test {

using nlohmann::json;

namespace {

// Lower case with hyphens, the spelling that labels and event names carry whichever spelling a
// call used.
const std::string ID = "6f1c2b7e-9a4d-4c1e-8b2f-3d5e6a7b8c9d";
// A preview's label joins the calling window's name and the id, so this is the label for calls
// from "main".
const std::string LABEL = "test-preview-main-" + ID;

// GoogleTest builds a new fixture for each test, so each one starts its own dispatch process with
// empty home, data and config directories and no preview open.
class Previews : public ::testing::Test {
protected:
    // Must stay declared before qm: the process's environment is built from dir.path(), and
    // members are destroyed in reverse order, so the directory outlives the process object.
    testing_shell::TempDir dir;
    testing_shell::DispatchProcess qm{{{"HOME", dir.path().string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()}}};

    // Sends one test_preview command and waits for the answer with the same id. A missing answer
    // becomes {"timeout": true}, which has neither "ok" nor "err", so the callers' comparisons
    // fail with a default value instead of crashing on an empty optional.
    json call(json args, const std::string& webview = "main") {
        // Static, so ids keep rising across calls and tests, from 1001 on, and an answer cannot be
        // mistaken for that of an earlier call.
        static int next = 1000;
        int id = ++next;
        // A preview's web view sits inside a window and has no window of its own, so a caller with
        // a preview label is sent as living in "main". Other callers are sent as their own window.
        qm.send({{"id", id},
                 {"cmd", "test_preview"},
                 {"args", std::move(args)},
                 {"webview", webview},
                 {"window", webview.starts_with("test-preview-") ? "main" : webview}});
        auto answer = qm.answer(id);
        return answer ? *answer : json{{"timeout", true}};
    }

    // Opens with valid defaults, which extra overrides by JSON merge patch: an array such as {0,
    // 0, 5, 5} replaces the whole bounds object, while an object would be merged member by member.
    json open(const std::string& id, json extra = json::object()) {
        json args = {{"previewId", id},
                     {"action", "open"},
                     {"url", "http://localhost:5173/"},
                     {"bounds", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}}};
        args.merge_patch(extra);
        return call(args);
    }

    // The next child operation of this kind, whether it came before or after the answer.
    std::optional<json> child(const std::string& operation) {
        auto want = [&](const json& line) { return line.value("child", "") == operation; };
        // Lines read while waiting for an answer are kept in qm.seen, so an operation sent before
        // the answer is found there. Reading on at once would miss it.
        if (auto it = std::find_if(qm.seen.begin(), qm.seen.end(), want); it != qm.seen.end()) {
            json line = *it;
            // Removed so that the next call for the same operation finds a later one. The copy
            // above comes first because erasing invalidates the iterator.
            qm.seen.erase(it);
            return line;
        }
        return qm.line_where(want);
    }
};

// Each row is one refused call with its exact sentence. A missing address and an empty one have
// different sentences, and bounds are refused alike as an object left out or as an array of x, y,
// width and height.
TEST_F(Previews, RefusalsAnswerTheirSentences) {
    // The navigate row calls from this window, so it has to exist before the rows run.
    qm.send({{"open", "detached-doc-1"}});
    const json bounds = {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}};
    struct Row {
        const char* name;
        json args;
        std::string webview;
        std::string err;
    };
    const Row rows[] = {
        {"a preview calling",
         {{"previewId", ID}, {"action", "close"}},
         LABEL,
         "Application commands are unavailable in browser previews"},
        {"a foreign caller",
         {{"previewId", ID}, {"action", "close"}},
         "plugin-view",
         "Browser controls require an application webview"},
        {"no UUID", {{"previewId", "preview-1"}, {"action", "close"}}, "main", "Invalid browser identifier"},
        {"no address",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}},
         "main",
         "Enter an HTTP or HTTPS address"},
        {"address too long",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", "http://a/" + std::string(8184, 'a')}},
         "main",
         "Enter an HTTP or HTTPS address"},
        {"empty address",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", ""}},
         "main",
         "Invalid browser address"},
        {"file address",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", "file:///etc/passwd"}},
         "main",
         "Only HTTP and HTTPS addresses without credentials are supported"},
        {"about address",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", "about:blank"}},
         "main",
         "Only HTTP and HTTPS addresses without credentials are supported"},
        {"user name",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", "http://me@localhost/"}},
         "main",
         "Only HTTP and HTTPS addresses without credentials are supported"},
        {"password",
         {{"previewId", ID}, {"action", "open"}, {"bounds", bounds}, {"url", "https://:pw@localhost/"}},
         "main",
         "Only HTTP and HTTPS addresses without credentials are supported"},
        {"no bounds",
         {{"previewId", ID}, {"action", "open"}, {"url", "http://localhost:3000/"}},
         "main",
         "Invalid browser bounds"},
        {"width 0",
         {{"previewId", ID}, {"action", "open"}, {"url", "http://localhost/"}, {"bounds", {0, 0, 0, 10}}},
         "main",
         "Invalid browser bounds"},
        {"width 16385",
         {{"previewId", ID}, {"action", "open"}, {"url", "http://localhost/"}, {"bounds", {0, 0, 16385, 10}}},
         "main",
         "Invalid browser bounds"},
        {"negative x",
         {{"previewId", ID}, {"action", "open"}, {"url", "http://localhost/"}, {"bounds", {-1, 0, 10, 10}}},
         "main",
         "Invalid browser bounds"},
        {"back on a closed preview", {{"previewId", ID}, {"action", "back"}}, "main", "Browser is closed"},
        {"navigate on a closed preview",
         {{"previewId", ID}, {"action", {{"navigate", nullptr}}}, {"url", "http://a/"}},
         "detached-doc-1",
         "Browser is closed"},
        {"layout on a closed preview",
         {{"previewId", ID}, {"action", "layout"}, {"visible", false}},
         "main",
         "Browser is closed"},
    };
    for (const Row& row : rows) {
        json answer = call(row.args, row.webview);
        EXPECT_EQ(answer.value("err", ""), row.err) << row.name << ": " << answer.dump();
    }
    // Closing a preview that is not open succeeds. The default of 1 tells an "ok" that is null
    // from an answer without "ok", which would otherwise look the same.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "close"}}).value("ok", json(1)), nullptr);
    // For an unknown action the exact wording is left open; the error just has to mention
    // "action".
    json unknown = call({{"previewId", ID}, {"action", "fly"}});
    EXPECT_NE(unknown.value("err", "").find("action"), std::string::npos) << unknown.dump();
}

// One preview is followed from open to close, so the steps depend on their order: each child()
// call takes its operation out of the queue, and later calls rely on the state left by earlier
// ones.
TEST_F(Previews, DrivesChildWebViewsUnderTheCanonicalLabel) {
    // The largest width and height in use here, given as an array that replaces the default bounds
    // object.
    EXPECT_EQ(open(ID, {{"bounds", {0, 0, 16384, 16384}}}).value("ok", json("missing")), nullptr);
    auto created = child("create");
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["label"], LABEL);
    EXPECT_EQ((*created)["address"], "http://localhost:5173/");
    EXPECT_EQ((*created)["bounds"], (json{0, 0, 16384, 16384}));

    // Other spellings of the id reach the same preview: "open" navigates it and keeps its place.
    std::string upper = ID;
    // The cast matters because toupper is undefined for negative char values. Digits and hyphens
    // stay as they are.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string simple = ID;
    std::erase(simple, '-');
    for (const std::string& spelling : {upper, simple, "{" + ID + "}", "urn:uuid:" + ID}) {
        // The first three characters give each spelling its own address, such as /6F1 or /urn. The
        // call also sends the default bounds of 10, 20, 300 and 200.
        EXPECT_EQ(open(spelling, {{"url", "http://localhost:5173/" + spelling.substr(0, 3)}}).value("ok", json(1)),
                  nullptr);
        auto navigated = child("navigate");
        ASSERT_TRUE(navigated) << spelling;
        EXPECT_EQ((*navigated)["label"], LABEL);
        // Still the bounds from the first open: those sent with a repeated open are not applied.
        EXPECT_EQ((*navigated)["bounds"], (json{0, 0, 16384, 16384}));
    }
    // Bounds are required even when the preview is already open and would not use them.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "open"}, {"url", "http://localhost/"}}).value("err", ""),
              "Invalid browser bounds");

    // Page loads, as the page starts them, reach every window under the id alone.
    qm.send({{"child_load", LABEL}, {"url", "http://localhost:5173/next"}});
    // Two reads take the two events in order, loading first and then finished, so swapping them
    // would swap the payloads expected below.
    auto started = qm.event("test-preview-" + ID);
    auto finished = qm.event("test-preview-" + ID);
    ASSERT_TRUE(started && finished);
    EXPECT_EQ((*started)["payload"], (json{{"url", "http://localhost:5173/next"}, {"loading", true}}));
    EXPECT_EQ((*finished)["payload"], (json{{"url", "http://localhost:5173/next"}, {"loading", false}}));
    EXPECT_EQ((*started)["target"], "all");
    // Page loads to other schemes are reported as blocked, with the refused address as the detail.
    for (const char* away :
         {"file:///etc/passwd", "app://localhost/", "ipc://localhost/pong", "test-frame://localhost/x"}) {
        qm.send({{"child_load", LABEL}, {"url", away}});
        auto blocked = child("blocked");
        ASSERT_TRUE(blocked) << away;
        EXPECT_EQ((*blocked)["detail"], away);
    }

    // Back and forward run as history scripts in the page, while reload is an operation of its
    // own.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "back"}}).value("ok", json(1)), nullptr);
    EXPECT_EQ((*child("script"))["detail"], "history.back()");
    EXPECT_EQ(call({{"previewId", ID}, {"action", "forward"}}).value("ok", json(1)), nullptr);
    EXPECT_EQ((*child("script"))["detail"], "history.forward()");
    EXPECT_EQ(call({{"previewId", ID}, {"action", "reload"}}).value("ok", json(1)), nullptr);
    EXPECT_TRUE(child("reload"));
    // Bounds that open would refuse, with a negative x and no size, are accepted here because the
    // preview is being hidden.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "layout"}, {"visible", false}, {"bounds", {-5, 0, 0, 0}}})
                  .value("ok", json(1)),
              nullptr);
    EXPECT_TRUE(child("hide"));
    // Without "visible" a layout means showing the preview, and that needs bounds.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "layout"}}).value("err", ""), "Invalid browser bounds");
    EXPECT_EQ(
        call({{"previewId", ID}, {"action", "layout"}, {"bounds", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}})
            .value("ok", json(1)),
        nullptr);
    // Bounds given as an object reach the shell as an array in the order x, y, width, height.
    EXPECT_EQ((*child("bounds"))["bounds"], (json{1, 2, 3, 4}));
    EXPECT_EQ((*child("show"))["visible"], true);
    EXPECT_EQ(call({{"previewId", ID}, {"action", "close"}}).value("ok", json(1)), nullptr);
    EXPECT_TRUE(child("close"));
    // Close forgets the preview, so the same id is now refused as if it had never been opened.
    EXPECT_EQ(call({{"previewId", ID}, {"action", "reload"}}).value("err", ""), "Browser is closed");

    // Opened hidden from a detached window: its own web view beside main's.
    qm.send({{"open", "detached-7"}});
    // The same id as before, but the calling window is part of the label, so this creates a web
    // view instead of navigating one.
    json hidden = call({{"previewId", ID},
                        {"action", "open"},
                        {"url", "https://example.test/"},
                        {"bounds", {1, 1, 5, 5}},
                        {"visible", false}},
                       "detached-7");
    EXPECT_EQ(hidden.value("ok", json(1)), nullptr) << hidden.dump();
    auto made = child("create");
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)["label"], "test-preview-detached-7-" + ID);
    EXPECT_EQ((*made)["window"], "detached-7");
    // A hidden open still creates the web view and then hides it.
    EXPECT_TRUE(child("hide"));
}

}  // namespace

}  // namespace testing_test_preview_dispatch_test
