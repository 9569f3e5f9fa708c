// The documents commands through the real dispatcher (qm-dispatch) with a fresh HOME: the
// built-in editor installed on the first listing, serving through the real gateway on 127.0.0.1
// with the client's Host headers, saves with raw bodies, and agent hand-overs acknowledged through
// the page's own commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "dispatch_process.hpp"
#include "provider_fixture.hpp"
#include "raw_socket.hpp"
#include "support/encoding.hpp"
#include "temp_dir.hpp"

namespace documents_documents_dispatch_test {

namespace {

using nlohmann::json;
using provider_fixture::read;
using provider_fixture::write;

// One user's home folder. Processes started with the same Home share its store, which is how the
// tests look at what outlives a run.
struct Home : testing_shell::TempHome {
    std::filesystem::path store() const { return app_data() / "document-providers"; }
    std::filesystem::path backups() const { return app_data() / "document-backups"; }
};

// Lines without an "event" member, such as answers, read as the empty name and are not counted.
std::size_t count_events(const std::vector<json>& lines, const std::string& name) {
    std::size_t n = 0;
    for (const auto& line : lines)
        if (line.value("event", "") == name) ++n;
    return n;
}

// The event, whether it came before the answer that was waited for or comes later.
bool saw_event(testing_shell::DispatchProcess& driver, const std::string& name) {
    // The lines already read are searched first, so an event that came early costs no wait.
    return count_events(driver.seen, name) > 0 || driver.event(name).has_value();
}

// An answer taken apart. The status has no protocol version, as in "200 OK", and header names keep
// the case they were sent in, so lookups must match it exactly.
struct Http {
    std::string status;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Writes the request by hand so that host and target reach the gateway byte for byte. An HTTP
// client could tidy up targets such as "//index.html" or "/../x" before sending, and the refusal
// tests would then check something else.
Http get(std::uint16_t port, const std::string& host, const std::string& target, const std::string& method = "GET") {
    auto fd = raw_socket::connect_loopback(port);
    raw_socket::send_all(fd.get(), method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    auto text = raw_socket::read_all(fd.get());
    Http out;
    // Without a blank line the whole text counts as the head and the body stays empty.
    auto head_end = text.find("\r\n\r\n");
    auto head = text.substr(0, head_end);
    out.body = head_end == std::string::npos ? "" : text.substr(head_end + 4);
    auto line_end = head.find("\r\n");
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" gives "200 OK". An answer shorter than
    // that makes substr throw, which fails the test.
    out.status = head.substr(9, line_end - 9);
    // at stands on the line break before the header to be read, hence the + 2. For "HTTP/1.1 200
    // OK" it starts at 15 and the first header at 17. The last header has no line break after it
    // in head, so next becomes npos and ends the loop.
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
        auto next = head.find("\r\n", at + 2);
        auto line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        // The split is at the first ": ", so a value may hold colons of its own, as addresses do.
        // A repeated header keeps its last value.
        auto colon = line.find(": ");
        if (colon != std::string::npos) out.headers[line.substr(0, colon)] = line.substr(colon + 2);
        at = next;
    }
    return out;
}

TEST(DocumentsDispatch, FirstListingInstallsTheSpreadsheetEditorOnce) {
    Home home;
    testing_shell::DispatchProcess driver(home.env());
    // Asked before any listing: the built-in editor is on offer but not yet installed, and this
    // question does not install it.
    auto bundled = driver.call("document_providers_bundled", json::object());
    ASSERT_EQ(bundled["ok"].size(), 1u) << bundled;
    EXPECT_EQ(bundled["ok"][0]["installed"], false);

    auto list = driver.call("document_providers_list", json::object());
    ASSERT_EQ(list["ok"].size(), 1u) << list;
    EXPECT_EQ(list["ok"][0]["id"], "app.quillmark.spreadsheet");
    EXPECT_EQ(list["ok"][0]["manifest"]["operations"].size(), 3u);
    ASSERT_TRUE(saw_event(driver, "document-providers-changed"));
    // Marks how many change events the first listing caused. Events after it are counted in two
    // parts below: those read while waiting for later answers, and those finish() still hands
    // back.
    auto after_first = count_events(driver.seen, "document-providers-changed");
    driver.call("document_providers_list", json::object());
    EXPECT_EQ(driver.call("document_providers_bundled", json::object())["ok"][0]["installed"], true);
    auto rest = driver.finish();
    // The second listing sends nothing.
    EXPECT_EQ(count_events(driver.seen, "document-providers-changed") - after_first +
                  count_events(rest, "document-providers-changed"),
              0u);

    // Removal is remembered across runs until the user installs it again.
    testing_shell::DispatchProcess second(home.env());
    EXPECT_EQ(second.call("document_provider_remove", {{"id", "app.quillmark.spreadsheet"}})["ok"], nullptr);
    // The removal is written to a file in the store, so a new process finds it there.
    EXPECT_EQ(read(home.store() / ".bundled-removed.json"), R"(["app.quillmark.spreadsheet"])");
    EXPECT_EQ(second.call("document_provider_remove", {{"id", "app.quillmark.spreadsheet"}})["err"],
              "That provider is not installed.");
    second.finish();
    // A listing installs the editor in a fresh home; here it must stay empty because the id is on
    // the removed list.
    testing_shell::DispatchProcess third(home.env());
    EXPECT_TRUE(third.call("document_providers_list", json::object())["ok"].empty());
    // The built-in provider is installed by its short name and answers with its full id.
    // Installing it also takes the id off the removed list; the file stays behind with an empty
    // list.
    EXPECT_EQ(third.call("document_provider_install_bundled", {{"name", "spreadsheet"}})["ok"]["id"],
              "app.quillmark.spreadsheet");
    EXPECT_EQ(read(home.store() / ".bundled-removed.json"), "[]");
}

// The approval hash ties the install to the folder content that was inspected.
TEST(DocumentsDispatch, UserInstallsOnlyUnderTheReviewedHash) {
    Home home;
    auto folder = home.dir.path() / "provider";
    provider_fixture::make(folder);
    testing_shell::DispatchProcess driver(home.env());
    auto inspection = driver.call("document_provider_inspect", {{"path", folder.string()}});
    ASSERT_TRUE(inspection.contains("ok")) << inspection;
    // Nothing is installed under this id yet, so there is nothing to replace.
    EXPECT_EQ(inspection["ok"]["replaces"], nullptr);
    // One changed file between inspection and install is enough to make the first hash stale.
    write(folder / "index.html", "<html>changed after review</html>");
    EXPECT_EQ(driver.call("document_provider_install",
                          {{"path", folder.string()}, {"approvalHash", inspection["ok"]["approvalHash"]}})["err"],
              "The provider changed after it was reviewed. Review it again.");
    // A new inspection gives the hash of the changed content, and the same install then succeeds.
    auto again = driver.call("document_provider_inspect", {{"path", folder.string()}});
    auto installed = driver.call("document_provider_install",
                                 {{"path", folder.string()}, {"approvalHash", again["ok"]["approvalHash"]}});
    EXPECT_EQ(installed["ok"]["id"], "com.example.viewer") << installed;
    EXPECT_TRUE(saw_event(driver, "document-providers-changed"));
}

// A running process with the fixture provider installed and its gateway address taken apart. home
// must stay declared before driver: the driver starts with its environment and must be gone before
// the folder is removed.
struct Served {
    Home home;
    testing_shell::DispatchProcess driver{home.env()};
    std::uint16_t port = 0;
    std::string frame_host, provider_host;

