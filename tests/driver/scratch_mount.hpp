#pragma once
// A small file system of a test's own, for what no ordinary folder can show: a full disk (a tmpfs
// of a given size, or an ext4 image on a loop device) and folder flags (ext4's immutable flag,
// which even root cannot write through). Mounting needs root and, for ext4, mkfs.ext4 and a loop
// device: `unavailable()` gives the reason to skip. Unmounted when the test ends, passed or failed.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fd.hpp"
#include "temp_dir.hpp"

namespace testing_shell {

class ScratchMount {
public:
    enum class Kind {
        Tmpfs,
        Ext4,
        Ext4WithoutExtents,  // files of the old block-map layout: ext4 cannot reserve space for them
    };

    ScratchMount(Kind kind, std::size_t bytes) {
        if (::geteuid() != 0) {
            m_unavailable = "mounting a file system needs root";
            return;
        }
        std::filesystem::create_directory(m_dir.path() / "mnt");
        if (kind == Kind::Tmpfs) {
            std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
            if (::mount("tmpfs", mount_point().c_str(), "tmpfs", 0, options.c_str()) != 0) {
                m_unavailable = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
                return;
            }
        } else {
            auto image = m_dir.path() / "disk.img";
            files::Fd(::open(image.c_str(), O_WRONLY | O_CREAT, 0600));
            std::filesystem::resize_file(image, bytes);
            std::vector<std::string> mkfs = {"-q", "-F", "-m", "0"};
            if (kind == Kind::Ext4WithoutExtents) mkfs.insert(mkfs.end(), {"-O", "^extent,^flex_bg,^64bit"});
            mkfs.push_back(image.string());
            if (!run("mkfs.ext4", mkfs)) {
                m_unavailable = "mkfs.ext4 failed or is missing";
                return;
            }
            if (!run("mount", {"-o", "loop", image.string(), mount_point().string()})) {
                m_unavailable = "mounting an ext4 image on a loop device failed";
                return;
            }
        }
        m_mounted = true;
    }

    ~ScratchMount() {
        // A lazy unmount cannot be refused by a file still open; the loop device goes with it.
        if (m_mounted) ::umount2(mount_point().c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    const std::string& unavailable() const { return m_unavailable; }
    std::filesystem::path path() const { return mount_point(); }

    // Fills the file system to its last byte with the file `name`.
    void fill(const std::string& name = "filler") const {
        files::Fd fd(::open((mount_point() / name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        std::string block(1 << 16, 'f');
        for (std::size_t chunk : {block.size(), std::size_t{512}, std::size_t{1}}) {
            ssize_t written = 0;
            do written = ::write(fd.get(), block.data(), chunk);
            while (written > 0);
        }
        ::fsync(fd.get());
    }

    // Sets or clears the immutable flag (chattr +i / -i) of a file or folder: 0 or the errno.
    static int set_immutable(const std::filesystem::path& path, bool on) { return set_flag(path, FS_IMMUTABLE_FL, on); }
    // Sets or clears the append-only flag (chattr +a / -a): 0 or the errno.
    static int set_append_only(const std::filesystem::path& path, bool on) { return set_flag(path, FS_APPEND_FL, on); }

private:
    static int set_flag(const std::filesystem::path& path, int flag, bool on) {
        files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return errno;
        flags = on ? flags | flag : flags & ~flag;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    }

    std::filesystem::path mount_point() const { return m_dir.path() / "mnt"; }

    static bool run(const std::string& program, std::vector<std::string> args) {
        child_process::Command command;
        command.program = program;
        command.args = std::move(args);
        command.output = child_process::Output::Null;
        auto child = child_process::spawn(command, child_process::Input::Null);
        if (!child) return false;
        auto status = child_process::wait(child->pid);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    TempDir m_dir;
    bool m_mounted = false;
    std::string m_unavailable;
};

}  // namespace testing_shell
