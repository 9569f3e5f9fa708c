// The own agent's JSON-lines decoder on its own: chunks in, rendered text and "agent-event"
// payloads out.

#include "terminal/jsonl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terminal_jsonl_test {

using Json = nlohmann::json;
using pty::jsonl::Decoder;

namespace {

struct Out {
    std::string text;
    std::vector<Json> events;
};

Out push(Decoder& decoder, std::string_view chunk) {
    std::vector<std::string> events;
    Out out{decoder.push(chunk, events), {}};
    for (const auto& e : events) out.events.push_back(Json::parse(e));
    return out;
}

std::vector<std::string> types(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.value("type", ""));
    return out;
}

}  // namespace

TEST(Jsonl, StripAnsiRemovesCsiSequencesOnly) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"\x1b[31mred\x1b[0m", "red"},
        {"a\x1b[1;2Hb", "ab"},
        {"\x1b]0;title\x07x", "\x1b]0;title\x07x"},  // not CSI: stays
        {"x\x1b[", "x\x1b["},                        // nothing after "[": stays
        {"x\x1b[12", "x\x1b[12"},                    // no final byte: the rest stays
        {"{\x1b[2K}", "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(pty::jsonl::strip_ansi(c.in), c.out) << c.in;
}

TEST(Jsonl, FirstBalancedObjectSkipsBracesInStrings) {
    struct Case {
        std::string in;
        std::optional<std::string> object;
    };
    const std::vector<Case> cases = {
        {R"(x {"a":"}"} y)", R"({"a":"}"})"},
        {R"({"a":"\"{"})", R"({"a":"\"{"})"},
        {R"({"a":{"b":1}}})", R"({"a":{"b":1}})"},
        {R"({"a":"\\"})", R"({"a":"\\"})"},
        {"{ {", std::nullopt},
        {"no brace", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = pty::jsonl::first_object(c.in);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.object) << c.in;
    }
    // Fed line by line, the scan ends where a scan of the whole text ends.
    std::string text;
    pty::jsonl::BalanceScan scan;
    std::size_t end = pty::jsonl::BalanceScan::NONE;
    for (std::string line : {R"(log {"a": "{\")", R"(x", "b": {"c": "}"})", R"(} tail)"}) {
        text += line;
        end = scan.feed(text);
    }
    auto whole = pty::jsonl::first_object(text);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(text.substr(scan.start(), end - scan.start()), *whole);
}

TEST(Jsonl, EventsGetTheSessionIdAndRenderTheirLines) {
    struct Case {
        std::string line;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"type":"turn_end"})", "\n\n"},
        {R"({"type":"agent_start"})", ""},
        {R"({"type":"message_end","message":{"stopReason":"error"}})", "\n[error] unknown error\n"},
        {R"({"type":"message_end","message":{"stopReason":"error","errorMessage":"quota"}})", "\n[error] quota\n"},
        {R"({"type":"message_end","message":{"stopReason":"stop"}})", ""},
        {R"({"type":"sidecar_ready","model":"m1","profile":"p"})",
         "quillmark-agent | m1 | p\nType a message, or use Chat UI. Ctrl+C to exit.\n\n"},
        {R"({"type":"sidecar_ready"})",
         "quillmark-agent | unknown | \nType a message, or use Chat UI. Ctrl+C to exit.\n\n"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Hi"}})", "Hi"},
        {R"({"type":"tool_execution_start","toolName":"bash"})", "\n[tool] bash...\n"},
        {R"({"type":"tool_execution_start","toolName":7})", "\n[tool] tool...\n"},
        {R"({"type":"tool_execution_end","isError":true})", "  -> FAILED\n"},
        {R"({"type":"tool_execution_end","isError":"yes"})", "  -> done\n"},
        {R"({"type":5,"session_id":"other"})", ""},
    };
    for (const auto& c : cases) {
        Decoder decoder("s1", false);
        auto out = push(decoder, c.line + "\n");
        EXPECT_EQ(out.text, c.text) << c.line;
        ASSERT_EQ(out.events.size(), 1u) << c.line;
        Json expected = Json::parse(c.line);
        expected["session_id"] = "s1";
        EXPECT_EQ(out.events[0], expected);
    }
}

TEST(Jsonl, PromptAndSteerLinesRenderWithoutEvents) {
    Decoder decoder("s1", false);
    auto out = push(decoder,
                    "{\"type\":\"prompt\",\"content\":\"hi\"}\n{\"type\":\"steer\",\"instruction\":\"stop\"}\n"
                    "{\"type\":\"prompt\",\"content\":3}\n");
    EXPECT_EQ(out.text, "\r\n\x1b[36m\xe2\x9d\xaf hi\x1b[0m\r\n\r\n\x1b[33m[steer] stop\x1b[0m\r\n");
    EXPECT_TRUE(out.events.empty());
}

