// The command table: every page command with where its work runs, and its operation with
// the arguments in parameter order (see command_spec.hpp). A name that is not listed here answers
// "Command {} not found". Rows are grouped by owning subsystem; the lookup order is computed below.

#include <algorithm>
#include <array>

#include "agent/agent_config.hpp"
#include "agent/agent_env.hpp"
#include "agent/agent_runner.hpp"
#include "agent/connection.hpp"
#include "app/app_background.hpp"
#include "app/app_runtime.hpp"
#include "app/cli/launch_requests.hpp"
#include "app/command_handler.hpp"
#include "app/mcp_server_commands.hpp"
#include "common/events/terminal_event_relay.hpp"
#include "common/filesystem/fs_cmds.hpp"
#include "common/filesystem/kept_documents.hpp"
#include "common/filesystem/kept_texts.hpp"
#include "common/storage/notices.hpp"
#include "config/config.hpp"
#include "config/data_policy.hpp"
#include "core/command_spec.hpp"
#include "debug/crash.hpp"
#include "debug/performance.hpp"
#include "debug/watchdog.hpp"
#include "documents/commands.hpp"
#include "git/actions.hpp"
#include "git/commit_details.hpp"
#include "git/history.hpp"
#include "git/ignore.hpp"
#include "git/mutations.hpp"
#include "git/remotes.hpp"
#include "git/status.hpp"
#include "git/summary.hpp"
#include "integrations/agent_config_cleanup.hpp"
#include "integrations/ai_native.hpp"
#include "integrations/ai_setup.hpp"
#include "integrations/ai_usage.hpp"
#include "integrations/cli_catalog.hpp"
#include "plugins/apps/app_windows.hpp"
#include "plugins/commands/file_commands.hpp"
#include "plugins/commands/plugin_commands.hpp"
#include "plugins/gateway/view_requests.hpp"
#include "plugins/sign_in/sign_in.hpp"
#include "scheduled_tasks/commands.hpp"
#include "search/search.hpp"
#include "skills/skills.hpp"
#include "terminal/launch_profiles.hpp"
#include "terminal/pty_commands.hpp"
#include "terminal/shells.hpp"
#include "testing/frames.hpp"
#include "testing/test_preview.hpp"
#include "updates/updates.hpp"

