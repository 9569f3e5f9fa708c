// The file tools end to end in one process: a real terminal, a real tree, the runtime switched on
// with the handle-bound layer, and consent and approvals answered through the page commands from
// another thread, on the file clock the tests move.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "../../terminal/terminal_fixture.hpp"
#include "plugins/commands/file_commands.hpp"
#include "plugins/files/file_documents.hpp"
#include "plugins/files/file_handles.hpp"
#include "plugins/files/files.hpp"
#include "plugins/gateway/caller_identity.hpp"
#include "test_files.hpp"

namespace plugins_file_tools_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace file_runtime = plugins::file_runtime;
namespace file_commands = plugins::file_commands;
using plugins::file_consent::ConsentDecision;
using plugins::file_permissions::Decision;
using plugins::file_scope::FileError;

namespace {

// The page commands called in these tests pass this as the calling window, so replies, seen marks
// and the access switch come from the window labelled "main".
const app::CallingWindow MAIN{"main"};

// The tool result as a tree, whether the tool built it or wrote it.
Json tree_of(const plugins::files::Outcome& outcome) {
    // A Written outcome carries finished text, so it is parsed back into a tree; callers can then
    // compare both forms with the same expectations.
    if (auto* written = std::get_if<plugins::files::Written>(&outcome)) return Json::parse(written->text);
    // std::get throws when the outcome holds an RpcError, which is why code_of handles that case
    // before calling this.
    return std::get<Json>(outcome);
}

// Flattens an outcome into one comparable value. A protocol error gets the key "rpc" and a numeric
// code, while a tool refusal keeps its own string under "code", so an expectation cannot mistake
// one for the other.
Json code_of(const plugins::files::Outcome& outcome) {
    if (auto* error = std::get_if<plugins::context::RpcError>(&outcome))
        return {{"rpc", error->code}, {"message", error->message}};
    // The tree is a temporary, but the element is copied into the returned Json before the
    // temporary goes away.
    return tree_of(outcome)["structuredContent"];
}

// Fixture that plays the page. Tools run through call(), the requests they raise land in
// `delivered`, and answering() replies to them from threads kept in `workers`. The runtime and the
// document hooks are process-wide, so SetUp installs them and TearDown removes them around each
// test.
class FileTools : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // Whether a terminal is alive is decided by the real pty sessions, so killing one in a
        // test is enough to revoke its scope.
        plugins::terminal::set_registry({pty::session_for_pid, pty::session_exists});
        plugins::file_handles::install();
        // The runtime is shared by the whole process; starting from a fresh one keeps grants,
        // denials and terminals of an earlier test out of this one.
        reset();
        root = dir.path() / "proj";
        outside = dir.path() / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        // The first hook stands in for the page opening a document and echoes its arguments, so
        // tests can check which path, project and session reached it. The second supplies
        // templates for new files.
        plugins::file_documents::set_hooks(
            [this](const std::string& project, const std::string& session, const std::string& path,
                   const std::string& bytes) -> Result<Json> {
                std::lock_guard lock(mutex);
                // Recorded before the failure check, so an open that is made to fail is noted too.
                opened.push_back(path);
                if (open_fails) return fail("Quillmark did not open the document in time.");
                return Json{{"openedIn", "document"}, {"operations", Json::array()}, {"path", path},
                            {"project", project},     {"session", session},          {"size", bytes.size()}};
            },
            [](const std::string& extension) -> Result<plugins::file_documents::Template> {
                // The extension arrives without its dot. Only "xlsx" has a template; the refusal
                // text built here is what the creation test expects for "notes.md" and "dot.".
                if (extension != "xlsx") return fail("No document provider can create ." + extension + " files.");
                return plugins::file_documents::Template{"blank-xlsx", "sheets"};
            });
    }
    // The workers are joined first because they still use `app` and the runtime, and because
    // destroying a joinable std::thread ends the process. Only then are the runtime, hooks and
    // handle layer taken down.
    void TearDown() override {
        for (auto& worker : workers) worker.join();
        reset();
        // The hooks hold `this`, so they must be gone before the fixture is destroyed.
        plugins::file_documents::set_hooks(nullptr, nullptr);
        plugins::file_handles::uninstall();
        TerminalTest::TearDown();
    }
    // The first star unwraps the result of lock(), the second reaches the runtime behind the
    // guard. The guard is a temporary that lives until the end of the statement, which covers the
    // whole assignment.
    static void reset() { **file_runtime::lock() = file_runtime::FileRuntime{}; }

    // A live terminal "t1" in the project, file access on; the scope it holds.
    file_runtime::ScopeRef live_scope(const std::string& session = "t1", const fs::path& folder = {}) {
        // A session that already runs is reused, so only the first call for a name starts a shell.
        if (!pty::session_exists(session)) {
            EXPECT_TRUE(ensure(session, {"-c", "sleep 60"}));
        }
        auto runtime = *file_runtime::lock();
        runtime->set_enabled(true);
        // sync takes the complete list of terminals and drops the scopes of those left out.
        // Copying the current list and appending keeps "t1" alive when "t2" is added. Calling this
        // twice for a session still in the list would repeat its id, which sync refuses.
        auto terminals = runtime->terminals;
        // The project id follows from the session: "t1" gives "p-t1", the value the payload checks
        // look for. An empty folder means the project root.
        terminals.push_back({session, "p-" + session, (folder.empty() ? root : folder).string()});
        // This checks that sync succeeded, not the bool it carries; that bool only tells whether
        // the set of holders changed.
        EXPECT_TRUE(runtime->sync(terminals, {}));
        return *runtime->scope(session);
    }

    // Answers every request delivered to the page with `answer` (from another thread).
    plugins::file_consent::Deliver answering(std::function<void(const Json&)> answer) {
        // The returned function keeps its own copy of `answer`, so it stays usable after the local
        // passed in has gone.
        return [this, answer](const Json& request) {
            {
                // The inner block releases the mutex before the worker starts, so an answer that
                // takes the mutex itself does not have to wait for this function.
                std::lock_guard lock(mutex);
                delivered.push_back(request);
            }
            // Both values are copied because the thread can outlive the caller's request.
            // `workers` is changed outside the mutex, so a function made here should serve one
            // calling thread at a time; the tests with many callers record requests with their own
            // lambdas instead.
            workers.emplace_back([answer, request] { answer(request); });
        };
    }
    // Grants the consent for the session and meets each path approval with `approval`. The two
    // kinds are told apart by "access", which is "consent" for the first and, for instance, "read"
    // for the second.
    plugins::file_consent::Deliver consent_then(Decision approval) {
        return answering([this, approval](const Json& request) {
            if (request["access"] == "consent")
                (void)file_commands::plugin_file_consent_reply(app, request["requestId"], ConsentDecision::Session,
                                                               MAIN);
            else
                (void)file_commands::plugin_file_permission_reply(request["requestId"], approval, MAIN);
        });
    }
    // Runs one tool the way a client names it and reduces the outcome with code_of. `scope` may be
    // null, which stands for a caller without file access.
    Json call(const std::string& tool, const Json& arguments, const file_runtime::ScopeRef& scope,
              const plugins::file_consent::Deliver& deliver) {
        return code_of(plugins::files::call({{"name", tool}, {"arguments", arguments}}, scope, deliver));
    }

    fs::path root;
    fs::path outside;
    // Guards `delivered` and `opened` while calls run on several threads. Tests read `delivered`
    // without it only once the threads that add to it are blocked or done.
    std::mutex mutex;
    // Requests in order of arrival; with several callers that need not be the order in which the
    // threads were started.
    std::vector<Json> delivered;
    std::vector<std::string> opened;
    // While true, the open hook fails, which the tools turn into "open-failed".
    bool open_fails = false;
    // Joined in TearDown. A test that joins them earlier must also clear the list, since joining a
    // thread twice throws.
    std::deque<std::thread> workers;
};

}  // namespace