TEST(Jsonl, RepeatedObjectsAreDroppedUntilSeenEmpties) {
    Decoder decoder("s1", false);
    const std::string delta = R"({"type":"message_update","assistantMessageEvent":{"delta":"lo"}})";
    auto out = push(decoder, delta + "\n" + delta + "\n{\"type\":\"turn_end\"}\n{\"type\":\"turn_end\"}\n");
    EXPECT_EQ(out.text, "lo\n\n");
    EXPECT_EQ(types(out.events), (std::vector<std::string>{"message_update", "turn_end"}));

    // 51 objects in a row empty the set after the fifty-first: the first is handled again.
    Decoder fresh("s1", false);
    std::string chunk;
    for (int i = 0; i < 51; ++i) chunk += R"({"type":"x","n":)" + std::to_string(i) + "}\n";
    EXPECT_EQ(push(fresh, chunk).events.size(), 51u);
    EXPECT_EQ(push(fresh, "{\"type\":\"x\",\"n\":0}\n").events.size(), 1u);
    // With 50 the first is still remembered.
    Decoder fifty("s1", false);
    chunk.clear();
    for (int i = 0; i < 50; ++i) chunk += R"({"type":"x","n":)" + std::to_string(i) + "}\n";
    EXPECT_EQ(push(fifty, chunk).events.size(), 50u);
    EXPECT_TRUE(push(fifty, "{\"type\":\"x\",\"n\":0}\n").events.empty());
}

TEST(Jsonl, LinesTextAndHeldBackRests) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> texts;  // per chunk
    };
    const std::vector<Case> cases = {
        {{"hello\r\n"}, {"hello\n"}},
        {{"hello", " world\n"}, {"hello", " world\n"}},
        {{"\x1b[31mred", "\n"}, {"", ""}},     // a line starting with ESC waits, then is dropped
        {{"a {", "\"type\":1}\n"}, {"", ""}},  // one with "{" waits too (then is an event)
        {{"\x1b[2K\x1b[1G\n"}, {""}},          // only escape sequences: dropped
        {{"\n\n"}, {"\n\n"}},
        {{"log: {not Json}\nplain text\n"}, {"log: {not Json}\nplain text\n"}},
    };
    for (const auto& c : cases) {
        Decoder decoder("s1", false);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(push(decoder, c.chunks[i]).text, c.texts[i]) << i;
    }
}

TEST(Jsonl, MultiLineObjectIsHandledOnceWhenItCloses) {
    Decoder decoder("s1", false);
    EXPECT_EQ(push(decoder, "{\"type\":\n").text, "");
    EXPECT_EQ(push(decoder, "\x1b[32m\"turn_end\",\x1b[0m\n\n").text, "");
    auto out = push(decoder, "\"n\": 1}\nafter\n");
    EXPECT_EQ(out.text, "\n\nafter\n");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0], (Json{{"type", "turn_end"}, {"n", 1}, {"session_id", "s1"}}));
}

TEST(Jsonl, UnparseableOrStrayBracesNeverHoldEventsBack) {
    // A collected object that closes but does not parse is given up as text at once.
    Decoder closes("s1", false);
    auto out = push(closes, "note: {\nnot Json}\n{\"type\":\"turn_end\"}\n");
    EXPECT_EQ(out.text, "note: {\nnot Json}\n\n\n");
    EXPECT_EQ(types(out.events), (std::vector<std::string>{"turn_end"}));

    // An unclosed brace in ordinary text: a later line that is an object of its own is decoded,
    // and what was collected before it is shown.
    Decoder stray("s1", false);
    out = push(stray, "function f() {\n  return 1;\n{\"type\":\"agent_end\"}\n");
    EXPECT_EQ(out.text, "function f() {\n  return 1;\n\n");
    EXPECT_EQ(types(out.events), (std::vector<std::string>{"agent_end"}));
    out = push(stray, "{\"type\":\"turn_end\"}\n");  // collection ended: events flow on
    EXPECT_EQ(types(out.events), (std::vector<std::string>{"turn_end"}));
}

TEST(Jsonl, OversizedPartialIsDroppedAndTheChunkSkippedToAClosingLine) {
    Decoder decoder("s1", false);
    std::string chunk = "{\"big\": [\n";
    const std::string line(1000, 'x');
    for (std::size_t i = 0; i * 1000 < pty::jsonl::PARTIAL_CAP; ++i) chunk += line + "\n";
    chunk += "skipped\n\"end\"]}\nshown\n";
    auto out = push(decoder, chunk);
    EXPECT_EQ(out.text, "shown\n");
    EXPECT_TRUE(out.events.empty());
}

TEST(Jsonl, AnEndlessLineIsHandledAtTheCap) {
    // A line that waits (it starts with ESC) is handled as if it ended once it passes the cap.
    Decoder decoder("s1", false);
    EXPECT_EQ(push(decoder, "\x1b[1m" + std::string(pty::jsonl::PENDING_CAP / 2, 'a')).text, "");
    EXPECT_EQ(push(decoder, std::string(pty::jsonl::PENDING_CAP / 2, 'a')).text, "");  // dropped: starts with ESC
    EXPECT_EQ(push(decoder, "next\n").text, "next\n");
}

}  // namespace terminal_jsonl_test
