#pragma once
// The keyring test fixture: a private D-Bus session bus (its own dbus-daemon, no activatable
// services, so nothing on the machine answers in its place) and, unless asked for a bare bus, a
// gnome-keyring-daemon serving the Secret Service on it with a "login" collection created and
// unlocked by a test password. The test process's DBUS_SESSION_BUS_ADDRESS points at the bus;
// `env()` gives the same for children (qm-dispatch). HOME and XDG folders of the daemon are
// temporary. ctest does not run under dbus-run-session, so every test that needs the store makes
// one of these.

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace keyring {

enum class With { Keyring, BareBus };

class Fixture {
public:
    static constexpr const char* PASSWORD = "qm-test-password";

    explicit Fixture(With with = With::Keyring) {
        const auto& root = m_dir.path();
        for (const char* sub : {"home", "data", "config", "runtime"}) std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        std::ofstream(root / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir="
            << root.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        m_bus = spawn({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"},
                      -1, out[1]);
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') m_address += c;
        ::close(out[0]);
        if (m_address.empty()) throw std::runtime_error("dbus-daemon gave no address");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        // The process's shared session connection would end the process when the bus goes away.
        m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_connection) throw std::runtime_error("cannot connect to the test bus");
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        if (with == With::Keyring) start_keyring();
    }

    ~Fixture() {
        for (pid_t pid : {m_keyring, m_bus}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (m_connection) g_object_unref(m_connection);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::string& bus_address() const { return m_address; }
    std::map<std::string, std::string> env() const { return {{"DBUS_SESSION_BUS_ADDRESS", m_address}}; }

    // Locks the default collection through the Secret Service's own Lock call (no prompt).
    void lock() const {
        GVariant* paths = g_variant_new_objv(&DEFAULT_COLLECTION, 1);
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "Lock", g_variant_new_tuple(&paths, 1), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (!reply) throw std::runtime_error("Lock failed");
        g_variant_unref(reply);
    }

    // The accounts stored for a service, whatever the schema that stored them.
    std::set<std::string> accounts(const std::string& service) const {
        std::set<std::string> out;
        SecretService* ss = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (!ss) return out;
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        GList* items = secret_service_search_sync(ss, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
        for (GList* l = items; l; l = l->next) {
            GHashTable* item_attrs = secret_item_get_attributes(static_cast<SecretItem*>(l->data));
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(item_attrs, "account")))
                out.insert(account);
            g_hash_table_unref(item_attrs);
        }
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attrs);
        g_object_unref(ss);
        return out;
    }

private:
    static constexpr const char* DEFAULT_COLLECTION = "/org/freedesktop/secrets/collection/login";

    pid_t spawn(std::vector<std::string> argv, int in, int out, const std::map<std::string, std::string>& env = {}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(in >= 0 ? in : null, 0);
            ::dup2(out >= 0 ? out : null, 1);
            ::dup2(null, 2);
            ::close_range(3, ~0u, 0);  // the parent's pipe ends: stdin must reach its end
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
        return pid;
    }

    void start_keyring() {
        const auto& root = m_dir.path();
        int in[2];
        if (::pipe(in) != 0) throw std::runtime_error("pipe");
        m_keyring = spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, in[0], -1,
                          {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_CONFIG_HOME", (root / "config").string()},
                           {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                           {"DBUS_SESSION_BUS_ADDRESS", m_address}});
        ::close(in[0]);
        [[maybe_unused]] auto written = ::write(in[1], PASSWORD, std::strlen(PASSWORD));
        ::close(in[1]);
        // Ready once the default alias names the unlocked login collection.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply) {
                const char* path = nullptr;
                g_variant_get(reply, "(&o)", &path);
                bool ready = std::string(path) == DEFAULT_COLLECTION;
                g_variant_unref(reply);
                if (ready) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("gnome-keyring-daemon did not come up");
    }

    testing_shell::TempDir m_dir;
    std::string m_address;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
    GDBusConnection* m_connection = nullptr;
};

}  // namespace keyring