TEST(FileToolDefinitions, FiveToolsWithTheGuide) {
    // Pins the length, so an edit to the guide shows up here and has to be made on purpose.
    ASSERT_EQ(plugins::files::FILES_GUIDE.size(), 595u);
    const Json tools = plugins::files::tools();
    ASSERT_EQ(tools.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(tools[i]["name"], plugins::files::TOOL_NAMES[i]);
        const std::string description = tools[i]["description"];
        // Each tool has its own sentence first and the shared guide at the very end, joined by a
        // period and a space.
        EXPECT_TRUE(description.ends_with(". " + std::string(plugins::files::FILES_GUIDE))) << i;
        EXPECT_EQ(description.find('\n'), std::string::npos);
    }
    const std::string list = tools[0].dump();
    // nlohmann's default object sorts its keys, so "annotations" comes first in the dump and the
    // schema below is followed directly by "name".
    EXPECT_TRUE(list.starts_with(R"({"annotations":)"));
    EXPECT_NE(
        list.find(
            R"("inputSchema":{"additionalProperties":false,"properties":{"path":{"maxLength":32768,"minLength":1,"type":"string"}},"required":["path"],"type":"object"},"name":"quillmark_list_files"})"),
        std::string::npos);
    EXPECT_EQ(
        tools[3]["annotations"],
        Json::parse(R"({"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false})"));
    EXPECT_TRUE(tools[3]["inputSchema"]["properties"]["path"].contains("description"));
    // Two plain strings in braces make a JSON array; an object would need each element to be a
    // pair.
    EXPECT_EQ(tools[4]["inputSchema"]["required"], Json({"path", "operation"}));
    EXPECT_EQ(tools[4]["annotations"]["destructiveHint"], true);
}

// An outcome is delivered twice in one envelope: as compact text and as a structured value.
// Success and failure share that shape and differ in isError. The rows cover key sorting, escapes
// inside an error message and non-ASCII text that stays unescaped.
TEST(FileToolResult, Envelope) {
    struct Row {
        plugins::file_scope::FileResult<Json> outcome;
        // The exact text expected; parsed, it is also the expected structured content.
        std::string text;
    } rows[] = {
        {FileError::make("not-authorized", "File access was not authorized."),
         R"({"code":"not-authorized","message":"File access was not authorized."})"},
        {Json{{"truncated", false}, {"path", "/p"}, {"entries", Json::array()}},
         R"({"entries":[],"path":"/p","truncated":false})"},
        {FileError::make("create-failed", "a \"b\"\nc"), R"({"code":"create-failed","message":"a \"b\"\nc"})"},
        {Json{{"name", "café"}}, "{\"name\":\"café\"}"},
    };
    for (const auto& row : rows) {
        const Json result = plugins::files::result(row.outcome);
        // Dumps are compared rather than trees, so the bytes of the envelope must match as well.
        // The extra braces make "content" an array holding a single object.
        EXPECT_EQ(result.dump(), Json({{"content", {{{"text", row.text}, {"type", "text"}}}},
                                       {"isError", !row.outcome},
                                       {"structuredContent", Json::parse(row.text)}})
                                     .dump());
    }
}

