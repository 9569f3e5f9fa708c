#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>

namespace support_regex_test {

namespace {

regex::Regex build(const std::string& pattern, std::uint32_t limit = 1'000'000) {
    auto compiled = regex::compile(pattern, {.match_limit = limit});
    EXPECT_TRUE(std::holds_alternative<regex::Regex>(compiled)) << pattern;
    return std::get<regex::Regex>(std::move(compiled));
}

}  // namespace

TEST(Regex, CapturesUnicodeClassesAndErrors) {
    auto re = build(R"((\d+)\s+(?:(pass)|(fail)))");
    regex::Span groups[4];
    std::string subject = "x \u0663\u0664\u3000fail";  // Arabic-Indic digits, an ideographic space
    ASSERT_EQ(re.find(subject, 0, groups), regex::Found::Yes);
    EXPECT_EQ(groups[1].in(subject), "\u0663\u0664");
    EXPECT_FALSE(groups[2].matched());
    EXPECT_EQ(groups[3].in(subject), "fail");
    EXPECT_EQ(re.find(subject, groups[0].end, groups), regex::Found::No);

    auto bad = regex::compile("(", {.match_limit = 10});
    ASSERT_TRUE(std::holds_alternative<regex::CompileError>(bad));
    EXPECT_EQ(std::get<regex::CompileError>(bad).offset, 1u);
}

TEST(Regex, TheMatchLimitFailsARunawayMatch) {
    auto re = build("^(a+)+$", 10'000);
    const std::string runaway = std::string(40, 'a').append("b");
    EXPECT_EQ(re.find(runaway, 0, std::span<regex::Span>()), regex::Found::Failed);
    EXPECT_FALSE(re.matches(runaway));
    EXPECT_TRUE(re.matches("aaa"));
}

// Anchored expressions skip the engine when the first character cannot begin a match; the same
// expression made unanchored by a branch that never matches goes to the engine every time.
TEST(Regex, TheStartCheckNeverRejectsAMatch) {
    const char* patterns[] = {R"(^(?:RUN|DEV)\s+v?\d)",
                              R"(^(?i)run)",
                              R"(^\d+ pass)",
                              R"(^[✓×-]\s+(.+))",
                              R"(^$)",
                              R"(^\s*x)",
                              R"(^(?:a|)b)",
                              R"(^.*[$>#])",
                              R"(^\(x\))",
                              R"(^\bk)",
                              R"(^(?i)k)"};
    const std::string pieces[] = {"R",      "r", "U", "N", "D", "E", "V", " ",  "\t", "1", "v",      "p",      "a", "s",
                                  "\u2713", "-", "x", "b", "(", ")", "$", "\n", "k",  "K", "\u212A", "\u3000", ""};
    std::mt19937 random(3);
    for (const char* pattern : patterns) {
        auto checked = build(pattern);
        auto plain = build(std::string("(?:") + pattern + ")|(?!)");
        for (int i = 0; i < 5'000; ++i) {
            std::string subject;
            for (int k = random() % 6; k > 0; --k) subject += pieces[random() % std::size(pieces)];
            EXPECT_EQ(checked.matches(subject), plain.matches(subject)) << pattern << " on " << subject;
        }
    }
}

// `count` copies of `ch`, then `tail`; built in place, since GCC 12 warns falsely at -O2 about a
// long temporary string joined with `+`.
namespace {
std::string repeated(std::size_t count, char ch, std::string_view tail = {}) {
    std::string text(count, ch);
    text += tail;
    return text;
}
}  // namespace

// Under a budget the subject is searched in windows of start positions: a match far past the first
// window is still found, and the groups are those of a search without a budget.
TEST(Regex, ABudgetFindsWhatAPlainSearchFinds) {
    struct Case {
        const char* pattern;
        std::string subject;
    } cases[] = {
        {"x(y)?", repeated(5'000, 'a', "xy")},
        {R"((\w)\1)", repeated(3'000, ' ', "ab cc")},  // back-references take the watched form
        {"^b", repeated(1'000, 'a', "\nb")},
        {"z", repeated(2'000, 'a')},
    };
    for (const auto& c : cases) {
        auto re = regex::compile(c.pattern, {.multiline = true});
        ASSERT_TRUE(std::holds_alternative<regex::Regex>(re)) << c.pattern;
        const auto& compiled = std::get<regex::Regex>(re);
        regex::Span plain[2], budgeted[2];
        auto budget = regex::Budget::from_now(std::chrono::seconds(30));
        auto expected = compiled.find(c.subject, 0, plain);
        ASSERT_EQ(compiled.find(c.subject, 0, budgeted, &budget), expected) << c.pattern;
        for (int i = 0; i < 2 && expected == regex::Found::Yes; ++i) {
            EXPECT_EQ(budgeted[i].start, plain[i].start) << c.pattern;
            EXPECT_EQ(budgeted[i].end, plain[i].end) << c.pattern;
        }
    }
}

// The match limit counts afresh at every start position, so a long subject can keep an expression
// busy for hours under it; the budget's deadline or its cancel flag ends such a search soon.
TEST(Regex, ABudgetEndsALongSearch) {
    const std::string line = repeated(50'000, 'a', "!");
    struct Case {
        const char* pattern;
        std::string subject;
    } cases[] = {
        {R"((\w+)\1+$)", line},                           // back-references: watched from the start
        {R"(\w*\w*\w*!\d)", repeated(3'000, 'a', "!x")},  // under the limit at each position
    };
    for (const auto& c : cases) {
        auto re = build(c.pattern, regex::DEFAULT_MATCH_LIMIT);
        auto started = std::chrono::steady_clock::now();
        auto budget = regex::Budget::from_now(std::chrono::milliseconds(100));
        EXPECT_EQ(re.find(c.subject, 0, std::span<regex::Span>(), &budget), regex::Found::Failed) << c.pattern;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.pattern;

        std::atomic<bool> cancel{true};
        auto cancelled = regex::Budget::from_now(std::chrono::hours(1), &cancel);
        started = std::chrono::steady_clock::now();
        EXPECT_EQ(re.find(c.subject, 0, std::span<regex::Span>(), &cancelled), regex::Found::Failed) << c.pattern;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.pattern;
    }
}

// The literal every match must hold: taken where it is certain, nothing where the scan could be
// wrong. Then, over many subjects built from pieces of the patterns, no subject that matches lacks it.
TEST(Regex, RequiredLiteral) {
    const std::pair<const char*, const char*> rows[] = {
        {R"([A-Z][a-z]+Error\b)", "Error"},
        {R"(mutex_\w+lock\()", "mutex_"},
        {R"(foo\.bar)", "foo.bar"},
        {R"(ab?cdef)", "cdef"},       // "b" optional
        {R"(xyé?zw)", "xy"},          // the whole character goes with its quantifier
        {R"(Errors{0,}x)", "Error"},  // counted repeat from zero
        {R"(Error{2}x)", "Erro"},
        {R"(\d{2,3}Error$)", "Error"},  // a counted repeat's digits are no text
        {R"(^Error.*Warn)", "Error"},
        {R"((foo|bar)Baz)", "Baz"},  // alternation inside a group
        {R"(([)|]x)yz)", "yz"},      // parentheses and bars inside a class inside a group
        {R"([]a|]Error)", "Error"},
        {R"([[:alpha:]]+Error)", "Error"},
        {R"((?=Foo)\w+Error)", "Error"},  // look-ahead skipped, the rest still required
        {R"(Foo\KBarBaz)", "BarBaz"},
        {R"(Error\sFoo)", "Error"},
        {R"((a(?i)b)Error)", "Error"},  // an option set inside a group ends with it
        {R"(a|Error)", ""},             // alternation at the top
        {R"(Error|)", ""},
        {R"((?:Error)?x)", ""},
        {R"([Error]+)", ""},
        {R"(\QError|x\E)", ""},
        {R"((?i)Error)", ""},
        {R"(Error(?i)Foo)", ""},
        {R"((?x)Err or)", ""},
        {R"(((?x)a#)
)Error)",
         ""},
        {R"((\w+)\1Error)", ""},  // back-reference: escape with an argument
        {R"((?<n>a)\k<n>Error)", ""},
        {R"(Err\x{6f}rr)", ""},
        {R"(\p{Lu}Error)", ""},
        {R"((*ACCEPT)Error)", ""},
        {R"((a(*ACCEPT))Error)", ""},
        {R"((?#x)Error)", ""},
        {R"(Error{|x})", ""},  // a brace that is no repeat, then a bar
        {R"(Error{)", ""},
        {R"(a)|(Error)", ""},  // as wrapped for whole words
        {R"(a\nb)", ""},
        {R"(x*)", ""},
    };
    for (const auto& [pattern, literal] : rows) EXPECT_EQ(regex::required_literal(pattern), literal) << pattern;

    const std::string pieces[] = {"Error", "Err", "or",   "r",  "x",   "y",   "z",      "w",     "a",  "ab",
                                  "c",     "d",   "e",    "f",  "Foo", "Bar", "Baz",    "é",     "1",  "2",
                                  " ",     "X",   "Warn", ".",  "(",   "s",   "mutex_", "lock(", "]",  "\n",
                                  "foo",   "bar", "cd",   "ef", "xy",  "zw",  "Erro",   "12",    "yz", ")"};
    std::mt19937 rng(57);
    for (const auto& [pattern, literal] : rows) {
        if (!*literal) continue;
        auto compiled = regex::compile(pattern, {.multiline = true});
        if (!std::holds_alternative<regex::Regex>(compiled)) continue;  // the last rows are for the scan only
        const auto& re = std::get<regex::Regex>(compiled);
        for (int n = 0; n < 4000; ++n) {
            std::string subject;
            for (int k = rng() % 7; k >= 0; --k) subject += pieces[rng() % std::size(pieces)];
            if (!re.matches(subject)) continue;
            EXPECT_NE(subject.find(literal), std::string::npos) << pattern << " matched " << subject;
        }
    }
}

}  // namespace support_regex_test