    // Installs the provider through the commands, then asks for a view address, which yields the
    // port and both hosts. The extra files must be written before the inspection, as later
    // additions would not be covered by the approval.
    Served() {
        auto folder = home.dir.path() / "provider";
        provider_fixture::make(folder);
        // A page without a doctype and with a <header> ahead of its <head>, to show where the
        // guard script goes. It is requested with an encoded slash, "a%2Fb.html".
        write(folder / "pages" / "a" / "b.html", "<header>x</header><head></head>");
        // The upper-case suffix checks that the content type is found regardless of case; README
        // has no suffix and gets the general binary type.
        write(folder / "style.CSS", "body{}");
        write(folder / "README", "readme");
        auto inspection = driver.call("document_provider_inspect", {{"path", folder.string()}});
        driver.call("document_provider_install",
                    {{"path", folder.string()}, {"approvalHash", inspection["ok"]["approvalHash"]}});
        auto url = driver.call("document_view_url", {{"provider", "com.example.viewer"}, {"scope", "project-1"}});
        std::string text = url.value("ok", "");
        auto query = text.find("/_quillmark/frame.html?entry=index.html");
        // An ASSERT does not compile in a constructor, so a wrong address is only recorded here
        // and the parsing below still runs.
        EXPECT_NE(query, std::string::npos) << url;
        // Everything before the frame's path is the origin. The port is the number after its last
        // colon, and the host keeps that port because the Host header carries it.
        auto origin = text.substr(0, query);
        port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
        frame_host = origin.substr(std::string("http://").size());
        // The two hosts differ only in their first two characters. The frame and the provider's
        // pages therefore have different origins on the same port.
        provider_host = "v-" + frame_host.substr(2);
    }
};

TEST(DocumentsDispatch, GatewayServesTheFrameAndTheGuardedEntry) {
    Served s;
    auto frame = get(s.port, s.frame_host, "/_quillmark/frame.html?entry=index.html");
    EXPECT_EQ(frame.status, "200 OK");
    // The frame's policy is compared as a whole: it may embed just this provider's host and be
    // embedded just by the application.
    EXPECT_EQ(frame.headers["Content-Security-Policy"],
              "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; frame-src http://" + s.provider_host +
                  "; frame-ancestors app://localhost; base-uri 'none'; form-action 'none'");
    EXPECT_NE(frame.body.find("sandbox=\"allow-scripts allow-same-origin\""), std::string::npos);

    auto entry = get(s.port, s.provider_host, "/");
    EXPECT_EQ(entry.status, "200 OK");
    EXPECT_EQ(entry.headers["Content-Type"], "text/html; charset=utf-8");
    // Only the end of the entry's policy is fixed here: both the frame and the application count
    // as its ancestors.
    EXPECT_TRUE(entry.headers["Content-Security-Policy"].ends_with("; frame-ancestors http://" + s.frame_host +
                                                                   " app://localhost"));
    EXPECT_EQ(entry.headers["Cross-Origin-Opener-Policy"], "same-origin");
    EXPECT_EQ(entry.headers["Cache-Control"], "no-cache");
    EXPECT_EQ(entry.headers["Referrer-Policy"], "no-referrer");
    // The guard goes right behind the doctype, ahead of <html>, so it runs before any script of
    // the page.
    EXPECT_TRUE(entry.body.starts_with("<!doctype html><script src=\"/_quillmark/guard.js\"></script><html>"))
        << entry.body;
    // A <header> before the head does not run first: the guard leads a page without a doctype.
    EXPECT_TRUE(get(s.port, s.provider_host, "/pages/a%2Fb.html").body.starts_with("<script src="));
    EXPECT_EQ(get(s.port, s.provider_host, "/style.CSS").headers["Content-Type"], "text/css; charset=utf-8");
    // The query and the fragment are cut off before the file is looked up.
    EXPECT_EQ(get(s.port, s.provider_host, "/README?x=1#y").headers["Content-Type"], "application/octet-stream");
    // Both scripts are asked for on the provider's host; the frame's host answers 404 for the
    // guard, as the next test shows.
    EXPECT_NE(get(s.port, s.provider_host, "/_quillmark/document-sdk.js").body.find("PROTOCOL_VERSION"),
              std::string::npos);
    EXPECT_NE(get(s.port, s.provider_host, "/_quillmark/guard.js").body.find("RTCPeerConnection"), std::string::npos);
}

TEST(DocumentsDispatch, EverythingWrongIsABare404) {
    Served s;
    // Keeps the host up to its last colon and puts port 1 behind it: the right name with a port
    // that is not the gateway's.
    auto wrong_port = s.provider_host.substr(0, s.provider_host.rfind(':') + 1) + "1";
    auto upper = s.provider_host;
    // The search starts at 2 to skip the "v-". One letter after it becomes upper case, 'c' to 'C'
    // for example, which shows that hosts must match exactly.
    auto letter = upper.find_first_of("abcdef", 2);
    upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
    // The targets cover encoded parent folders, a NUL, bytes that are not valid UTF-8 (%C0%AE and
    // a lone %E9), a broken escape, empty segments, hidden names and encoded backslashes. The
    // others pair a good target with a wrong host or method, or ask one host for what only the
    // other serves.
    struct Case {
        std::string host, target, method;
    } cases[] = {
        {s.provider_host, "/..%2Findex.html", "GET"},
        {s.provider_host, "/%2e%2e/index.html", "GET"},
        {s.provider_host, "/index%00.html", "GET"},
        {s.provider_host, "/%C0%AEindex.html", "GET"},
        {s.provider_host, "/%E9.html", "GET"},
        {s.provider_host, "/a%zz.html", "GET"},
        {s.provider_host, "//index.html", "GET"},
        {s.provider_host, "/pages/", "GET"},
        {s.provider_host, "/.hidden", "GET"},
        {s.provider_host, "/pages%5Ca%5Cb.html", "GET"},
        {s.provider_host, "/missing.html", "GET"},
        {s.provider_host, "/quillmark-provider.json/x", "GET"},
        {upper, "/index.html", "GET"},
        {wrong_port, "/index.html", "GET"},
        {"d-xyz.localhost:" + std::to_string(s.port), "/", "GET"},
        {s.provider_host, "/index.html", "HEAD"},
        {s.provider_host, "/index.html", "POST"},
        {s.frame_host, "/_quillmark/guard.js", "GET"},
        {s.frame_host, "/index.html", "GET"},
        {s.provider_host, "/.origin-salt", "GET"},
        {s.provider_host, "/../.origin-salt", "GET"},
        {s.provider_host, "/_quillmark/frame.html", "GET"},
    };
    for (const auto& c : cases) {
        auto answer = get(s.port, c.host, c.target, c.method);
        // The gateway's request reader itself refuses methods other than GET and POST.
        EXPECT_EQ(answer.status, c.method == "HEAD" ? "400 Bad Request" : "404 Not Found")
            << c.host << " " << c.method << " " << c.target;
        // No body and no policy header, so apart from the HEAD case the answers do not tell which
        // check refused.
        EXPECT_EQ(answer.body, "") << c.target;
        EXPECT_FALSE(answer.headers.contains("Content-Security-Policy")) << c.target;
    }
}

// The gateway must notice a change in the installed folder itself, and the next listing must
// report it.
TEST(DocumentsDispatch, ChangesAfterApprovalAnswer404AndShowInTheList) {
    // The lambdas capture nothing, so they convert to the plain function pointer, whose parameter
    // type also settles their auto.
    struct Change {
        const char* name;
        void (*apply)(const std::filesystem::path&);
        const char* target;
    } changes[] = {
        {"a changed byte", [](const auto& p) { write(p / "index.html", "<html>evil</html>"); }, "/index.html"},
        {"an added file", [](const auto& p) { write(p / "added.js", "evil()"); }, "/added.js"},
        {"a link to /etc/hostname",
         [](const auto& p) {
             // The old file has to go first, as neither a link nor a pipe can be created over an
             // existing name.
             std::filesystem::remove(p / "README");
             std::filesystem::create_symlink("/etc/hostname", p / "README");
         },
         "/README"},
        {"a removed file", [](const auto& p) { std::filesystem::remove(p / "README"); }, "/README"},
        {"a pipe",
         [](const auto& p) {
             // A blocking open of a pipe waits for a writer, so a gateway that simply opened it
             // would hang instead of answering 404.
             std::filesystem::remove(p / "README");
             ASSERT_EQ(::mkfifo((p / "README").c_str(), 0644), 0);
         },
         "/README"},
    };
    // A fresh home for each change, because a single one makes the whole provider unusable.
    for (const auto& change : changes) {
        Served s;
        auto installed = s.home.store() / "com.example.viewer";
        // The first listing installs the built-in provider, whose index write would empty the cache.
        s.driver.call("document_providers_list", json::object());
        // The provider is served once before the change, so the 404 below also shows that an
        // earlier good answer is not relied on.
        ASSERT_EQ(get(s.port, s.provider_host, "/index.html").status, "200 OK");
        change.apply(installed);
        EXPECT_EQ(get(s.port, s.provider_host, change.target).status, "404 Not Found") << change.name;
        auto list = s.driver.call("document_providers_list", json::object());
        // Stays false if the provider is missing from the list altogether: a changed provider must
        // still be listed, without a manifest and with an error.
        bool flagged = false;
        for (const auto& entry : list["ok"])
            if (entry["id"] == "com.example.viewer")
                flagged = entry["manifest"].is_null() && entry["error"].is_string();
        EXPECT_TRUE(flagged) << change.name << list;
        // After the listing even the untouched entry page is refused, for instance when only
        // README was removed.
        EXPECT_EQ(get(s.port, s.provider_host, "/index.html").status, "404 Not Found") << change.name;
    }
}

TEST(DocumentsDispatch, CallsFromADocumentOriginAreRefused) {
    Served s;
    // The call claims the origin of a provider's own page. It is refused because of that origin;
    // the command itself is an ordinary one.
    s.driver.send({{"cmd", "document_providers_list"}, {"id", "frame"}, {"origin", "http://" + s.provider_host}});
    auto answer = s.driver.answer("frame");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["err"], "Application commands are unavailable in plugin views");
}

TEST(DocumentsDispatch, SavesRawBodiesWithABackup) {
    Home home;
    // The space in the name makes the encoding of the path header matter.
    auto doc = home.dir.path() / "my book.xlsx";
    write(doc, "old");
    std::string encoded;
    for (char c : doc.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    testing_shell::DispatchProcess driver(home.env());
    // Sends one save and waits for its answer. version is the hash of the content the editor last
    // saw, and the defaults describe a proper save from the main window.
    auto save = [&](const std::string& bytes, const std::string& version, const std::string& window = "main",
                    const std::string& type = "application/octet-stream") {
        // Each save takes a new id, since the answer is picked out by it.
        static int id = 1000;
        driver.send(
            {{"cmd", "document_save"},
             {"id", ++id},
             {"window", window},
             {"body64", base64::encode(bytes)},
             {"headers", {{"x-document-path", encoded}, {"x-document-version", version}, {"content-type", type}}}});
        return *driver.answer(id);
    };
    // The version matches the "old" on disk, so the save is written. The answer is the hash of the
    // new content, which is the version the next save has to give.
    auto saved = save("new", digest::sha256_hex("old"));
    EXPECT_EQ(saved["ok"], digest::sha256_hex("new")) << saved;
    EXPECT_EQ(read(doc), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.backups()), {}), 1);
    // The same version is stale now, because the first save changed the file.
    EXPECT_EQ(save("x", digest::sha256_hex("old"))["err"],
              "The file changed on disk since it was opened. Reload it before saving; your edits were not written.");
    // This save and the next carry the right version, so only the window and the content type can
    // be what is refused.
    EXPECT_EQ(save("x", digest::sha256_hex("new"), "detached-x")["err"],
              "Only Quillmark document windows can do this.");
    EXPECT_EQ(save("x", digest::sha256_hex("new"), "main", "application/json")["err"], "Expected the document bytes.");
    // None of the three refused saves touched the file.
    EXPECT_EQ(read(doc), "new");
    auto snapshot = driver.call("document_read_snapshot", {{"path", doc.string()}, {"maxBytes", 10}});
    EXPECT_EQ(snapshot["bytes"], base64::encode("new"));
}

TEST(DocumentsDispatch, AgentHandOverWaitsForTheAcknowledgement) {
    Home home;
    testing_shell::DispatchProcess driver(home.env());
    // Sent without waiting: the answer comes only once the page has acknowledged the ticket, so a
    // blocking call here would never get that far.
    driver.send(
        {{"id", "open"},
         {"open_document",
          {{"project", "p1"}, {"terminal", "t1"}, {"path", "/home/u/c.xlsx"}, {"bytes64", base64::encode("abc")}}}});
    auto event = driver.event("document-open-request");
    ASSERT_TRUE(event);
    auto payload = (*event)["payload"];
    // The name is the last part of the path, and the size counts the decoded bytes, three for
    // "abc".
    EXPECT_EQ(payload["name"], "c.xlsx");
    EXPECT_EQ(payload["size"], 3);
    std::string ticket = payload["ticket"];
    EXPECT_EQ(driver.call("document_ticket_read", {{"ticket", ticket}}, std::chrono::seconds(60))["bytes"],
              base64::encode("abc"));
    // The value is matched with its case, so "Editor" is refused. A refused acknowledgement does
    // not use up the ticket, as the valid one below still works.
    EXPECT_EQ(driver.call("document_ticket_ack", {{"ticket", ticket}, {"openedIn", "Editor"}})["err"],
              "Invalid acknowledgement.");
    // The same valid acknowledgement from another window; only the window makes it fail.
    driver.send({{"cmd", "document_ticket_ack"},
                 {"id", "other"},
                 {"window", "detached-doc-1"},
                 {"args", {{"ticket", ticket}, {"openedIn", "document"}}}});
    EXPECT_EQ((*driver.answer("other"))["err"], "Only the main window can open agent documents.");
    driver.call("document_ticket_ack", {{"ticket", ticket}, {"openedIn", "document"}, {"operations", {"a", "b"}}});
    auto opened = driver.answer("open");
    ASSERT_TRUE(opened);
    // The agent gets back its path, the hash and size of its bytes, and what the page reported in
    // the acknowledgement.
    EXPECT_EQ((*opened)["ok"], json({{"path", "/home/u/c.xlsx"},
                                     {"sha256", digest::sha256_hex("abc")},
                                     {"size", 3},
                                     {"openedIn", "document"},
                                     {"operations", {"a", "b"}}}));

    // A refusal reaches the agent cut to 300 characters; the ticket is gone.
    driver.send({{"id", "refused"}, {"open_document", {{"path", "x"}, {"bytes64", ""}}}});
    // Comparing tickets keeps the first request's event from being taken for this one.
    auto second = driver.line_where([&](const json& l) {
        return l.value("event", "") == "document-open-request" && l["payload"]["ticket"] != ticket;
    });
    ASSERT_TRUE(second);
    std::string second_ticket = (*second)["payload"]["ticket"];
    // The error decides the outcome even though openedIn holds a valid value: 400 characters go in
    // and 300 reach the agent.
    driver.call("document_ticket_ack",
                {{"ticket", second_ticket}, {"openedIn", "editor"}, {"error", std::string(400, 'e')}});
    EXPECT_EQ((*driver.answer("refused"))["err"], std::string(300, 'e'));
    EXPECT_EQ(driver.call("document_ticket_read", {{"ticket", second_ticket}})["err"],
              "This agent snapshot is no longer available.");
    EXPECT_EQ(driver.call("document_request_complete", {{"id", "nobody"}, {"error", "x"}})["ok"], nullptr);
}

TEST(DocumentsDispatch, A33rdTicketEvictsTheOldest) {
    Home home;
    testing_shell::DispatchProcess driver(home.env());
    std::vector<std::string> tickets;
    // Each request is opened, acknowledged and answered before the next is sent, so the order of
    // the tickets is certain.
    for (int i = 0; i < 33; ++i) {
        driver.send({{"id", "open-" + std::to_string(i)},
                     {"open_document", {{"path", "f" + std::to_string(i)}, {"bytes64", "eA=="}}}});
        auto event = driver.line_where([&](const json& l) {
            return l.value("event", "") == "document-open-request" && l["payload"]["path"] == "f" + std::to_string(i);
        });
        ASSERT_TRUE(event);
        tickets.push_back((*event)["payload"]["ticket"]);
        // The acknowledgement completes the request, but the snapshot stays readable; only then
        // can the limit show.
        driver.call("document_ticket_ack", {{"ticket", tickets.back()}, {"openedIn", "editor"}});
        ASSERT_TRUE(driver.answer("open-" + std::to_string(i)));
    }
    // With 33 tickets opened, the first is gone and the second can still be read, so 32 are kept.
    EXPECT_EQ(driver.call("document_ticket_read", {{"ticket", tickets[0]}})["err"],
              "This agent snapshot is no longer available.");
    EXPECT_TRUE(driver.call("document_ticket_read", {{"ticket", tickets[1]}}).contains("bytes"));
}

}  // namespace

}  // namespace documents_documents_dispatch_test