TEST_F(FileTools, ArgumentsAreCheckedBeforeConsentAndNoScopeIsRefused) {
    // -32602 is the JSON-RPC code for invalid params. Malformed arguments give this protocol
    // error, while a missing scope gives an ordinary tool result with a string code.
    const Json one_path = {{"rpc", -32602}, {"message", "Expected exactly one string argument: path."}};
    const Json length = {{"rpc", -32602}, {"message", "Invalid path length."}};
    const Json operation_shape = {{"rpc", -32602},
                                  {"message", "Expected path, operation and optional arguments object and save flag."}};
    const Json operation_bounds = {{"rpc", -32602}, {"message", "Invalid operation request."}};
    const Json no_scope = {{"code", "not-authorized"},
                           {"message",
                            "File access requires consent, an allowed client and a live terminal with a "
                            "project folder."}};
    // The frame {"k":""} takes 8 bytes, so 65,528 letters reach exactly 65,536 and pass. Adding
    // one "x" makes 65,537 and is refused.
    const std::string big(65536 - 8, 'x');  // {"k":"…"} is 65,536 bytes of compact JSON
    // With a null scope, the answer no_scope proves that the arguments themselves were accepted.
    // The rows sit on both sides of each limit: 32,768 and 32,769 bytes of path, 48 and 49 of
    // operation. Arguments may also come as an array, filled by position, but a surplus element or
    // a null "save" is refused.
    struct Row {
        std::string tool;
        Json arguments;
        Json expected;
    } rows[] = {
        {"quillmark_list_files", {{"path", "a"}, {"extra", 1}}, one_path},
        {"quillmark_read_file", {{"path", 5}}, one_path},
        {"quillmark_open_file", Json::array({"a", "b"}), one_path},
        {"quillmark_create_file", nullptr, one_path},
        {"quillmark_read_file", {"a"}, no_scope},
        {"quillmark_read_file", {{"path", std::string(32768, 'a')}}, no_scope},
        {"quillmark_read_file", {{"path", std::string(32769, 'a')}}, length},
        {"quillmark_list_files", {{"path", ""}}, length},
        {"quillmark_create_file", {{"path", "x.xlsx"}}, no_scope},
        {"quillmark_document_operation", {{"path", "p"}}, operation_shape},
        {"quillmark_document_operation", {{"path", "p"}, {"operation", "o"}, {"save", nullptr}}, operation_shape},
        {"quillmark_document_operation", Json::array({"p", "op"}), no_scope},
        {"quillmark_document_operation", {{"path", "p"}, {"operation", std::string(48, 'o')}}, no_scope},
        {"quillmark_document_operation", {{"path", "p"}, {"operation", std::string(49, 'o')}}, operation_bounds},
        {"quillmark_document_operation", {{"path", "p"}, {"operation", "o"}, {"arguments", {{"k", big}}}}, no_scope},
        {"quillmark_document_operation",
         {{"path", "p"}, {"operation", "o"}, {"arguments", {{"k", big + "x"}}}},
         operation_bounds},
    };
    // A deliver function that fails the test when it is called, used wherever no question may be
    // asked.
    auto never = [](const Json&) { ADD_FAILURE() << "no request may reach the page"; };
    for (const auto& row : rows) EXPECT_EQ(call(row.tool, row.arguments, nullptr, never), row.expected) << row.tool;
    // A scope does not change the argument answers, and no consent is asked for them.
    auto scope = live_scope();
    // The same empty path gives the same error with a live scope, and `never` shows that the check
    // comes before the consent.
    EXPECT_EQ(call("quillmark_read_file", {{"path", ""}}, scope, never), length);
}

