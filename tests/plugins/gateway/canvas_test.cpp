// Canvas recovery: checkpoints and their limits, the memory's total, binding, and restoring a
// checkpoint into refreshed view HTML.

#include "plugins/gateway/canvas.hpp"

#include <gtest/gtest.h>

#include "support/encoding.hpp"

namespace plugins_canvas_test {

namespace {

using nlohmann::json;
using namespace plugins;

// Checks how a canvas is saved and brought back. A checkpoint call validates the arguments and
// gives an error, nothing, or a record with its size; acknowledge then stores that record, and
// ensure_reloadable and restore_html work from what is stored. bind ties a call to one canvas,
// which later saves and pages must match. The calls are built directly instead of being started,
// so tests set their state by hand. Stored records count towards one total shared by all
// terminals, so tests that store something release their terminals again.
std::shared_ptr<calls::Call> tldraw_call(const std::string& terminal, const std::string& plugin = "tldraw") {
    return std::make_shared<calls::Call>(plugin, terminal, std::nullopt, json::object());
}

// Arguments that pass validation unless a test spoils them. The shapes travel as a text holding
// JSON, not as nested JSON, which is why sizes are counted on the text.
json save(const std::string& canvas, std::string shapes = "[]") {
    return {{"canvasId", canvas}, {"checkpointId", "k"}, {"shapesJson", std::move(shapes)}};
}

// A shapes text of exactly `bytes` bytes: an empty array padded with spaces.
std::string padded(std::size_t bytes) { return "[" + std::string(bytes - 2, ' ') + "]"; }

// Builds a page the way the view's HTML carries its start data: JSON in base64 inside the atob
// call that restore_html looks for.
std::string bootstrap_html(const json& bootstrap) {
    return "<html><script>window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"" + base64::encode(bootstrap.dump()) +
           "\"));</script></html>";
}

// The HTML as a page load sends it: followed by the restore's pieces.
Result<std::string> restore_html(calls::Call& call, const std::string& html) {
    // An error leaves the helper here and becomes its result. Without pieces the page comes back
    // exactly as it went in.
    auto restore = TRY(canvas::restore_html(call, html));
    std::string page = html;
    for (const auto piece : restore.pieces) page += piece;
    return page;
}

// Each row spoils one save, and the exact message tells which check caught it.
TEST(Canvas, RefusesBadCheckpoints) {
    auto call = tldraw_call("refuse");
    // The order of checks shows in the first row: both the checkpoint ID and the shapes are
    // missing, and the ID is reported. Further down, a shape needs more than an id, an asset's id
    // may not be a number, and an identifier of 1,025 characters is one over the limit.
    struct Row {
        json arguments;
        const char* error;
    } rows[] = {
        {{{"canvasId", "c"}}, "Missing checkpoint ID."},
        {{{"canvasId", "c"}, {"checkpointId", "k"}}, "Invalid shapesJson checkpoint payload."},
        {{{"canvasId", "c"}, {"checkpointId", "k"}, {"shapesJson", 5}}, "Invalid shapesJson checkpoint payload."},
        {save("c", "{}"), "Checkpoint records must be arrays."},
        {save("c", "[{"), "Invalid shapesJson checkpoint JSON."},
        {save("c", R"([{"id":"s"}])"), "Invalid records in shapesJson."},
        {{{"canvasId", "c"}, {"checkpointId", "k"}, {"shapesJson", "[]"}, {"assetsJson", R"([{"id":1}])"}},
         "Invalid records in assetsJson."},
        {{{"canvasId", "c"},
          {"checkpointId", "k"},
          {"shapesJson", "[]"},
          {"bindingsJson", R"([{"id":"b","type":"arrow","fromId":"x","toId":"y","props":null}])"}},
         "Invalid records in bindingsJson."},
        {save(std::string(1025, 'c')), "Canvas/checkpoint identifiers are too long."},
    };
    for (const auto& row : rows) {
        auto made = canvas::checkpoint(*call, row.arguments);
        // Must stop the test here, since error() may be read only when there is no value. The
        // arguments are cut to 200 characters to keep the row with the long identifier readable.
        ASSERT_FALSE(made.has_value()) << row.arguments.dump().substr(0, 200);
        EXPECT_EQ(made.error(), row.error);
    }
    // The third outcome beside error and record: a success that holds nothing, so callers have to
    // test the inner value before using it.
    auto none = canvas::checkpoint(*call, json{{"checkpointId", "k"}, {"shapesJson", "[]"}});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none) << "no canvas named or bound: no checkpoint";
    auto terminalless = tldraw_call("x");
    // Takes the terminal away from an otherwise valid call, so the arguments cannot be the reason
    // for the refusal.
    terminalless->terminal.reset();
    EXPECT_EQ(canvas::checkpoint(*terminalless, save("c")).error(), "A canvas requires a source terminal.");
}

// Pairs each accepted size with the refused one just above it; the refused identifier of 1,025
// characters is in the test before.
TEST(Canvas, LimitsHoldExactlyAtTheirBoundaries) {
    auto call = tldraw_call("limits");
    auto made = canvas::checkpoint(*call, save(std::string(1024, 'c')));
    ASSERT_TRUE(made.has_value() && *made);
    // The sum is 1024 for the canvas, 1 for "k", 2 for the shapes "[]" and 2 for each list that
    // was not sent, 1,031 in all. A missing list is counted and stored as an empty one.
    EXPECT_EQ((*made)->size, 1024u + 1 + 2 + 2 + 2) << "ids, shapes and two missing lists of 2";
    EXPECT_EQ((*made)->record["assets"], json::array());

    const std::size_t room = canvas::MAX_CHECKPOINT_BYTES - 1 - 1 - 2 - 2;  // ids "c" and "k", two missing lists
    // Spaces inside the brackets keep the text valid JSON with no records, so size alone decides.
    // One more space in the second save tips it over the limit.
    auto exact = canvas::checkpoint(*call, save("c", padded(room)));
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ((*exact)->size, canvas::MAX_CHECKPOINT_BYTES);
    EXPECT_EQ(canvas::checkpoint(*call, save("c", padded(room + 1))).error(),
              "The canvas checkpoint is too large to restore safely.");
}

// Fills the memory with real saves from two terminals, then checks replacing, refusing and
// releasing against the total.
TEST(Canvas, TheMemoryKeepsItsTotalBelow128MiB) {
    const std::uint64_t mib = 1024 * 1024;
    // The size passed in is the whole checkpoint's, so the shapes get what is left after the
    // canvas name, the one-character checkpoint ID and two missing lists. For "c0" at 10 MiB that
    // is 10,485,760 - 2 - 1 - 4 = 10,485,753 bytes.
    auto fill = [&](const std::string& terminal, const std::string& canvas, std::uint64_t size) {
        auto call = tldraw_call(terminal);
        auto made = canvas::checkpoint(*call, save(canvas, padded(size - canvas.size() - 1 - 4)));
        // An ASSERT would not compile here, because it returns without a value and this lambda
        // returns a result.
        EXPECT_TRUE(made.has_value() && *made);
        return canvas::acknowledge(*call, std::move(**made));
    };
    // The total is shared, so the test measures against what it finds instead of expecting zero.
    const std::uint64_t before = canvas::total();
    // Eleven canvases of 10 MiB and one more in the second terminal make 120 MiB.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(fill("full-a", "c" + std::to_string(i), 10 * mib).has_value());
    ASSERT_TRUE(fill("full-b", "same", 10 * mib).has_value());
    ASSERT_EQ(canvas::total() - before, 120 * mib);
    // A save of the same canvas in the same terminal takes the place of the old one: 120 - 10 + 15
    // = 125 MiB. Counting both would give 135 and refuse it.
    EXPECT_TRUE(fill("full-b", "same", 15 * mib).has_value()) << "replaces its own 10 MiB: 125 MiB";
    // Another canvas replaces nothing, so 125 + 15 = 140 MiB would pass the limit.
    EXPECT_EQ(fill("full-b", "other", 15 * mib).error(),
              "Canvas recovery memory is full. Close an unused source terminal and retry saving.");
    canvas::release_terminal("full-a");
    // Releasing frees the 110 MiB of the first terminal only. The 15 left also show that the
    // refused save added nothing.
    EXPECT_EQ(canvas::total() - before, 15 * mib);
    canvas::release_terminal("full-b");
    EXPECT_EQ(canvas::total(), before);
}

// Follows one call from unbound to restored; the order matters, as each step relies on the binding
// or record left by the one before.
TEST(Canvas, BindsOneCanvasAndRestoresItsCheckpoint) {
    auto call = tldraw_call("restore");
    const std::string fresh = bootstrap_html({{"canvasId", "c1"}, {"sessionId", "s2"}, {"shapes", json::array()}});
    EXPECT_EQ(*restore_html(*call, fresh), fresh) << "nothing stored: unchanged";
    EXPECT_EQ(canvas::ensure_reloadable(*call).error(),
              "No acknowledged canvas checkpoint is available. Keep this view open and retry after saving.");

    ASSERT_TRUE(canvas::bind(*call, json{{"canvasId", "c1"}}));
    EXPECT_EQ(canvas::bind(*call, json{{"canvasId", "c2"}}).error(),
              "The tldraw response belongs to a different canvas.");
    // An empty canvas ID is taken as none given: it neither conflicts with the binding nor clears
    // it, as the refused save of "c2" right after shows.
    EXPECT_TRUE(canvas::bind(*call, json{{"canvasId", ""}}));
    EXPECT_EQ(canvas::checkpoint(*call, save("c2")).error(), "This view cannot save another canvas.");
    // Names no canvas, so the save goes to the bound "c1". This differs from an unbound call,
    // where the same gap yields no checkpoint.
    auto made = canvas::checkpoint(
        *call, json{{"canvasId", ""}, {"checkpointId", "k"}, {"shapesJson", R"([{"id":"s","type":"geo"}])"}});
    ASSERT_TRUE(made.has_value() && *made);
    // Storing is a separate step from validating; until it is done the view may not be reloaded.
    ASSERT_TRUE(canvas::acknowledge(*call, std::move(**made)));
    EXPECT_TRUE(canvas::ensure_reloadable(*call));

    // The last marker counts; the record rides in a data attribute after the whole page.
    auto restored = restore_html(*call, "window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"!!\"));" + fresh);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // Skips the seven characters of the closing tag, leaving just what the restore added after the
    // page.
    const std::string tail = restored->substr(restored->find("</html>") + 7);
    ASSERT_TRUE(tail.starts_with("<script data-quillmark-canvas=\"")) << tail;
    // The opening of the tag up to and including the quote is 31 characters long, so the data runs
    // from there to the next quote.
    const auto data = tail.substr(31, tail.find('"', 31) - 31);
    // The shapes were saved as text but come back as a parsed list inside the record.
    EXPECT_EQ(json::parse(*base64::decode_strict(data))["shapes"], (json{{{"id", "s"}, {"type", "geo"}}}));
    EXPECT_TRUE(tail.ends_with(std::string(canvas::restore_script()) + "</script>"));
    // Puts the marker at position 0, which must not be mistaken for "not found", and ends right
    // after the closing quote with no page around it.
    const std::string bare = std::string(canvas::BOOTSTRAP_MARKER) +
                             base64::encode(json{{"canvasId", "c1"}, {"sessionId", "s"}}.dump()) + "\"";
    EXPECT_TRUE(restore_html(*call, bare).has_value()) << "a marker at the very start";
    EXPECT_TRUE(canvas::restore_script().starts_with(
        "// Restore only acknowledged canvas data; fresh session/transport fields stay untouched.\n"));

    // Pages the restore must refuse even though a checkpoint is stored: no marker, no closing
    // quote, unpadded base64, broken JSON, then start data without a canvas, without a session or
    // for another canvas. A missing session gives the same message as a foreign canvas.
    struct Row {
        std::string html;
        const char* error;
    } rows[] = {
        {"<html></html>", "The deployed tldraw bootstrap contract changed; recovery is unavailable."},
        {"window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"abc",
         "The deployed tldraw bootstrap contract changed; recovery is unavailable."},
        {"window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"e30\"", "Invalid tldraw bootstrap encoding."},
        {"window.__TLDRAW_BOOTSTRAP__=JSON.parse(atob(\"" + base64::encode("{x") + "\"",
         "Invalid tldraw bootstrap JSON."},
        {bootstrap_html({{"sessionId", "s"}}),
         "The refreshed tldraw resource has no canvasId. Recovery is blocked; the current view has been kept."},
        {bootstrap_html({{"canvasId", "c1"}}),
         "The refreshed tldraw resource belongs to another canvas; the current view has been kept."},
        {bootstrap_html({{"canvasId", "c2"}, {"sessionId", "s"}}),
         "The refreshed tldraw resource belongs to another canvas; the current view has been kept."},
    };
    for (const auto& row : rows) EXPECT_EQ(restore_html(*call, row.html).error(), row.error) << row.html;

    auto other_plugin = tldraw_call("restore", "excalidraw");
    // Succeeds without doing anything, so callers need not ask first which plugin they have.
    EXPECT_TRUE(canvas::bind(*other_plugin, json{{"canvasId", "c1"}}));
    EXPECT_FALSE(other_plugin->canvas) << "only tldraw calls bind";
    // This page has no marker, which is an error for a tldraw call but passes through unchanged
    // for another plugin.
    EXPECT_EQ(*restore_html(*other_plugin, "<p>"), "<p>");
    canvas::release_terminal("restore");
    EXPECT_FALSE(canvas::snapshot(*call));
}

// The exception to needing a checkpoint: a view that reported no shapes has nothing to lose.
TEST(Canvas, AnEmptyCanvasWithoutCheckpointMayReload) {
    auto call = tldraw_call("empty");
    EXPECT_FALSE(canvas::empty_without_checkpoint(*call)) << "no context yet";
    // Sets by hand what the input and context events would set, as this call receives no events.
    call->state.input = true;
    call->state.context = json{{"structuredContent", {{"shapes", json::array()}}}};
    EXPECT_TRUE(canvas::empty_without_checkpoint(*call));
    // Nothing was saved here. The same check fails in the test above, where the call has reported
    // no context.
    EXPECT_TRUE(canvas::ensure_reloadable(*call));
}

}  // namespace

}  // namespace plugins_canvas_test
