#include "app/app_runtime.hpp"

#include <gtest/gtest.h>

#include "common/events/emit_safe.hpp"
#include "main_loop.hpp"
#include "recording_shell.hpp"
#include "support/runtime.hpp"

using namespace app_runtime;

TEST(AppRuntime, WebviewFlagIsSetAppendedOrLeftAlone) {
    const std::string flag(WEBVIEW_FLAG);
    EXPECT_EQ(flag.size(), 47u);
    EXPECT_EQ(webview_flag_value(nullptr), flag);
    EXPECT_EQ(webview_flag_value("\xff\xfe"), flag);  // not valid UTF-8
    EXPECT_EQ(webview_flag_value(""), " " + flag);
    EXPECT_EQ(webview_flag_value("--a"), "--a " + flag);
    EXPECT_EQ(webview_flag_value(("--a " + flag + " --b").c_str()), "--a " + flag + " --b");
}

TEST(AppRuntime, ContentSecurityPolicyIsTheFixedText) {
    EXPECT_EQ(CONTENT_SECURITY_POLICY.size(), 441u);
    EXPECT_TRUE(CONTENT_SECURITY_POLICY.starts_with("default-src 'self'; connect-src ipc: http://ipc.localhost; "));
    EXPECT_TRUE(CONTENT_SECURITY_POLICY.ends_with("base-uri 'self'; form-action 'none'"));
}

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::init_main();
        setup(app::AppHandle{&shell});
    }
    testing_shell::RecordingShell shell;
};

TEST_F(WindowEvents, FileDropEmitsTheUtf8PathsInOrderAndNothingWhenNoneRemain) {
    WindowEvent drop;
    drop.kind = WindowEvent::Kind::FileDrop;
    drop.paths = {"/tmp/a.txt", std::string("/tmp/\xff\xfe.bin"), "/tmp/é.md"};
    on_window_event(app::AppHandle{&shell}, "detached-1", drop);
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "os-file-drop");
    EXPECT_EQ(shell.emitted[0].target, "all");
    EXPECT_EQ(shell.emitted[0].payload, "[\"/tmp/a.txt\",\"/tmp/é.md\"]");

    drop.paths = {std::string("/tmp/\xc3\x28")};
    on_window_event(app::AppHandle{&shell}, "main", drop);
    EXPECT_EQ(shell.emitted.size(), 1u);
}

TEST_F(WindowEvents, SetUpFillsTheEventBridge) {
    EXPECT_TRUE(emit_safe::MAIN_APP_SET.load());
    emit_safe::emit_bg(app::AppHandle{}, "config-changed", nullptr);  // no handle: the slot's is used
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].payload, "null");
}

TEST(AppRuntimeDeathTest, ExitAppEndsWithStatusOne) {
    testing_shell::RecordingShell shell;
    EXPECT_EXIT(exit_app(app::AppHandle{&shell}), ::testing::ExitedWithCode(1), "");
}