// One session consent carries this whole test. The files are chosen around the limits of reading:
// size, encoding and control characters.
TEST_F(FileTools, ListReadAndOpenInsideTheProject) {
    fs::create_directories(root / "b");
    fs::create_directories(root / "C");
    testing_shell::write(root / "A", "");
    testing_shell::write(root / "a", "");
    // The link leads out of the project, so following it would escape the root without any ".." in
    // the path.
    fs::create_symlink(outside, root / "link-dir");
    // Exactly 1 MiB is still readable; the next file is one byte longer and gets "file-too-large".
    testing_shell::write(root / "exact", std::string(1048576, 'x'));
    testing_shell::write(root / "over", std::string(1048577, 'x'));
    // A lone 0xE9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8, so this file fails
    // on its encoding.
    testing_shell::write(root / "latin1", "caf\xe9");
    // Valid UTF-8, yet the form feed makes it count as binary. Tab, carriage return and newline in
    // "text" below are accepted.
    testing_shell::write(root / "formfeed", "a\fb");
    // The bytes C2 85 encode the control character U+0085, valid UTF-8 but refused as binary. The
    // literal is split because a "b" straight after \x85 would be read as another hex digit.
    testing_shell::write(root / "c1",
                         "a\xc2\x85"
                         "b");
    testing_shell::write(root / "text", "tab\tcrlf\r\nü");
    testing_shell::write(root / "empty", "");
    std::string over_limit;  // one byte past the 25 MiB a document may have
    over_limit.resize(26214401, 'x');
    testing_shell::write(root / "doc.pdf", over_limit);
    testing_shell::write(root / "small.pdf", "%PDF");
    auto scope = live_scope();
    // Path approvals would be denied, so the successful reads below also show that paths inside
    // the project need none.
    auto deliver = consent_then(Decision::Deny);

    const Json listing = call("quillmark_list_files", {{"path", "."}}, scope, deliver);
    std::vector<std::string> names;
    for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
    // Folders come first, then files, both without regard to case, so "b" precedes "C". The link
    // to a folder is sorted among the files, between "latin1" and "over".
    EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "A", "a", "c1", "doc.pdf", "empty", "exact", "formfeed",
                                               "latin1", "link-dir", "over", "small.pdf", "text"}));
    // A folder has a null size rather than zero, which keeps it distinct from an empty file.
    EXPECT_EQ(listing["entries"][0],
              Json({{"isDirectory", true}, {"name", "b"}, {"path", (root / "b").string()}, {"size", nullptr}}));
    EXPECT_EQ(listing["truncated"], false);
    EXPECT_EQ(listing["path"], root.string());
    ASSERT_EQ(delivered.size(), 1u);  // the consent, given for the session
    EXPECT_EQ(delivered[0]["access"], "consent");

    // An empty code marks a path that must be readable. "link-dir/x" is refused for the link it
    // passes through, although no such file exists behind it. The last row shows that an absolute
    // path inside the root works like a relative one.
    struct Row {
        std::string path;
        std::string code;  // empty: read
        std::string message;
    } rows[] = {
        {"exact", "", ""},
        {"over", "file-too-large", "The file exceeds the allowed size."},
        {"latin1", "binary-file", "Only UTF-8 text is supported."},
        {"formfeed", "binary-file", "Binary content cannot be read as text."},
        {"c1", "binary-file", "Binary content cannot be read as text."},
        {"text", "", ""},
        {"empty", "", ""},
        {"link-dir/x", "file-unavailable", "The path passes through a symbolic link."},
        {root.string() + "/text", "", ""},
    };
    for (const auto& row : rows) {
        const Json read = call("quillmark_read_file", {{"path", row.path}}, scope, deliver);
        if (row.code.empty()) {
            // Taking the file name alone lets one expression find the file for both relative and
            // absolute rows, since the readable ones sit directly in the root.
            const std::string bytes = testing_shell::read(root / fs::path(row.path).filename());
            EXPECT_EQ(read["content"], bytes) << row.path;
            EXPECT_EQ(read["sha256"], digest::sha256_hex(bytes)) << row.path;
        } else {
            EXPECT_EQ(read, Json({{"code", row.code}, {"message", row.message}})) << row.path;
        }
    }
    // This is the well-known SHA-256 of empty input, so the hash is also checked against a value
    // not computed by the digest helper used above.
    EXPECT_EQ(call("quillmark_read_file", {"empty"}, scope, deliver)["sha256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Opening has a higher limit than reading, 26,214,400 bytes, and this file is one byte over
    // it.
    EXPECT_EQ(call("quillmark_open_file", {{"path", "doc.pdf"}}, scope, deliver)["code"], "file-too-large");
    const Json shown = call("quillmark_open_file", {{"path", "small.pdf"}}, scope, deliver);
    EXPECT_EQ(shown["path"], (root / "small.pdf").string());
    EXPECT_EQ(shown["project"], "p-t1");
    // From here the hook reports a failure, and its message must reach the caller unchanged under
    // "open-failed".
    open_fails = true;
    EXPECT_EQ(call("quillmark_open_file", {{"path", "small.pdf"}}, scope, deliver),
              Json({{"code", "open-failed"}, {"message", "Quillmark did not open the document in time."}}));
    EXPECT_EQ(call("quillmark_document_operation", {{"path", "small.pdf"}, {"operation", "x"}}, scope, deliver),
              Json({{"code", "file-unavailable"}, {"message", std::string(plugins::file_scope::NO_LAYER)}}));
    EXPECT_EQ(delivered.size(), 1u);  // nothing else was asked
}

// Checks both sides of the cap: 1,000 entries are a complete listing, while 1,001 are cut to 1,000
// and flagged.
TEST_F(FileTools, ListingStopsAtTheThousandAndFirstEntry) {
    fs::create_directories(root / "k1000");
    fs::create_directories(root / "k1001");
    for (int i = 0; i < 1001; ++i) {
        if (i < 1000) testing_shell::write(root / "k1000" / std::to_string(i), "");
        testing_shell::write(root / "k1001" / std::to_string(i), "");
    }
    // The loop leaves "0" to "999" in this folder. Adding this name makes 1,001 and removing "0"
    // brings it back to 1,000.
    testing_shell::write(root / "k1000" / "caf\xe9", "");  // replaces one so the count stays 1,000
    fs::remove(root / "k1000" / "0");
    auto scope = live_scope();
    auto deliver = consent_then(Decision::Deny);
    const Json full = call("quillmark_list_files", {"k1000"}, scope, deliver);
    EXPECT_EQ(full["entries"].size(), 1000u);
    EXPECT_EQ(full["truncated"], false);
    bool replaced = false;
    // The lone byte E9 is not valid UTF-8, so the listing shows U+FFFD, the bytes EF BF BD, in its
    // place.
    for (const auto& entry : full["entries"]) replaced |= entry["name"] == "caf\xef\xbf\xbd";
    EXPECT_TRUE(replaced);
    const Json cut = call("quillmark_list_files", {"k1001"}, scope, deliver);
    EXPECT_EQ(cut["entries"].size(), 1000u);
    EXPECT_EQ(cut["truncated"], true);
}

// The listing writes its text itself: it must stay byte for byte what the structured answer dumps
// to, for names that need escapes, repairs or non-ASCII lower-casing.
TEST_F(FileTools, ListingTextIsTheStructuredAnswersDump) {
    // The quotes and the backslash put escapes into the listing's own path as well as into the
    // entry names.
    const fs::path folder = root / "odd \"dir\"\\";
    fs::create_directories(folder / "Sub");
    fs::create_directories(folder / "\xc3\x89t\xc3\xa9");  // "Été"
    // Each name strains the text writer differently: control characters, quotes, backslashes,
    // accented pairs that differ only in case, bytes that are not UTF-8, and U+2028, a line
    // separator. Names starting with a dot must be listed too. "a\x01" is split from "b" so that
    // the escape ends where it should.
    const char* files[] = {"b",
                           "B",
                           ".hidden",
                           "..dots",
                           ("a\x01"
                            "b"),
                           "tab\there",
                           "q\"uote",
                           "back\\slash",
                           "\xc3\xa9",
                           "\xc3\x89",
                           "caf\xe9",
                           "\xff\xfe",
                           "nul\x7f",
                           "c1\xc2\x85",
                           "\xe2\x80\xa8"};
    for (const char* name : files) testing_shell::write(folder / name, "");
    auto scope = live_scope();
    auto deliver = consent_then(Decision::Deny);
    // Calls the tool directly because call() would keep only the structured part, and this test
    // compares it with the text.
    const auto outcome =
        plugins::files::call({{"name", "quillmark_list_files"}, {"arguments", {"odd \"dir\"\\"}}}, scope, deliver);
    const Json result = tree_of(outcome);
    const Json& structured = result["structuredContent"];
    // Two folders and fifteen files.
    ASSERT_EQ(structured["entries"].size(), 17u);
    // Minus one asks for compact output, false keeps non-ASCII characters as they are, and the
    // replace handler turns invalid bytes into U+FFFD where the default would throw.
    EXPECT_EQ(result["content"][0]["text"].get<std::string>(),
              structured.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(structured["path"], folder.string());
    std::vector<std::string> names;
    for (const auto& entry : structured["entries"]) names.push_back(entry["name"]);
    // Folders first, then files by key; equal keys ("B", "b") keep the order the system gave them.
    EXPECT_EQ(names[0], "Sub");
    // "Été" follows "Sub" because its lower-cased first letter is beyond ASCII and sorts after
    // "s".
    EXPECT_EQ(names[1], "\xc3\x89t\xc3\xa9");
    // Indexes 0 and 1 are the folders, so the first pair compared is 2 and 3, the first two files.
    for (std::size_t i = 3; i < names.size(); ++i)
        EXPECT_LE(plugins::file_scope::ProjectScope::listing_key(false, names[i - 1]),
                  plugins::file_scope::ProjectScope::listing_key(false, names[i]))
            << i;
    EXPECT_NE(std::ranges::find(names, "caf\xef\xbf\xbd"), names.end());
    // Two invalid bytes give two replacement characters, one for each.
    EXPECT_NE(std::ranges::find(names, "\xef\xbf\xbd\xef\xbf\xbd"), names.end());
}

// Walks through the three decisions on paths outside the root. `next` sets what the page answers
// and `asked` counts the approvals, so a call covered by an earlier grant shows as an unchanged
// count.
TEST_F(FileTools, OutsidePathsNeedAnApproval) {
    fs::create_directories(outside / "folder/sub");
    testing_shell::write(outside / "folder/sub/x.txt", "x");
    testing_shell::write(outside / "folder/y.txt", "y");
    testing_shell::write(outside / "other.txt", "o");
    fs::create_directories(dir.path() / "proj2");
    testing_shell::write(dir.path() / "proj2/z.txt", "z");
    auto scope = live_scope();
    // Atomic because the answers run on worker threads while the test reads the count and sets the
    // next decision.
    std::atomic<int> asked{0};
    std::atomic<Decision> next = Decision::Folder;
    auto deliver = answering([&](const Json& request) {
        if (request["access"] == "consent") {
            (void)file_commands::plugin_file_consent_reply(app, request["requestId"], ConsentDecision::Session, MAIN);
            return;
        }
        // Consent requests have already returned above, so only path approvals are counted.
        ++asked;
        EXPECT_EQ(file_commands::plugin_file_request_seen(request["requestId"], MAIN).has_value(), true);
        // The main thread sets `next` for the following call once this one ends: read it once.
        const Decision decision = next;
        auto replied = file_commands::plugin_file_permission_reply(request["requestId"], decision, MAIN);
        // A single-file grant makes no sense for a folder, so the reply itself reports an error to
        // the page.
        if (decision == Decision::File && request["directory"] == true) {
            EXPECT_EQ(replied.error(), "Directory listing requires folder approval.");
        }
    });

    // A sibling whose name starts with the project's is outside.
    next = Decision::Deny;
    // Comparing plain strings would take ".../proj2" for a path below ".../proj"; the check has to
    // respect whole path components.
    EXPECT_EQ(call("quillmark_read_file", {"../proj2/z.txt"}, scope, deliver),
              Json({{"code", "not-authorized"}, {"message", "File access was not authorized."}}));
    // Waits for the reply thread before the request is inspected. The list is then cleared so that
    // TearDown does not join the same threads again.
    for (auto& worker : workers) worker.join();
    workers.clear();
    // The requested path appears resolved, without "..", so the user sees the real target.
    ASSERT_EQ(delivered.back(), Json({{"access", "read"},
                                      {"directory", false},
                                      {"path", (dir.path() / "proj2/z.txt").string()},
                                      {"projectId", "p-t1"},
                                      {"requestId", delivered.back()["requestId"]},
                                      {"rootPath", root.string()},
                                      {"terminal", "t1"}}));

    // "file" for a listing fails the reply and the call at once.
    next = Decision::File;
    EXPECT_EQ(call("quillmark_list_files", {(outside / "folder").string()}, scope, deliver)["code"], "not-authorized");
    // A folder approval covers what lies below it, without asking again.
    next = Decision::Folder;
    // The two entries are "sub" and "y.txt"; the file inside "sub" is not listed, but the folder
    // grant covers it below.
    EXPECT_EQ(call("quillmark_list_files", {(outside / "folder").string()}, scope, deliver)["entries"].size(), 2u);
    const int after_folder = asked;
    EXPECT_EQ(call("quillmark_read_file", {(outside / "folder/sub/x.txt").string()}, scope, deliver)["content"], "x");
    EXPECT_EQ(call("quillmark_read_file", {(outside / "folder/").string() + "y.txt"}, scope, deliver)["content"], "y");
    EXPECT_EQ(asked, after_folder);
    // "file" grants that file only; its siblings ask again.
    next = Decision::File;
    EXPECT_EQ(call("quillmark_read_file", {(outside / "other.txt").string()}, scope, deliver)["content"], "o");
    // The repeated read is served by the grant from the line before, so both together raise the
    // count by one.
    EXPECT_EQ(call("quillmark_read_file", {(outside / "other.txt").string()}, scope, deliver)["content"], "o");
    EXPECT_EQ(asked, after_folder + 1);
    // /dev/null behind a folder approval is not a regular file.
    next = Decision::Folder;
    // The approval is given, yet the read still fails: permission and the kind of file are
    // separate checks.
    EXPECT_EQ(call("quillmark_read_file", {"/dev/null"}, scope, deliver),
              Json({{"code", "file-unavailable"}, {"message", "Not a regular file."}}));

    // A new scope for the terminal (another project) drops the grants.
    {
        auto runtime = *file_runtime::lock();
        // The root stays the same and only the project id differs, which is enough to drop what
        // was granted to the terminal.
        EXPECT_TRUE(runtime->sync({{"t1", "p-other", root.string()}}, {}));
        EXPECT_TRUE(runtime->permissions.grants.empty());
    }
}

// Sixteen threads block inside call() while the main thread moves the file clock, so a minute of
// waiting takes no real minute.
TEST_F(FileTools, ApprovalLimitsAndExpiry) {
    auto scope = live_scope();
    {
        auto runtime = *file_runtime::lock();
        // Standing consent removes the first question, so the requests recorded here are path
        // approvals only.
        runtime->consent.files_always = true;
    }
    // Sixteen approvals waiting: the seventeenth is refused without a request.
    std::vector<std::thread> callers;
    std::atomic<int> refused{0};
    // Records the request and never answers it, leaving the caller blocked. It runs on sixteen
    // threads at once, hence the lock.
    auto quiet = [this](const Json& request) {
        std::lock_guard lock(mutex);
        delivered.push_back(request);
    };
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&, i] {
            // `i` is captured by value because the loop changes it while the threads start; each
            // one asks for a different path.
            if (call("quillmark_read_file", {"/etc/x" + std::to_string(i)}, scope, quiet)["code"] == "not-authorized")
                ++refused;
        });
    // The queue must be full before the next call, or the seventeenth request would be accepted
    // and wait.
    ASSERT_TRUE(testing_shell::pump_until([&] {
        std::lock_guard lock(mutex);
        return delivered.size() == 16;
    }));
    EXPECT_EQ(call("quillmark_read_file", {"/etc/y"}, scope, quiet),
              Json({{"code", "permission-queue-full"}, {"message", "Too many pending file approvals."}}));
    // At 59 seconds a reply still counts; at 60 it has expired and the caller is released at once.
    const std::string first = delivered[0]["requestId"];
    plugins::file_wait::advance(59s);
    EXPECT_TRUE(file_commands::plugin_file_permission_reply(first, Decision::Deny, MAIN));
    // A request takes one answer; a second reply for the same id finds nothing pending.
    EXPECT_EQ(file_commands::plugin_file_permission_reply(first, Decision::Deny, MAIN).error(),
              "This file approval is no longer pending.");
    // 59 and 1 make 60 seconds, the point at which an unanswered approval counts as expired.
    plugins::file_wait::advance(1s);
    EXPECT_EQ(file_commands::plugin_file_permission_reply(delivered[1]["requestId"], Decision::Folder, MAIN).error(),
              "This file approval expired.");
    // Switching file access off releases every other waiting caller.
    ASSERT_TRUE(file_commands::plugins_set_files_access(app, "off", MAIN));
    for (auto& caller : callers) caller.join();
    // Denied, expired or released by the switch, each of the sixteen callers ends with the same
    // "not-authorized".
    EXPECT_EQ(refused, 16);
}

