// Serving's pure parts: which hosts are declined, request paths and their decoding, content types
// and where the guard goes into a page; and installed files refused after approval.

#include "documents/serve.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "documents/origins.hpp"
#include "documents/store.hpp"
#include "provider_fixture.hpp"

namespace documents_serve_test {

namespace {

namespace serve = documents::serve;
namespace origins = documents::origins;

const std::string GATEWAY = "http://127.0.0.1:4242";

TEST(Serve, DeclinesHostsThatAreNotDocumentHosts) {
    std::filesystem::path root = "/nonexistent";
    for (const char* host : {"127.0.0.1:4242", "p-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.localhost:4242", "d",
                             "x-a.localhost:4242", "d-abc.example:4242"})
        EXPECT_FALSE(serve::serve(root, GATEWAY, "GET", "/", std::string_view(host))) << host;
    EXPECT_FALSE(serve::serve(root, GATEWAY, "GET", "/", std::nullopt));
    // A document host with a bad key, or while the store is unresolved, is answered with a bare 404.
    auto answer = serve::serve(root, GATEWAY, "GET", "/", std::string_view("d-xyz.localhost:4242"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "404 Not Found");
    EXPECT_TRUE(answer->headers.empty());
    EXPECT_EQ(serve::serve(std::nullopt, GATEWAY, "GET", "/",
                           std::string_view("d-" + std::string(32, 'a') + ".localhost:4242"))
                  ->status,
              "404 Not Found");
}

TEST(Serve, RequestPaths) {
    struct Case {
        const char* target;
        std::optional<std::string> path;
    } cases[] = {
        {"/", ""},
        {"/index.html?x=1#y", "index.html"},
        {"/a%2Fb.html", "a/b.html"},
        {"/a%2fb.html", "a/b.html"},
        {"/%+A", std::nullopt},         // decodes to a line feed: a control character in the segment
        {"/a%+41.html", std::nullopt},  // "+4" reads as 4: a control character
        {"/_quillmark/frame.html", "_quillmark/frame.html"},
        {"/r%C3%A9sum%C3%A9.html", "résumé.html"},
        {"/a%00.html", std::nullopt},
        {"/%E9.html", std::nullopt},
        {"/%C0%AE.html", std::nullopt},
        {"/a%zz.html", std::nullopt},
        {"/a%2", std::nullopt},
        {"/.hidden", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/..%2Fb", std::nullopt},
        {"/%2e%2e/b", std::nullopt},
        {"/a//b", std::nullopt},
        {"/a/", std::nullopt},
        {"/a%5Cb", std::nullopt},
        {"index.html", std::nullopt},
        {"?x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(serve::request_path(c.target), c.path) << c.target;
    // Two characters read as one unsigned hex number: a leading plus sign counts.
    EXPECT_EQ(serve::percent_decode("%+A%41"), "\nA");
    EXPECT_FALSE(serve::percent_decode("%-A"));
}

TEST(Serve, ContentTypesAndGuardPlacement) {
    EXPECT_EQ(serve::content_type("style.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(serve::content_type("README"), "application/octet-stream");
    EXPECT_EQ(serve::content_type("a.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(serve::content_type("a.woff2"), "font/woff2");
    struct Case {
        const char* html;
        std::size_t position;
    } cases[] = {
        {"<!DOCTYPE html><html><head lang=en>", 15},
        {"\xEF\xBB\xBF  <!-- note --> <!doctype html><script>x()</script>", 34},
        {"<header>x</header><head></head>", 0},
        {"<script>first()</script><!doctype html>", 0},
        {"<!doctype html", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(serve::guard_position(c.html), c.position) << c.html;
}

TEST(Serve, OnlyInFrameAppendsTheAncestors) {
    auto ok = serve::ok("text/html; charset=utf-8", "x");
    serve::only_in_frame(ok, "http://d-k.localhost:1");
    EXPECT_TRUE(ok.headers[1].second.ends_with("; frame-ancestors http://d-k.localhost:1 app://localhost"));
    serve::Response missing{"404 Not Found", {}, {}};
    serve::only_in_frame(missing, "http://d-k.localhost:1");
    EXPECT_TRUE(missing.headers.empty());
}

TEST(Origins, KeysHostsAndTheTable) {
    origins::set_salt("0123456789abcdef0123456789abcdef");
    auto a = origins::view_origin(GATEWAY, "com.example.a", "p1");
    auto b = origins::view_origin(GATEWAY, "com.example.a", "p2");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, origins::view_origin(GATEWAY, "com.example.a", "p1"));
    auto key = a.substr(9, 32);
    EXPECT_EQ(origins::provider_for(key), "com.example.a");
    EXPECT_TRUE(origins::is_document_origin(GATEWAY, "http://v-" + key + ".localhost:4242/"));
    EXPECT_FALSE(origins::is_document_origin(GATEWAY, "https://v-" + key + ".localhost:4242"));
    auto upper = key;
    upper[upper.find_first_of("abcdef")] = 'A';
    for (const auto& host : {"d-" + upper + ".localhost:4242", "d-" + key + ".localhost:4243",
                             "d-" + key + ".localhost", "x-" + key + ".localhost:4242"})
        EXPECT_FALSE(origins::host_key(GATEWAY, host)) << host;
    ASSERT_TRUE(origins::host_key(GATEWAY, "d-" + key + ".localhost:4242"));

    // 1,024 pairs at most: the oldest goes first, and asking again for a pair does not move it.
    for (int i = 0; i < 1022; ++i) origins::view_origin(GATEWAY, "com.example.fill", std::to_string(i));
    EXPECT_TRUE(origins::provider_for(key));
    origins::view_origin(GATEWAY, "com.example.a", "p1");
    origins::view_origin(GATEWAY, "com.example.new", "x");
    EXPECT_FALSE(origins::provider_for(key));
    EXPECT_TRUE(origins::provider_for(b.substr(9, 32)));
    origins::forget_provider("com.example.a");
    EXPECT_FALSE(origins::provider_for(b.substr(9, 32)));
}

// Each way an approved file can stop being the approved bytes: the request is refused, the list
// shows the provider's error from then on, and its entry page is no longer served either.
TEST(Serve, EveryRefusedApprovedFileEmptiesTheCache) {
    namespace install = documents::install;
    using Change = void (*)(const std::filesystem::path&);
    struct Row {
        const char* name;
        Change change;
        bool needs_a_user = false;  // root reads any file: the refusal is checked as another user
    } rows[] = {
        {"a changed byte", [](const auto& file) { provider_fixture::write(file, "readmE"); }},
        {"removed", [](const auto& file) { std::filesystem::remove(file); }},
        {"a link",
         [](const auto& file) {
             std::filesystem::remove(file);
             std::filesystem::create_symlink("blank.thing", file);
         }},
        {"a pipe",
         [](const auto& file) {
             std::filesystem::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         }},
        {"unreadable", [](const auto& file) { std::filesystem::permissions(file, std::filesystem::perms::none); },
         true},
    };
    testing_shell::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto root = dir.path() / "document-providers", source = dir.path() / "source";
    provider_fixture::make(source);
    provider_fixture::write(source / "README", "readme");
    origins::set_salt("0123456789abcdef0123456789abcdef");
    const auto key = origins::view_origin(GATEWAY, "com.example.viewer", "p1").substr(9, 32);
    const std::string host = "v-" + key + ".localhost:4242";
    auto status = [&](const char* target) { return serve::serve(root, GATEWAY, "GET", target, host)->status; };
    // Every step of the row, as the text of the first one that went wrong.
    auto refused_then_listed = [&]() -> std::string {
        if (status("/README") != "404 Not Found") return "the changed file was served";
        auto list = install::list(root);
        if (list.size() != 1 || !list[0].error || list[0].manifest) return "the list shows no error";
        if (status("/") != "404 Not Found") return "the entry page was still served";
        return "";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(install::install(root, source, install::inspect(root, source)->approval_hash));
        ASSERT_EQ(status("/README"), "200 OK");
        ASSERT_EQ(status("/"), "200 OK");
        row.change(root / "com.example.viewer" / "README");
        if (!row.needs_a_user || ::geteuid() != 0) {
            EXPECT_EQ(refused_then_listed(), "");
            continue;
        }
        // The store is its owner's alone: that user is given it, and still cannot read the file.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            ::_exit(refused_then_listed().empty() ? 0 : 1);
        }
        int wait_status = 0;
        ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
    }
}

}  // namespace

}  // namespace documents_serve_test