namespace app {
namespace {

// The page's saves send the text as the raw body with the path and version in headers; JSON
// arguments are taken as well.
void fs_write_file(CommandCall& call) {
    // The content type must match to the letter: a value with a parameter after it, or no content
    // type, takes the JSON branch below. The raw branch gets the whole call, since the text is the
    // body and the path and version are headers, and the return leaves the answer to that function
    // alone. Both forms have already passed the size check in dispatch_call, which measures the
    // undecoded body: 134217728 bytes (128 << 20) still pass, one byte more is refused before this
    // function is reached.
    if (call.header("content-type") == "application/octet-stream") return fs_cmds::fs_write_file_raw(call);
    // A spec that is no row of the table; it is built at compile time just to get the argument
    // decoding that task<> gives the other commands. Its name and its Work value play no part
    // here, because nothing looks it up or schedules it: the row for fs_write_file in ROWS has
    // already decided both. The operation has to be written with its namespace, since the plain
    // name inside this function means the function itself. The three arguments follow the
    // operation's parameters: path, content, then the version, which may be absent.
    constexpr CommandSpec with_arguments =
        task<fs_cmds::fs_write_file, Arg<"path", std::string>, Arg<"content", std::string>,
             Arg<"expectedVersion", std::optional<std::string>>>("fs_write_file", Work::Pool);
    // Runs on the thread this function is already on, with no second job, so a JSON save takes one
    // pool thread just as a raw one does. The call is passed by reference; dispatch keeps it alive
    // in a shared pointer until its job has finished, so nothing here needs to copy it. The answer
    // comes from within run, and this must stay the last use of the call on this branch, because a
    // call is to be answered exactly once.
    with_arguments.run(call);
}

// The string in a row is the name the page calls, and it need not match the function:
// "resolve_agent_path" runs resolve_agent_path_inner. Arguments are handed over by position, so
// neighbours of one type, such as root, path and kind of git_diff, can be swapped without a type
// error. In dispatch, InTask goes to runtime::spawn, while Pool and PoolBare both go to
// spawn_blocking. The four rows written as a bare CommandSpec (document_save, fs_write_file,
// kept_text_write, kept_document_write) name functions that take the whole call and must answer it
// themselves.
constexpr std::array ROWS = {
    // Application lifecycle and settings
    immediate<watchdog::heartbeat, Arg<"snapshot", watchdog::DiagSnapshot>>("heartbeat"),
    immediate<pong>("pong"),
    immediate<crash::test_panic>("test_panic"),
    immediate<performance::is_debug>("is_debug"),
    task<updates::update_check>("update_check", Work::Pool),
    task<updates::update_install>("update_install", Work::Pool),
    immediate<updates::update_restart, AppHandle>("update_restart"),
    task<performance::get_perf_stats>("get_perf_stats", Work::InTask),
    immediate<app_background::app_background_enter, AppHandle, CallingWindow>("app_background_enter"),
    immediate<app_background_quit_started>("app_background_quit_started"),
    immediate<app_runtime::exit_app, AppHandle>("exit_app"),
    immediate<launch_requests::app_take_launch_requests>("app_take_launch_requests"),
    immediate<data_policy::get_data_policy>("get_data_policy"),
    task<storage::notices::storage_report>("storage_report", Work::Pool),
    task<storage::notices::storage_session_unstored, Arg<"unstored", std::vector<json::Value>>,
         Arg<"stored", std::vector<std::string>>, Arg<"cause", std::string>>("storage_session_unstored", Work::Pool),
    task<storage::notices::storage_workspace_refused>("storage_workspace_refused", Work::Pool),
    task<config::config_read>("config_read", Work::Pool),
    task<config::config_write, Arg<"text", std::string>>("config_write", Work::Pool),

    // Page interface
    immediate<window_paste, AppHandle, CallingWindow>("window_paste"),
    task<terminal_event_relay::emit_terminal_event, AppHandle, Arg<"event", std::string>, Arg<"payload", json::Value>,
         Arg<"target", std::optional<std::string>>>("emit_terminal_event", Work::InTask),

    // Terminal sessions
    task<pty::commands::pty_ensure, AppHandle, Arg<"sessionId", std::string>, Arg<"shell", std::string>,
         Arg<"args", std::vector<std::string>>, Arg<"cwd", std::optional<std::string>>,
         Arg<"env", std::vector<std::pair<std::string, std::string>>>, Arg<"parseJsonl", std::optional<bool>>,
         Arg<"killOnAgentEnd", std::optional<bool>>>("pty_ensure", Work::PoolBare),
    task<pty::commands::pty_ack, Arg<"sessionId", std::string>, Arg<"bytes", std::uint64_t>,
         Arg<"attached", std::optional<bool>>>("pty_ack", Work::PoolBare),
    task<pty::commands::pty_write, Arg<"sessionId", std::string>, Arg<"data", std::string>>("pty_write",
                                                                                            Work::PoolBare),
    task<pty::commands::pty_resize, Arg<"sessionId", std::string>, Arg<"cols", std::uint16_t>,
         Arg<"rows", std::uint16_t>>("pty_resize", Work::PoolBare),
    task<pty::commands::pty_kill, Arg<"sessionId", std::string>>("pty_kill", Work::PoolBare),
    task<pty::commands::agent_steer, Arg<"sessionId", std::string>, Arg<"instruction", std::string>,
         Arg<"mode", std::optional<std::string>>>("agent_steer", Work::PoolBare),
    task<pty::commands::pty_replay, Arg<"sessionId", std::string>>("pty_replay", Work::PoolBare),
    task<pty::commands::pty_snapshot_sessions, AppHandle>("pty_snapshot_sessions", Work::Pool),
    task<pty::commands::pty_busy_count>("pty_busy_count", Work::Pool),
    task<pty::commands::pty_busy_terminals>("pty_busy_terminals", Work::Pool),
    task<pty::commands::pty_test_run, Arg<"sessionId", std::string>>("pty_test_run", Work::Pool),
    task<shells::detect_shells>("detect_shells", Work::InTask),
    task<shells::detect_home>("detect_home", Work::InTask),
    task<launch_profiles::resolve_terminal_profile, Arg<"profile", launch_profiles::LaunchProfile>>(
        "resolve_terminal_profile", Work::InTask),

    // Agent command-line tools
    task<cli_catalog::detect_agent_clis>("detect_agent_clis", Work::InTask),
    task<ai_integrations::detect_ai_services>("detect_ai_services", Work::Pool),
    task<ai_integrations::needs_ai_setup>("needs_ai_setup", Work::Pool),
    task<ai_integrations::save_ai_runtime, Arg<"id", std::string>, Arg<"runtime", AiRuntime>>("save_ai_runtime",
                                                                                              Work::Pool),
    task<ai_integrations::finish_ai_setup, Arg<"useApi", bool>>("finish_ai_setup", Work::Pool),
    task<ai_integrations::connect_ai_service, Arg<"id", std::string>,
         Arg<"acknowledgement", std::optional<std::string>>>("connect_ai_service", Work::Pool),
    task<ai_usage::read_ai_usage>("read_ai_usage", Work::Pool),

    // Agent tool configuration
    immediate<agent_config_cleanup::agent_configs_removed>("agent_configs_removed"),
    task<agent_config_cleanup::agent_configs_remove, CallingWindow>("agent_configs_remove", Work::Pool),
    task<agent_config_cleanup::agent_configs_restore, CallingWindow>("agent_configs_restore", Work::Pool),
    task<mcp_server_commands::mcp_servers_list, Arg<"project", std::optional<std::string>>>("mcp_servers_list",
                                                                                            Work::Pool),
    task<mcp_server_commands::mcp_server_add, Arg<"agents", std::vector<std::string>>,
         Arg<"server", plugins::mcp_servers::NewServer>>("mcp_server_add", Work::Pool),
    task<mcp_server_commands::mcp_server_remove, Arg<"project", std::optional<std::string>>, Arg<"agent", std::string>,
         Arg<"scope", std::string>, Arg<"name", std::string>>("mcp_server_remove", Work::Pool),

    // Plugin catalog and connections
    task<plugins::plugins_state, AppHandle>("plugins_state", Work::Pool),
    task<plugins::plugins_set_enabled, AppHandle, Arg<"id", std::string>, Arg<"enabled", bool>>("plugins_set_enabled",
                                                                                                Work::Pool),
    task<plugins::plugins_connect_agents, AppHandle>("plugins_connect_agents", Work::Pool),
    task<plugins::plugins_add_client, AppHandle, Arg<"name", std::string>, Arg<"configPath", std::string>,
         Arg<"format", std::string>>("plugins_add_client", Work::Pool),
    task<plugins::plugins_set_client_connected, AppHandle, Arg<"id", std::string>, Arg<"enabled", bool>>(
        "plugins_set_client_connected", Work::Pool),
    task<plugins::plugins_remove_client, AppHandle, Arg<"id", std::string>>("plugins_remove_client", Work::Pool),

    // Plugin gateway
    task<plugins::plugin_view_request, Arg<"callId", std::string>, Arg<"method", std::string>,
         Arg<"params", json::Value>>("plugin_view_request", Work::Pool),
    task<plugins::plugin_prepare_reload, Arg<"callId", std::string>>("plugin_prepare_reload", Work::Pool),
    task<plugins::plugin_view_event, Arg<"callId", std::string>, Arg<"event", std::string>,
         Arg<"payload", json::Value>>("plugin_view_event", Work::InTask),

    // Plugin sign-in and upstream servers
    immediate<plugins::plugins_cancel_sign_in>("plugins_cancel_sign_in"),

    // Agent file access
    task<plugins::file_commands::plugins_sync_workspace,
         Arg<"terminals", std::vector<plugins::file_runtime::TerminalFileScope>>,
         Arg<"dirtyPaths", std::vector<std::string>>, CallingWindow>("plugins_sync_workspace", Work::Pool),
    task<plugins::file_commands::plugins_set_files_access, AppHandle, Arg<"access", std::string>, CallingWindow>(
        "plugins_set_files_access", Work::Pool),
    task<plugins::file_commands::plugin_file_consent_reply, AppHandle, Arg<"requestId", std::string>,
         Arg<"decision", plugins::file_consent::ConsentDecision>, CallingWindow>("plugin_file_consent_reply",
                                                                                 Work::Pool),
    task<plugins::file_commands::plugin_file_permission_reply, Arg<"requestId", std::string>,
         Arg<"decision", plugins::file_permissions::Decision>, CallingWindow>("plugin_file_permission_reply",
                                                                              Work::Pool),
    task<plugins::file_commands::plugin_file_request_seen, Arg<"requestId", std::string>, CallingWindow>(
        "plugin_file_request_seen", Work::InTask),
    task<plugins::file_commands::plugins_forget_app, AppHandle, Arg<"id", std::string>, Arg<"projectId", std::string>,
         CallingWindow>("plugins_forget_app", Work::Pool),

    // Application automation
    task<plugins::app_windows::apps_list, CallingWindow>("apps_list", Work::Pool),
    task<plugins::app_windows::app_window_open, CallingWindow, Arg<"appId", std::string>>("app_window_open",
                                                                                          Work::Pool),
    task<plugins::app_windows::app_window_dock, CallingWindow, Arg<"hwnd", std::string>, Arg<"dockId", std::string>,
         Arg<"x", double>, Arg<"y", double>, Arg<"width", double>, Arg<"height", double>, Arg<"visible", bool>,
         Arg<"focus", std::optional<bool>>>("app_window_dock", Work::InTask),
    task<plugins::app_windows::app_window_release, CallingWindow, Arg<"hwnd", std::string>, Arg<"dockId", std::string>>(
        "app_window_release", Work::InTask),
    immediate<plugins::app_windows::app_window_prepare_close, CallingWindow>("app_window_prepare_close"),
    immediate<plugins::app_windows::app_window_cancel_close, CallingWindow, Arg<"reason", std::optional<std::string>>>(
        "app_window_cancel_close"),

    // Documents
    task<documents::commands::document_provider_inspect, AppHandle, Arg<"path", std::string>>(
        "document_provider_inspect", Work::Pool),
    task<documents::commands::document_providers_list, AppHandle>("document_providers_list", Work::Pool),
    task<documents::commands::document_provider_install, AppHandle, Arg<"path", std::string>,
         Arg<"approvalHash", std::string>>("document_provider_install", Work::Pool),
    task<documents::commands::document_provider_remove, AppHandle, Arg<"id", std::string>>("document_provider_remove",
                                                                                           Work::Pool),
    task<documents::commands::document_providers_bundled, AppHandle>("document_providers_bundled", Work::Pool),
    task<documents::commands::document_provider_install_bundled, AppHandle, Arg<"name", std::string>>(
        "document_provider_install_bundled", Work::Pool),
    task<documents::commands::document_view_url, AppHandle, Arg<"provider", std::string>, Arg<"scope", std::string>>(
        "document_view_url", Work::Pool),
    immediate<documents::commands::document_ticket_ack, CallingWebview, Arg<"ticket", std::string>,
              Arg<"openedIn", std::optional<std::string>>, Arg<"operations", std::optional<json::Value>>,
              Arg<"error", std::optional<std::string>>>("document_ticket_ack"),
    immediate<documents::commands::document_ticket_read, CallingWebview, Arg<"ticket", std::string>>(
        "document_ticket_read"),
    immediate<documents::commands::document_request_complete, CallingWebview, Arg<"id", std::string>,
              Arg<"result", std::optional<json::Value>>, Arg<"error", std::optional<std::string>>>(
        "document_request_complete"),
    task<documents::commands::document_read_snapshot, Arg<"path", std::string>, Arg<"maxBytes", std::uint64_t>>(
        "document_read_snapshot", Work::Pool),
    CommandSpec{"document_save", Work::Pool, &documents::commands::document_save},

    // Git
    task<git::status::status_command, Arg<"root", std::string>>("git_status", Work::Pool),
    task<git::status::repo_root_command, Arg<"root", std::string>>("git_repo_root", Work::Pool),
    task<git::mutations::init, Arg<"root", std::string>>("git_init", Work::Pool),
    task<git::mutations::branch, Arg<"root", std::string>>("git_branch", Work::Pool),
    task<git::mutations::stage, Arg<"root", std::string>, Arg<"paths", std::vector<std::string>>, Arg<"all", bool>>(
        "git_stage", Work::Pool),
    task<git::mutations::unstage, Arg<"root", std::string>, Arg<"paths", std::vector<std::string>>, Arg<"all", bool>>(
        "git_unstage", Work::Pool),
    task<git::mutations::commit, Arg<"root", std::string>, Arg<"message", std::string>,
         Arg<"mode", std::optional<std::string>>, Arg<"options", std::optional<git::mutations::CommitOptions>>>(
        "git_commit", Work::Pool),
    task<git::mutations::discard, Arg<"root", std::string>, Arg<"path", std::string>, Arg<"untracked", bool>>(
        "git_discard", Work::Pool),
    task<git_ops::git_ignore, Arg<"root", std::string>, Arg<"path", std::string>, Arg<"local", bool>>("git_ignore",
                                                                                                      Work::InTask),
    task<git_history::log, Arg<"root", std::string>, Arg<"max", std::uint64_t>,
         Arg<"skip", std::optional<std::uint64_t>>>("git_log", Work::Pool),
    task<git_history::file_details, Arg<"root", std::string>>("git_file_details", Work::Pool),
    task<git_history::diff, Arg<"root", std::string>, Arg<"path", std::string>, Arg<"kind", std::string>>("git_diff",
                                                                                                          Work::Pool),
    task<git_commit_details::details, Arg<"root", std::string>, Arg<"hash", std::string>>("git_commit_details",
                                                                                          Work::Pool),
    task<git_commit_details::file_diff, Arg<"root", std::string>, Arg<"hash", std::string>, Arg<"path", std::string>,
         Arg<"oldPath", std::optional<std::string>>>("git_commit_diff", Work::Pool),
    task<git_actions::branches, Arg<"root", std::string>>("git_branches", Work::Pool),
    task<git_actions::switch_branch, Arg<"root", std::string>, Arg<"branch", std::string>, Arg<"create", bool>>(
        "git_switch", Work::Pool),
    task<git_actions::commit_action_command, Arg<"root", std::string>, Arg<"action", std::string>,
         Arg<"hash", std::optional<std::string>>>("git_commit_action", Work::Pool),
    task<git_actions::pending_operation, Arg<"root", std::string>>("git_pending_operation", Work::Pool),
    task<git_actions::detached_commits, Arg<"root", std::string>>("git_detached_commits", Work::Pool),
    task<git_ops::remotes::remotes, Arg<"root", std::string>>("git_remotes", Work::Pool),
    task<git_ops::remotes::remote_status, Arg<"root", std::string>>("git_remote_status", Work::Pool),
    task<git_ops::remotes::sync, Arg<"root", std::string>, Arg<"action", std::string>,
         Arg<"remote", std::optional<std::string>>>("git_sync", Work::Pool),
    task<git_summary::git_summarize, Arg<"root", std::string>, Arg<"mode", std::string>>("git_summarize", Work::Pool),

    // Project search and file tree
    task<fs_cmds::fs_list_dir, Arg<"path", std::string>>("fs_list_dir", Work::Pool),
    task<fs_cmds::fs_read_file, Arg<"path", std::string>>("fs_read_file", Work::Pool),
    task<fs_cmds::fs_read_text, Arg<"path", std::string>>("fs_read_text", Work::Pool),
    task<fs_cmds::fs_read_file_data_url, Arg<"path", std::string>>("fs_read_file_data_url", Work::Pool),
    task<fs_cmds::fs_exists, Arg<"path", std::string>>("fs_exists", Work::Pool),
    CommandSpec{"fs_write_file", Work::Pool, &fs_write_file},
    CommandSpec{"kept_text_write", Work::Pool, &kept_texts::kept_text_write},
    task<kept_texts::kept_text_read, Arg<"key", std::string>>("kept_text_read", Work::Pool),
    task<kept_texts::kept_text_remove, Arg<"key", std::string>, Arg<"generation", std::uint64_t>>("kept_text_remove",
                                                                                                  Work::Pool),
    task<kept_texts::kept_texts_prune, Arg<"keep", std::vector<std::string>>>("kept_texts_prune", Work::Pool),
    immediate<kept_documents::kept_document_generation>("kept_document_generation"),
    CommandSpec{"kept_document_write", Work::Pool, &kept_documents::kept_document_write},
    task<kept_documents::kept_document_discard, Arg<"tab", std::string>, Arg<"close", std::optional<bool>>>(
        "kept_document_discard", Work::Pool),
    task<kept_texts::kept_document_read, Arg<"key", std::string>>("kept_document_read", Work::Pool),
    task<kept_texts::kept_document_remove, Arg<"key", std::string>>("kept_document_remove", Work::Pool),
    task<kept_texts::kept_documents_prune, Arg<"keep", std::vector<std::string>>>("kept_documents_prune", Work::Pool),
    task<fs_cmds::fs_create_dir, Arg<"path", std::string>>("fs_create_dir", Work::Pool),
    task<fs_cmds::fs_create_file, Arg<"path", std::string>>("fs_create_file", Work::Pool),
    task<fs_cmds::fs_copy, Arg<"from", std::string>, Arg<"to", std::string>>("fs_copy", Work::Pool),
    task<fs_cmds::fs_rename, Arg<"from", std::string>, Arg<"to", std::string>>("fs_rename", Work::Pool),
    task<fs_cmds::fs_delete, Arg<"path", std::string>>("fs_delete", Work::Pool),
    task<fs_cmds::fs_open_default, Arg<"path", std::string>>("fs_open_default", Work::Pool),
    task<fs_cmds::fs_reveal, Arg<"path", std::string>>("fs_reveal", Work::Pool),
    task<fs_cmds::fs_unfinished_saves>("fs_unfinished_saves", Work::Pool),
    task<fs_cmds::fs_restore_unfinished_save, Arg<"id", std::string>, Arg<"seen", std::optional<std::string>>>(
        "fs_restore_unfinished_save", Work::Pool),
    task<fs_cmds::fs_forget_unfinished_save, Arg<"id", std::string>>("fs_forget_unfinished_save", Work::Pool),
    task<fs_cmds::fs_unfinished_save_text, Arg<"id", std::string>>("fs_unfinished_save_text", Work::Pool),
    task<search::fs_search_files, AppHandle, Arg<"root", std::string>, Arg<"query", std::string>,
         Arg<"caseSensitive", bool>, Arg<"wholeWord", bool>, Arg<"useRegex", bool>,
         Arg<"includePattern", std::optional<std::string>>, Arg<"excludePattern", std::optional<std::string>>,
         Arg<"contextLines", std::optional<std::uint64_t>>, Arg<"batchId", std::optional<std::string>>>(
        "fs_search_files", Work::InTask),
    immediate<search::fs_search_cancel, Arg<"batchId", std::string>>("fs_search_cancel"),
    task<search::fs_refresh_search_index, Arg<"root", std::string>>("fs_refresh_search_index", Work::Pool),

    // Test observation
    task<test_browser::frames::test_browser_freeze, Arg<"imageId", std::string>>("test_browser_freeze", Work::Pool),
    task<test_preview::test_preview, AppHandle, CallingWebview, Arg<"previewId", std::string>,
         Arg<"action", test_preview::Action>, Arg<"url", std::optional<std::string>>,
         Arg<"bounds", std::optional<test_preview::Bounds>>, Arg<"visible", std::optional<bool>>>("test_preview",
                                                                                                  Work::Pool),

    // Agent sidecar, skills and scheduled tasks
    task<agent_env::resolve_agent_runner>("resolve_agent_runner", Work::InTask),
    task<agent_env::resolve_agent_path_inner>("resolve_agent_path", Work::InTask),
    task<agent_env::get_agent_env>("get_agent_env", Work::InTask),
    task<agent_env::ai_summary_setup_required>("ai_summary_setup_required", Work::Pool),
    task<ai_native::get_codex_agent_env>("get_codex_agent_env", Work::Pool),
    task<ai_native::get_gemini_agent_env>("get_gemini_agent_env", Work::Pool),
    task<agent_config::get_agent_config>("get_agent_config", Work::InTask),
    task<agent_config::save_agent_config, Arg<"input", agent_config::AgentConfigInput>>("save_agent_config",
                                                                                        Work::InTask),
    task<agent_config::connection::test_agent_connection, Arg<"baseUrl", std::string>, Arg<"apiKeyEnv", std::string>,
         Arg<"apiKey", std::optional<std::string>>, Arg<"useSaved", std::optional<bool>>,
         Arg<"provider", std::optional<std::string>>>("test_agent_connection", Work::InTask),
    task<skills::skills_roots>("skills_roots", Work::Pool),
    task<skills::skills_list>("skills_list", Work::Pool),
    task<skills::skills_create, Arg<"harness", std::string>, Arg<"name", std::string>, Arg<"description", std::string>>(
        "skills_create", Work::Pool),
    task<skills::skills_set_enabled, Arg<"dir", std::string>, Arg<"enabled", bool>>("skills_set_enabled", Work::Pool),
    task<scheduled_tasks::commands::scheduled_tasks_list, State<scheduled_tasks::store::Scheduler>>(
        "scheduled_tasks_list", Work::InTask),
    task<scheduled_tasks::commands::scheduled_tasks_save, State<scheduled_tasks::store::Scheduler>,
         Arg<"input", scheduled_tasks::task::TaskInput>>("scheduled_tasks_save", Work::InTask),
    task<scheduled_tasks::commands::scheduled_tasks_action, State<scheduled_tasks::store::Scheduler>,
         Arg<"id", std::string>, Arg<"action", std::string>>("scheduled_tasks_action", Work::InTask),
    task<scheduled_tasks::commands::scheduled_tasks_delete_project, State<scheduled_tasks::store::Scheduler>,
         Arg<"projectId", std::string>>("scheduled_tasks_delete_project", Work::InTask),
};

// Lets the rows above stay grouped by subsystem while the lookup gets the order it needs, so a new
// row can go wherever it reads best. The work is a function because sorting needs an array it may
// change, and ROWS is constant. It can run during compilation because std::sort is constexpr since
// C++20 and a row can be copied as a constant. The return type is deduced: it carries the number
// of rows, which therefore is written nowhere and needs no edit when a row is added or removed.
constexpr auto sorted_rows() {
    // A full copy of the array, rows included, since auto drops the const of ROWS; the sort below
    // rearranges this copy and ROWS keeps its written order. As the copy exists during
    // compilation, it costs nothing when the program runs.
    auto rows = ROWS;
    // The order must be the one find_command searches by. Its lower_bound halves the table and
    // trusts name_order at each step, so a table sorted by any other rule would make it miss names
    // that are present, and the page would be told that an existing command was not found. Both
    // places therefore call name_order; the lambdas differ only because this one compares two rows
    // and the other a row with a bare name. The rows begin heartbeat, pong, test_panic, is_debug,
    // which shows that the written order cannot serve a search. Rows with equal names would end up
    // in no particular order, as std::sort is not stable.
    std::sort(rows.begin(), rows.end(),
              [](const CommandSpec& a, const CommandSpec& b) { return name_order(a.name, b.name); });
    // Returned by value, so the caller gets an array of its own and no reference to this local
    // outlives the call.
    return rows;
}

// Declaring it constexpr forces the sort into the build: a row that is not a constant expression
// stops compilation instead of moving the work to start-up. The finished table is part of the
// program's constant data, so it is complete before any code runs, whatever the order in which
// other globals are set up. Nothing can change it afterwards, and lookups from several threads
// need no lock. The check and the accessor below both read this sorted array, not ROWS.
constexpr auto TABLE = sorted_rows();

// Looks at neighbours only, which is enough because the table is sorted: two rows with the same
// name stand side by side in TABLE however far apart they were written in ROWS. If "pong" were
// listed among the lifecycle rows and once more among the Git rows, sorting would bring the two
// together and one comparison would find them. Running the same loop over ROWS would miss that
// pair. The cost is one comparison fewer than there are rows, instead of one for every possible
// pair.
constexpr bool names_unique() {
    // Starts at 1 because each row is compared with the one before it; from 0 the index i - 1
    // would wrap round to the largest size_t. With three rows the pairs are (0, 1) and (1, 2), and
    // with a single row the loop does not run and the name counts as unique. Names are compared
    // whole and with their case, as find_command does with its length test and memcmp, so
    // "fs_copy" and "fs_copy2" are two commands here and there alike.
    for (std::size_t i = 1; i < TABLE.size(); ++i)
        if (TABLE[i - 1].name == TABLE[i].name) return false;
    // Reached when no neighbouring pair was equal, which in a sorted table means that no two names
    // are equal at all.
    return true;
}
// Without this a second row of the same name would build and then be dead: lower_bound stops at
// the first of the equal rows, and which one that is depends on how the sort left them, not on
// which was written first. The page could then reach the wrong operation, with arguments meant for
// the other. The message does not say which name is doubled, so look first at the rows added last.
// Names are all it checks: a row that pairs a name with an unintended function, or gives its work
// the wrong place to run, still compiles.
static_assert(names_unique(), "a command name is listed twice");

}  // namespace

// The way to the table from outside: TABLE has internal linkage in the unnamed namespace, so the
// header can declare this function without pulling in the headers of all the subsystems included
// above. The array converts to a span, which is a pointer and a length, so nothing is copied per
// call. TABLE lives as long as the process, so the span, and a CommandSpec pointer that
// find_command returns from it, may be kept for any time. dispatch_call asks for it on each
// command, and dispatch takes any span, so another sorted table can be passed there instead.
std::span<const CommandSpec> command_table() { return TABLE; }

}  // namespace app