// Follows consent through its outcomes in order: not shown, denied, allowed for the session, timed
// out and allowed for good. The steps share one clock and build on each other, so changing an
// advance shifts the timing of those after it.
TEST_F(FileTools, ConsentRules) {
    auto scope = live_scope();
    // live_scope appends to the list of terminals, so "t1" keeps its scope while "t2" gains one.
    auto other = live_scope("t2");
    using plugins::file_consent::require;
    const FileError denied =
        FileError::make("not-authorized", "The user did not allow Quillmark file access for this terminal.");

    // Unseen for 5 seconds: the dialog is taken as not shown.
    auto unseen = [&](const Json&) { plugins::file_wait::advance(6s); };
    EXPECT_EQ(require(*scope, "files", "files", unseen).error().code, "dialog-unavailable");

    // "deny" is remembered for 30 seconds for that scope and subject only.
    auto deny = answering([&](const Json& request) {
        (void)file_commands::plugin_file_consent_reply(app, request["requestId"], ConsentDecision::Deny, MAIN);
    });
    EXPECT_EQ(require(*scope, "files", "files", deny).error(), denied);
    plugins::file_wait::advance(10s);
    auto never = [](const Json&) { ADD_FAILURE() << "asked during the denial"; };
    // Ten seconds into the denial the refusal comes without a question, and the added sentence
    // tells the agent not to retry.
    EXPECT_EQ(require(*scope, "files", "files", never).error(),
              FileError::make("not-authorized", denied.message + " Do not retry."));
    // 10 and 20 make 30 seconds, so the denial has lapsed. The plain message without the added
    // sentence shows that the user was asked again, and a new denial starts here.
    plugins::file_wait::advance(20s);
    EXPECT_EQ(require(*scope, "files", "files", deny).error(), denied);

    // An application subject words its denial with the name, and the payload carries it.
    EXPECT_EQ(require(*scope, "app:excel", "Excel", deny).error().message,
              "The user did not allow agents to control Excel for this terminal.");
    EXPECT_EQ(delivered.back()["label"], "Excel");
    EXPECT_EQ(delivered.back()["subject"], "app:excel");

    // "session" answers the other pending requests of that scope, not another terminal's.
    std::vector<std::thread> waiting;
    // Each thread writes its own element, so the strings need no lock; they are read after the
    // thread is joined.
    std::vector<std::string> outcomes(3);
    // Marks the request as seen but gives no answer. The lock is held until the mark is made, so
    // once the test counts an entry under the same mutex, that request has already been seen.
    auto hold = [&](const Json& request) {
        std::lock_guard lock(mutex);
        delivered.push_back(request);
        (void)file_commands::plugin_file_request_seen(request["requestId"], MAIN);
    };
    // Outlasts the 30 seconds of the second "files" denial; otherwise the calls below would be
    // refused without asking.
    plugins::file_wait::advance(31s);
    // Earlier steps have filled `delivered`, so the new requests are those from this index on.
    const std::size_t before = delivered.size();
    waiting.emplace_back([&] { outcomes[0] = require(*scope, "files", "files", hold) ? "ok" : "no"; });
    waiting.emplace_back([&] { outcomes[1] = require(*scope, "files", "files", hold) ? "ok" : "no"; });
    waiting.emplace_back([&] { outcomes[2] = require(*other, "files", "files", hold) ? "ok" : "no"; });
    ASSERT_TRUE(testing_shell::pump_until([&] {
        std::lock_guard lock(mutex);
        return delivered.size() == before + 3;
    }));
    std::string first_of_scope;
    // Keeps the last "t1" request it meets. Either of the two would do, since one session answer
    // settles both.
    for (std::size_t i = before; i < delivered.size(); ++i)
        if (delivered[i]["terminal"] == "t1") first_of_scope = delivered[i]["requestId"];
    ASSERT_TRUE(file_commands::plugin_file_consent_reply(app, first_of_scope, ConsentDecision::Session, MAIN));
    waiting[0].join();
    waiting[1].join();
    EXPECT_EQ(outcomes[0], "ok");
    EXPECT_EQ(outcomes[1], "ok");
    EXPECT_TRUE(require(*scope, "files", "files", never));
    // Seen, so it waits past 5 seconds; 55 more without an answer refuse it.
    plugins::file_wait::advance(6s);
    // Gives the waiting thread real time to wake and check itself at 6 seconds, before the clock
    // jumps past the limit.
    std::this_thread::sleep_for(50ms);
    // 6 and 56 make 62 seconds, beyond the minute a seen request may wait.
    plugins::file_wait::advance(56s);
    waiting[2].join();
    EXPECT_EQ(outcomes[2], "no");

    // "always" for files: a standing consent the settings keep, announced to the page.
    std::thread asking([&] { outcomes[2] = require(*other, "files", "files", hold) ? "ok" : "no"; });
    ASSERT_TRUE(testing_shell::pump_until([&] {
        std::lock_guard lock(mutex);
        // The last entry may already be the older "t2" request, so the size must also have grown
        // past the three from before.
        return delivered.back()["terminal"] == "t2" && delivered.size() > before + 3;
    }));
    auto state =
        file_commands::plugin_file_consent_reply(app, delivered.back()["requestId"], ConsentDecision::Always, MAIN);
    // Joined before the assertion below, because leaving the test with a joinable thread would end
    // the process.
    asking.join();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->files_access, "always");
    EXPECT_EQ(outcomes[2], "ok");
    // The standing consent now answers for files, so `never` must not be called.
    EXPECT_TRUE(require(*other, "files", "files", never));
    // An application subject is not allowed by the standing file consent.
    EXPECT_EQ(require(*other, "app:word", "Word", unseen).error().code, "dialog-unavailable");
    EXPECT_TRUE(testing_shell::pump_until([&] {
        // The first event with this name decides. Its null project id says that the consent is not
        // tied to one project.
        for (const auto& event : shell.emitted)
            if (event.event == "plugin-file-consent-granted")
                return Json::parse(event.payload) == Json({{"projectId", nullptr}, {"subject", "files"}});
        return false;
    }));
}

