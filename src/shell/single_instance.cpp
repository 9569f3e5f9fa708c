#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

namespace shell::single_instance {
namespace {

constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 ALREADY_OWNER = 4;
constexpr int FORWARD_TIMEOUT_MS = 10000;

const char* INTROSPECTION =
    "<node><interface name='com.hollowbrook.app.Instance'>"
    "<method name='Launch'><arg type='aay' name='args' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method>"
    "</interface></node>";

app_runtime::SecondLaunch g_on_launch;

GVariant* bytes_variant(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

std::string from_bytes(GVariant* v) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &size, 1));
    return std::string(data ? data : "", size);
}

struct PendingLaunch {
    GDBusMethodInvocation* invocation;
};

// Only callers running as our own Unix user may hand us a launch.
void sender_checked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingLaunch*>(data);
    GDBusMethodInvocation* invocation = pending->invocation;
    delete pending;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guint32 uid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
    }
    if (!reply || uid != getuid()) {
        g_clear_error(&error);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Launches are accepted from the same user only");
        return;
    }
    GVariant* params = g_dbus_method_invocation_get_parameters(invocation);
    GVariant* list = g_variant_get_child_value(params, 0);
    GVariant* cwd = g_variant_get_child_value(params, 1);
    std::vector<std::string> args;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* item = g_variant_get_child_value(list, i);
        args.push_back(from_bytes(item));
        g_variant_unref(item);
    }
    std::string folder = from_bytes(cwd);
    g_variant_unref(list);
    g_variant_unref(cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_on_launch) g_on_launch(std::move(args), std::move(folder));
}

void handle_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Launch") != 0 || !sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Unknown method");
        return;
    }
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, sender_checked, new PendingLaunch{invocation});
}

const GDBusInterfaceVTable VTABLE = {handle_call, nullptr, nullptr, {}};

Result<void> forward(GDBusConnection* bus, const std::vector<std::string>& args, const std::string& cwd) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& a : args) g_variant_builder_add_value(&list, bytes_variant(a));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, BUS_NAME, OBJECT_PATH, INTERFACE, "Launch",
                                                  g_variant_new("(aay@ay)", &list, bytes_variant(cwd)), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, FORWARD_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        std::string why = error ? error->message : "no answer";
        g_clear_error(&error);
        return fail("The running Quillmark did not take this launch: " + why);
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace

Result<bool> claim(const std::vector<std::string>& args, const std::string& cwd, app_runtime::SecondLaunch on_launch) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "[launch] no session bus (%s); later launches open their own instance\n",
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        return true;
    }
    // The object exists before the name is taken, so a launch that races us always finds it.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    guint registration =
        g_dbus_connection_register_object(bus, OBJECT_PATH, node->interfaces[0], &VTABLE, nullptr, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("could not register the single-instance channel: " + why);
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", BUS_NAME, DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("could not claim the single-instance name: " + why);
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome == PRIMARY_OWNER || outcome == ALREADY_OWNER) {
        g_on_launch = std::move(on_launch);
        return true;  // the connection stays open for the life of the process
    }
    g_dbus_connection_unregister_object(bus, registration);
    TRY(forward(bus, args, cwd));
    return false;
}

}  // namespace shell::single_instance