// The consent queue has the same limit of sixteen as the approvals but its own message. Switching
// access off must release the waiting callers and void their requests.
TEST_F(FileTools, SixteenPendingConsentsAndSwitchingOff) {
    auto scope = live_scope();
    std::vector<std::thread> waiting;
    std::atomic<int> refused{0};
    auto hold = [&](const Json& request) {
        std::lock_guard lock(mutex);
        delivered.push_back(request);
        (void)file_commands::plugin_file_request_seen(request["requestId"], MAIN);
    };
    for (int i = 0; i < 16; ++i)
        waiting.emplace_back([&] {
            auto outcome = plugins::file_consent::require(*scope, "files", "files", hold);
            // Comparing the full message keeps other failures, such as an undisplayed dialog or a
            // full queue, out of the count.
            if (!outcome &&
                outcome.error().message == "The user did not allow Quillmark file access for this terminal.")
                ++refused;
        });
    ASSERT_TRUE(testing_shell::pump_until([&] {
        std::lock_guard lock(mutex);
        return delivered.size() == 16;
    }));
    // A consent concerns the terminal as a whole, so "path" and "rootPath" both name the project
    // folder and "directory" is false.
    EXPECT_EQ(delivered[0], Json({{"access", "consent"},
                                  {"directory", false},
                                  {"label", "files"},
                                  {"path", root.string()},
                                  {"projectId", "p-t1"},
                                  {"requestId", delivered[0]["requestId"]},
                                  {"rootPath", root.string()},
                                  {"subject", "files"},
                                  {"terminal", "t1"}}));
    auto never = [](const Json&) { ADD_FAILURE() << "a seventeenth request reached the page"; };
    EXPECT_EQ(plugins::file_consent::require(*scope, "files", "files", never).error(),
              FileError::make("permission-queue-full", "Too many pending approvals."));
    auto state = file_commands::plugins_set_files_access(app, "off", MAIN);
    ASSERT_TRUE(state);
    for (auto& thread : waiting) thread.join();
    EXPECT_EQ(refused, 16);
    // A late "always" is refused, so a dialog left open cannot bring back access that was just
    // switched off.
    EXPECT_EQ(
        file_commands::plugin_file_consent_reply(app, delivered[0]["requestId"], ConsentDecision::Always, MAIN).error(),
        "This request is no longer pending.");
    // The caller still holds its scope object, but holding one grants nothing; it is checked
    // against the runtime again.
    EXPECT_EQ(plugins::files::still_authorized(*scope).error(),
              FileError::make("scope-revoked", "The source terminal or file permission was revoked."));
}

TEST_F(FileTools, ScopesFollowTheTerminalsAndRevocation) {
    auto scope = live_scope();
    auto runtime_revision = [] { return plugins::catalog::REVISION.load(); };
    {
        auto runtime = *file_runtime::lock();
        const auto revision = runtime_revision();
        // A new root: same holder, a new scope id, not a change.
        EXPECT_EQ(*runtime->sync({{"t1", "p-t1", outside.string()}}, {}), false);
        EXPECT_EQ(runtime_revision(), revision);
        // The old reference keeps its old id, so calls that still carry it are recognised as out
        // of date.
        EXPECT_NE((*runtime->scope("t1"))->id, scope->id);
        EXPECT_FALSE(runtime->current(*scope));
        EXPECT_EQ(*runtime->sync({}, {}), true);
        // The catalog revision moves only when the holders change: it stayed put for the new root
        // and goes up by one when "t1" loses its scope.
        EXPECT_EQ(runtime_revision(), revision + 1);
        EXPECT_EQ(runtime->scope("t1").error().code, "missing-scope");
        // Relative and empty roots get no scope; neither is an error.
        EXPECT_EQ(*runtime->sync({{"t1", "p", ""}, {"t2", "p", "rel"}}, {}), false);
        // One more than the limit of 4,096. The ids are made distinct below because repeated ids
        // would fail for a different reason.
        std::vector<file_runtime::TerminalFileScope> many(4097, {"", "p", ""});
        for (std::size_t i = 0; i < many.size(); ++i) many[i].session_id = "s" + std::to_string(i);
        EXPECT_EQ(runtime->sync(many, {}).error(), "Too many workspace entries.");
        many.pop_back();
        EXPECT_TRUE(runtime->sync(many, {}));
        EXPECT_EQ(runtime->sync({{std::string(129, 's'), "p", "/"}}, {}).error(), "Invalid terminal file scope.");
        // An id may appear once only, even when the two entries name different projects.
        EXPECT_EQ(runtime->sync({{"a", "p", "/"}, {"a", "q", "/"}}, {}).error(), "Invalid terminal file scope.");
        EXPECT_EQ(runtime->terminals.size(), 4096u);  // the failed syncs changed nothing
        EXPECT_TRUE(runtime->sync({}, {}));
        runtime->set_enabled(false);
        // With access off the code is "files-disabled", although the list of terminals is empty
        // too; the switch is checked first.
        EXPECT_EQ(runtime->scope("t1").error().code, "files-disabled");
    }
    // A call whose terminal ends while the page opens the document answers "scope-revoked".
    scope = live_scope();
    testing_shell::write(root / "doc.txt", "d");
    plugins::file_documents::set_hooks(
        [&](const std::string&, const std::string&, const std::string&, const std::string&) -> Result<Json> {
            // The hook ends the terminal, waits until it is really gone and then reports success.
            // The call must still fail, which shows that authorization is checked again after the
            // page has answered.
            pty::commands::pty_kill("t1");
            EXPECT_TRUE(testing_shell::pump_until([] { return !pty::session_exists("t1"); }));
            return Json::object();
        },
        nullptr);
    {
        auto runtime = *file_runtime::lock();
        runtime->consent.files_always = true;
    }
    EXPECT_EQ(call("quillmark_open_file", {"doc.txt"}, scope, [](const Json&) {}),
              Json({{"code", "scope-revoked"}, {"message", "The source terminal or file permission was revoked."}}));
    // Without a live session there is no scope to hand out, which is reported as null.
    EXPECT_EQ(plugins::files::eligible(std::string("t1"), true), nullptr);
}

// New files are allowed only below the project root and start from a template. Refused rows must
// leave no trace on disk, which the checks after the loop confirm.
TEST_F(FileTools, CreatingFiles) {
    testing_shell::write(root / "exists.xlsx", "old");
    fs::create_symlink(outside, root / "link");
    auto scope = live_scope();
    {
        auto runtime = *file_runtime::lock();
        runtime->consent.files_always = true;
    }
    auto deliver = [](const Json&) { ADD_FAILURE() << "creation asks nothing when consent stands"; };
    // Eight missing folders may be created along with the file; the row from "a" to "i" needs nine
    // and is refused.
    const std::string eight = "1/2/3/4/5/6/7/8/";
    // A leading dot does not count as an extension, so ".hidden" is treated like "noext". "dot."
    // has an empty one, which passes that check and fails at the template lookup instead.
    struct Row {
        std::string path;
        std::string code;  // empty: created
        std::string message;
    } rows[] = {
        {"report.xlsx", "", ""},
        {eight + "deep.xlsx", "", ""},
        {"a/b/c/d/e/f/g/h/i/deeper.xlsx", "invalid-path", "Too many new folders in one path."},
        {".", "outside-project", "New files can only be created inside this terminal's project folder."},
        {"../proj2/x.xlsx", "outside-project", "New files can only be created inside this terminal's project folder."},
        {"noext", "invalid-path", "The file name needs an extension, such as .xlsx."},
        {".hidden", "invalid-path", "The file name needs an extension, such as .xlsx."},
        {"dot.", "no-template", "No document provider can create . files."},
        {"notes.md", "no-template", "No document provider can create .md files."},
        {"exists.xlsx", "already-exists", "exists.xlsx: already exists. Open it with quillmark_open_file instead."},
        {"link/evil.xlsx", "file-unavailable", "The path passes through a symbolic link."},
    };
    for (const auto& row : rows) {
        const Json answer = call("quillmark_create_file", {row.path}, scope, deliver);
        if (row.code.empty()) {
            EXPECT_EQ(answer["created"], true) << row.path;
            EXPECT_EQ(answer["provider"], "sheets") << row.path;
            // The file holds exactly the bytes of the template, and the provider above is the
            // template's second value.
            EXPECT_EQ(testing_shell::read(root / row.path), "blank-xlsx") << row.path;
        } else {
            EXPECT_EQ(answer, Json({{"code", row.code}, {"message", row.message}})) << row.path;
        }
    }
    // The path with nine folders is refused before the first is made, so not even "a" is left
    // behind.
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_EQ(testing_shell::read(root / "exists.xlsx"), "old");
    // Nothing was written through the link, whose target is this folder.
    EXPECT_TRUE(fs::is_empty(outside));
    open_fails = true;
    EXPECT_EQ(call("quillmark_create_file", {"shown-not.xlsx"}, scope, deliver),
              Json({{"code", "open-failed"},
                    {"message", (root / "shown-not.xlsx").string() +
                                    " was created but could not be shown: Quillmark did not open the document in "
                                    "time.. Open it with quillmark_open_file."}}));
    // The failure concerns only the showing, so the file is kept and the message tells the caller
    // how to open it.
    EXPECT_TRUE(fs::exists(root / "shown-not.xlsx"));
}

}  // namespace plugins_file_tools_test
