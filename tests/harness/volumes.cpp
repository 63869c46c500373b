// Real disks for tests: exact-size volumes, some served through FUSE, in a private mount namespace.
#include "tests/harness/volumes.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness {
namespace {

namespace fs = std::filesystem;

struct Namespace_State {
  bool entered = false;
  bool user_namespace = false;  // we are not real root: no loop devices
  bool started_as_root = false;
  std::string reason = "enter_private_namespace() was not called from main()";
};

Namespace_State& ns_state() {
  static Namespace_State state;
  return state;
}

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

[[noreturn]] void fail(std::string_view what) {
  throw std::runtime_error(errno_text(what));
}

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Mount points as the calling thread's table of mounts lists them, in the order they were
// mounted. A thread may have a mount namespace of its own (the fault sweep gives each of its
// workers one), and /proc/self would show the main thread's instead.
std::vector<fs::path> mount_points() {
  std::vector<fs::path> points;
  std::ifstream in("/proc/thread-self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    // The kernel escapes space, tab, newline and backslash as three octal digits.
    std::string plain;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        plain += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        plain += point[i];
      }
    }
    points.emplace_back(plain);
  }
  return points;
}

bool is_under(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

std::vector<fs::path> mounts_under(const fs::path& root) {
  std::vector<fs::path> found;
  for (const fs::path& point : mount_points())
    if (is_under(point, root)) found.push_back(point);
  return found;
}

void make_dir(const fs::path& dir) {
  if (mkdir(dir.c_str(), 0755) != 0) fail("mkdir " + dir.string());
}

fs::path find_program(std::string_view name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // Formatting tools live in sbin, which an ordinary user's PATH often lacks.
  path += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a tool to completion with its output discarded; returns its exit code (-1 if it died).
int run_quietly(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path new_disk_store(Scratch& scratch, std::string& name) {
  const fs::path disks = scratch.root / "disks";
  if (!fs::exists(disks)) make_dir(disks);
  std::size_t n = 1;
  while (fs::exists(disks / ("disk" + std::to_string(n)))) ++n;
  name = "disk" + std::to_string(n);
  make_dir(disks / name);
  return disks / name;
}

struct Loop_Device {
  std::string path;
  int fd = -1;  // held open until mounted: with autoclear, the last close would detach it
};

// Attaches the image to a free loop device that detaches itself once nothing uses it.
Loop_Device attach_loop(const fs::path& image, bool direct_io = false) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) fail("open /dev/loop-control");
  const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) fail("open " + image.string());
  Loop_Device loop;
  // Another process may take the free device between asking and attaching: retry.
  for (int attempt = 0; attempt < 20 && loop.fd < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    loop.path = "/dev/loop" + std::to_string(number);
    const int fd = open(loop.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (direct_io ? LO_FLAGS_DIRECT_IO : 0);
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      loop.fd = fd;
    } else {
      const int saved = errno;
      close(fd);
      errno = saved;
      if (errno != EBUSY) break;
    }
  }
  const int saved = errno;
  close(backing);
  close(control);
  errno = saved;
  if (loop.fd < 0) fail("attach a loop device to " + image.string());
  // The kernel falls back to cached I/O, saying nothing, where the image's disk cannot take
  // direct I/O in the device's blocks.
  const std::string dio = "/sys/block/" + fs::path(loop.path).filename().string() + "/loop/dio";
  std::ifstream dio_flag(dio);
  std::string on;
  if (direct_io && (!std::getline(dio_flag, on) || on != "1")) {
    close(loop.fd);
    throw std::runtime_error("direct I/O is refused for the loop device of " + image.string());
  }
  return loop;
}

// Reaps a daemon that was told to end; one that lingers is killed.
void reap(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Starts a FUSE daemon that serves the mount at `point` in the foreground, as a child of this
// process; returns once the mount is in place. A daemon given a mounted /dev/fuse descriptor
// `fuse` gets it as descriptor 3; otherwise it mounts by itself. Scratch ends it with its mount.
void start_fuse_daemon(Scratch& scratch, const fs::path& program,
                       const std::vector<std::string>& args, const fs::path& point, bool quiet,
                       int fuse = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Nothing inherited may hold the daemon back, and it must not outlive a test that died.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
    if (fuse == 3) fcntl(fuse, F_SETFD, 0);
    if (fuse >= 0 && fuse != 3) dup2(fuse, 3);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (quiet) dup2(null, 2);
    syscall(SYS_close_range, fuse >= 0 ? 4U : 3U, ~0U, 0U);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  scratch.daemons.push_back({point, pid});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_mount_point(point)) {
    int status = 0;
    const bool ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (!ended) {
        kill(pid, SIGKILL);
        reap(pid);
      }
      scratch.daemons.pop_back();
      throw std::runtime_error(program.string() + " did not mount " + point.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Why FUSE cannot be used here; empty when it can.
std::string fuse_unavailable_reason() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return errno_text("no FUSE here: /dev/fuse");
  return {};
}

}  // namespace

void enter_private_namespace() {
  Namespace_State& state = ns_state();
  state.started_as_root = geteuid() == 0;
  if (state.started_as_root) {
    if (unshare(CLONE_NEWNS) != 0) {
      state.reason = errno_text("cannot make a private mount namespace: unshare");
      return;
    }
  } else {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      state.reason = errno_text("user namespaces are not allowed here: unshare");
      return;
    }
    state.user_namespace = true;
    // Map ourselves to our own ids: the program under test keeps running as this user, while
    // this process holds the namespace's capabilities to mount.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map",
                         std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map",
                         std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      state.reason = errno_text("cannot map ids in the user namespace");
      return;
    }
  }
  if (mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    state.reason = errno_text("cannot make mounts private: mount");
    return;
  }
  state.entered = true;
  state.reason.clear();
}

bool volumes_available() {
  return ns_state().entered;
}

const std::string& volumes_unavailable_reason() {
  return ns_state().reason;
}

bool volumes_required() {
  const char* ci = getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true" && ns_state().started_as_root;
}

namespace {

// Why disks of a file system made by Mkfs on a loop device cannot be made here.
std::string loop_disk_unavailable_reason(const char* mkfs, const char* kind) {
  if (!volumes_available()) return volumes_unavailable_reason();
  if (ns_state().user_namespace)
    return std::string(kind) + " disks need loop devices, which only real root may set up";
  if (find_program(mkfs).empty()) return std::string(mkfs) + " is not installed";
  if (access("/dev/loop-control", R_OK | W_OK) != 0)
    return errno_text("no loop devices here: /dev/loop-control");
  return {};
}

}  // namespace

std::string ext2_unavailable_reason() {
  return loop_disk_unavailable_reason("mkfs.ext2", "ext2");
}

std::string ext4_unavailable_reason() {
  return loop_disk_unavailable_reason("mkfs.ext4", "ext4");
}

std::string exfat_unavailable_reason() {
  std::string why = loop_disk_unavailable_reason("mkfs.exfat", "exFAT");
  if (why.empty() && find_program("mount.exfat-fuse").empty())
    why = "mount.exfat-fuse is not installed";
  return why.empty() ? fuse_unavailable_reason() : why;
}

#ifdef VORN_LOSSY_FS
namespace {

// Mounts at `point` a FUSE file system to be served through `fuse`, an open /dev/fuse. Done here
// rather than by the daemon: in the user namespace only this process may mount, as the daemon
// loses the namespace's capabilities when it is executed. The kernel checks permissions from the
// modes the daemon reports, as on any disk.
bool mount_fuse(int fuse, const fs::path& point) {
  const std::string options = "fd=" + std::to_string(fuse) +
                              ",rootmode=40000,user_id=" + std::to_string(geteuid()) +
                              ",group_id=" + std::to_string(getegid()) + ",default_permissions";
  return mount("vorn_lossy", point.c_str(), "fuse.vorn_lossy", MS_NOSUID | MS_NODEV,
               options.c_str()) == 0;
}

// Whether the kernel lets this process mount a FUSE file system (in a user namespace it may
// not): mounts one with no daemon behind it and unmounts it again.
std::string fuse_mount_refusal() {
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return errno_text("no FUSE here: /dev/fuse");
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-fuse-probe-XXXXXX";
  std::string why;
  if (mkdtemp(dir.data()) == nullptr) {
    why = errno_text("mkdtemp " + dir);
  } else {
    if (mount_fuse(fuse, dir))
      umount2(dir.c_str(), MNT_DETACH);
    else
      why = errno_text("this kernel lets no FUSE file system be mounted here: mount");
    rmdir(dir.c_str());
  }
  close(fuse);
  return why;
}

}  // namespace
#endif

std::string lossy_unavailable_reason() {
  if (!volumes_available()) return volumes_unavailable_reason();
#ifndef VORN_LOSSY_FS
  return "the tests were built without libfuse3 (pkg-config fuse3), so without the lossy disk's "
         "daemon";
#else
  if (access(VORN_LOSSY_FS, X_OK) != 0) return errno_text(VORN_LOSSY_FS);
  static const std::string refusal = fuse_mount_refusal();
  return refusal;
#endif
}

std::string fat_unavailable_reason() {
  std::ifstream known("/proc/filesystems");
  std::string entry;
  bool kernel_has_vfat = false;
  while (known >> entry) kernel_has_vfat = kernel_has_vfat || entry == "vfat";
  if (!kernel_has_vfat) return "this kernel has no vfat file system (/proc/filesystems)";
  return loop_disk_unavailable_reason("mkfs.vfat", "FAT");
}

Scratch::Scratch() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  root = fs::canonical(pattern);
}

Scratch::~Scratch() {
  // Undo mounts newest first; a busy one is detached lazily so the folder can still go. Once a
  // FUSE daemon's mount is undone it is told to end: a fuseblk unmount has waited for it to write
  // back all it held, but a file still open (through a lazily detached drive, say) would keep
  // the volume, and so the daemon, alive. It writes back what it holds as it ends.
  for (int round = 0; round < 8; ++round) {
    std::vector<fs::path> points = mounts_under(root);
    if (points.empty()) break;
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
      if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
      for (auto d = daemons.begin(); d != daemons.end();) {
        if (d->point != *it) {
          ++d;
          continue;
        }
        kill(d->pid, SIGTERM);
        reap(d->pid);
        d = daemons.erase(d);
      }
    }
  }
  for (const Daemon& daemon : daemons) {
    kill(daemon.pid, SIGTERM);
    reap(daemon.pid);
  }
  daemons.clear();
  if (!mounts_under(root).empty()) {
    // Removing files through a live mount would reach beyond the scratch folder's own files.
    ADD_FAILURE() << "mounts left under " << root << "; not removing it";
    return;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

namespace {

void mount_tmpfs(const fs::path& point, std::uint64_t bytes) {
  if (bytes == 0 || bytes % 4096 != 0)
    throw std::invalid_argument("a tmpfs disk holds whole 4096-byte pages, not " +
                                std::to_string(bytes) + " bytes");
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0)
    fail("mount tmpfs " + options + " on " + point.string());
}

}  // namespace

Disk make_tmpfs_disk(Scratch& scratch, std::uint64_t bytes) {
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  disk.type = "tmpfs";
  mount_tmpfs(disk.store, bytes);
  return disk;
}

namespace {

// Where the image of a new disk goes.
fs::path new_image_path(Scratch& scratch, const std::string& name) {
  const fs::path images = scratch.root / "images";
  if (!fs::exists(images)) make_dir(images);
  return images / (name + ".img");
}

// Mounts the disk's device, attached as `loop`, at its store: exFAT through FUSE, the others
// through the kernel.
void mount_device(Scratch& scratch, Disk& disk, const Loop_Device& loop, bool read_only) {
  disk.device = loop.path;
  bool mounted = true;
  int saved = 0;
  if (disk.type == "exfat") {
    // In the foreground (-d, whose chatter goes nowhere) so that it is a child Scratch can wait
    // for; it mounts as fuseblk, whose unmount waits until the daemon has written all back.
    std::vector<std::string> args = {"-d"};
    if (read_only) args.insert(args.end(), {"-o", "ro"});
    args.insert(args.end(), {loop.path, disk.store.string()});
    try {
      start_fuse_daemon(scratch, find_program("mount.exfat-fuse"), args, disk.store, true);
    } catch (...) {
      close(loop.fd);
      throw;
    }
  } else {
    const char* options = disk.type == "vfat" ? "umask=000" : nullptr;
    mounted = mount(loop.path.c_str(), disk.store.c_str(), disk.type.c_str(),
                    read_only ? MS_RDONLY : 0, options) == 0;
    saved = errno;
  }
  // Now the mount holds the device, so it detaches when the disk is unmounted (or right away
  // here, if the mount failed).
  close(loop.fd);
  errno = saved;
  if (!mounted) fail("mount " + loop.path + " on " + disk.store.string());
}

// Mounts the disk's image at its store through a loop device.
void mount_image(Scratch& scratch, Disk& disk, bool read_only) {
  mount_device(scratch, disk, attach_loop(disk.image), read_only);
}

// An empty image file of `bytes` bytes: sparse, or with its blocks allocated.
void make_image(const fs::path& image, std::uint64_t bytes, bool preallocated) {
  const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("create " + image.string());
  const int sized = preallocated ? posix_fallocate(fd, 0, static_cast<off_t>(bytes))
                                 : (ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno);
  close(fd);
  errno = sized;
  if (sized != 0) fail("size " + image.string());
}

// A disk of `bytes` bytes on a sparse image file, formatted by Mkfs and loop-mounted as Type.
Disk make_loop_disk(Scratch& scratch, std::uint64_t bytes, const std::string& why_not,
                    const char* mkfs, const std::vector<std::string>& mkfs_args, const char* type) {
  if (!why_not.empty()) throw std::runtime_error(why_not);
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  disk.type = type;
  disk.image = new_image_path(scratch, disk.name);
  make_image(disk.image, bytes, false);
  std::vector<std::string> args = mkfs_args;
  args.push_back(disk.image.string());
  if (run_quietly(find_program(mkfs), args) != 0)
    throw std::runtime_error(std::string(mkfs) + " failed on " + disk.image.string());
  mount_image(scratch, disk, false);
  // The root folder of a fresh disk belongs to root; let the program (maybe not root) write.
  chmod(disk.store.c_str(), 0777);
  return disk;
}

}  // namespace

Disk make_ext2_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, ext2_unavailable_reason(), "mkfs.ext2",
                        {"-q", "-F", "-m", "0"}, "ext2");
}

Disk make_ext4_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, ext4_unavailable_reason(), "mkfs.ext4", {"-q", "-F"},
                        "ext4");
}

Disk make_fat_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, fat_unavailable_reason(), "mkfs.vfat", {"-F", "32"},
                        "vfat");
}

Disk make_exfat_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, exfat_unavailable_reason(), "mkfs.exfat", {}, "exfat");
}

Disk make_medium_disk(Scratch& scratch, const std::string& type, std::uint64_t bytes,
                      const Medium& medium) {
  if (type != "ext4" && type != "exfat")
    throw std::invalid_argument("a disk on a medium of its own is ext4 or exfat, not " + type);
  if (const std::string why =
          type == "ext4" ? ext4_unavailable_reason() : exfat_unavailable_reason();
      !why.empty())
    throw std::runtime_error(why);
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  disk.type = type;
  const fs::path image = medium.image_folder / ("vorn-" + disk.name + "-XXXXXX");
  std::string name = image.string();
  const int made = mkstemp(name.data());
  if (made < 0) fail("create " + name);
  close(made);
  const Loop_Device loop = [&] {
    try {
      make_image(name, bytes, medium.preallocated);
      Loop_Device attached = attach_loop(name, medium.direct_io);
      unlink(name.c_str());
      return attached;
    } catch (...) {
      unlink(name.c_str());
      throw;
    }
  }();
  try {
    if (medium.before_format) medium.before_format(loop.path);
    // A discard would punch the preallocated blocks out of the image again.
    const std::vector<std::string> args =
        type == "ext4" ? std::vector<std::string>{"-q", "-F", "-E", "nodiscard", loop.path}
                       : std::vector<std::string>{loop.path};
    const char* mkfs = type == "ext4" ? "mkfs.ext4" : "mkfs.exfat";
    if (run_quietly(find_program(mkfs), args) != 0)
      throw std::runtime_error(std::string(mkfs) + " failed on " + loop.path);
  } catch (...) {
    close(loop.fd);
    throw;
  }
  mount_device(scratch, disk, loop, false);
  chmod(disk.store.c_str(), 0777);
  return disk;
}

Disk make_lossy_disk(Scratch& scratch, std::uint64_t bytes, std::uint64_t good_bytes) {
  return make_lying_disk(scratch, bytes, Lie::xor_past, good_bytes);
}

Disk make_lying_disk(Scratch& scratch, std::uint64_t bytes, [[maybe_unused]] Lie lie,
                     [[maybe_unused]] std::uint64_t at, [[maybe_unused]] Lie_Cache cache) {
  if (const std::string why = lossy_unavailable_reason(); !why.empty())
    throw std::runtime_error(why);
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  disk.type = "lossy";
  // The true bytes live on an exact-size tmpfs, whose free space the disk reports as its own.
  const fs::path backing = scratch.root / "backing";
  if (!fs::exists(backing)) make_dir(backing);
  make_dir(backing / disk.name);
  mount_tmpfs(backing / disk.name, bytes);
#ifdef VORN_LOSSY_FS
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) fail("open /dev/fuse");
  if (!mount_fuse(fuse, disk.store)) {
    const int saved = errno;
    close(fuse);
    errno = saved;
    fail("mount FUSE on " + disk.store.string());
  }
  // Once the daemon holds the descriptor, it alone keeps the mount served.
  try {
    const char* const lies[] = {"xor-past", "flip-first-read", "keep-first", "fail-first-read"};
    start_fuse_daemon(
        scratch, VORN_LOSSY_FS,
        {(backing / disk.name).string(), lies[static_cast<int>(lie)], std::to_string(at),
         cache == Lie_Cache::cached ? "cached" : "direct", "/dev/fd/3"},
        disk.store, false, fuse);
  } catch (...) {
    close(fuse);
    throw;
  }
  close(fuse);
#endif
  return disk;
}

namespace {

// The debugfs statistics of a block device's writeback; debugfs is mounted here if need be.
fs::path bdi_stats(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) fail("stat " + device);
  const fs::path debugfs = "/sys/kernel/debug";
  // Only in this process's private namespace: nothing outside sees it.
  if (!fs::exists(debugfs / "bdi") &&
      mount("debugfs", debugfs.c_str(), "debugfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    fail("mount debugfs on " + debugfs.string());
  return debugfs / "bdi" /
         (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "stats";
}

}  // namespace

std::uint64_t device_dirty_bytes(const Disk& disk) {
  if (disk.device.empty())
    throw std::invalid_argument("disk " + disk.name + " is on no loop device");
  const fs::path stats = bdi_stats(disk.device);
  std::ifstream in(stats);
  if (!in) throw std::runtime_error("cannot read " + stats.string());
  std::uint64_t kib = 0;
  int found = 0;
  std::string name;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> name >> value >> unit)
    if (name == "BdiWriteback:" || name == "BdiReclaimable:") {
      kib += value;
      ++found;
    }
  if (found != 2) throw std::runtime_error("no dirty page counts in " + stats.string());
  return kib * 1024;
}

std::uint64_t volume_dirty_bytes(const Disk& disk) {
  std::uint64_t bytes = device_dirty_bytes(disk);
  if (disk.type != "exfat") return bytes;
  // A FUSE block volume keeps its files' pages on a backing device of its own, named after the
  // device it is served from.
  fs::path stats = bdi_stats(disk.device);
  stats = stats.parent_path().parent_path() /
          (stats.parent_path().filename().string() + "-fuseblk") / "stats";
  std::ifstream in(stats);
  std::string name, unit;
  std::uint64_t value = 0;
  while (in >> name >> value >> unit)
    if (name == "BdiWriteback:" || name == "BdiReclaimable:") bytes += value * 1024;
  return bytes;
}

std::uint64_t dirty_count_slack() {
  // The kernel's number of CPUs is that of possible ones: "0-15" means 16.
  std::ifstream in("/sys/devices/system/cpu/possible");
  std::string possible;
  std::getline(in, possible);
  const std::size_t last = possible.find_last_of("-,");
  const std::uint64_t cpus =
      std::stoull(possible.substr(last == std::string::npos ? 0 : last + 1)) + 1;
  // Each CPU keeps up to 8 * (1 + log2(CPUs)) pages of a count to itself; two counts are added.
  const std::uint64_t batch = 8 * static_cast<std::uint64_t>(std::bit_width(cpus));
  return 2 * batch * cpus * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

Disk pulled_copy(Scratch& scratch, const Disk& disk) {
  if (disk.image.empty())
    throw std::invalid_argument("disk " + disk.name +
                                " has no medium to copy: it is on no loop device");
  Disk copy;
  copy.store = new_disk_store(scratch, copy.name);
  copy.type = disk.type;
  copy.image = new_image_path(scratch, copy.name);
  // Read through the host's cache of the image file, which holds all that the loop device has
  // written: what is still dirty above the device (in the volume's or the FUSE daemon's pages)
  // is not in it, as it would not be on a pulled stick.
  if (run_quietly(find_program("cp"),
                  {"--sparse=always", disk.image.string(), copy.image.string()}) != 0)
    throw std::runtime_error("cannot copy " + disk.image.string());
  mount_image(scratch, copy, true);
  return copy;
}

namespace {

// A new folder named after a drive letter, in the scratch folder's folder for such.
fs::path new_letter_folder(Scratch& scratch, const char* kind, char letter) {
  const fs::path folders = scratch.root / kind;
  if (!fs::exists(folders)) make_dir(folders);
  fs::path dir = folders / std::string(1, letter);
  make_dir(dir);
  return dir;
}

}  // namespace

Drive make_drive(Scratch& scratch, char letter) {
  return Drive{letter, new_letter_folder(scratch, "drives", letter), false};
}

void insert(Drive& drive, const Disk& disk) {
  if (drive.loaded)
    throw std::logic_error(std::string("drive ") + drive.letter + " already holds a disk");
  if (mount(disk.store.c_str(), drive.dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
    fail("bind " + disk.store.string() + " on " + drive.dir.string());
  drive.loaded = true;
}

void eject(Drive& drive) {
  if (!drive.loaded) throw std::logic_error(std::string("drive ") + drive.letter + " is empty");
  // The program may still hold a file open on the disk: a real drive lets the disk go anyway.
  if (umount2(drive.dir.c_str(), 0) != 0 && umount2(drive.dir.c_str(), MNT_DETACH) != 0)
    fail("unmount " + drive.dir.string());
  drive.loaded = false;
}

bool eject_unless_busy(Drive& drive) {
  if (!drive.loaded) throw std::logic_error(std::string("drive ") + drive.letter + " is empty");
  if (umount2(drive.dir.c_str(), 0) != 0) return false;
  drive.loaded = false;
  return true;
}

void change_disk(Drive& drive, const Disk& disk) {
  if (drive.loaded) eject(drive);
  insert(drive, disk);
}

void write_protect(Drive& drive, bool on) {
  if (!drive.loaded) throw std::logic_error(std::string("drive ") + drive.letter + " is empty");
  struct statvfs now {};
  if (statvfs(drive.dir.c_str(), &now) != 0) fail("statvfs " + drive.dir.string());
  // A bind remount replaces all per-mount flags, and the kernel refuses to drop locked ones.
  unsigned long flags = MS_REMOUNT | MS_BIND;
  if (now.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (now.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (now.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (now.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (now.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (now.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  if (on) flags |= MS_RDONLY;
  if (mount(nullptr, drive.dir.c_str(), nullptr, flags, nullptr) != 0)
    fail("remount " + drive.dir.string() + (on ? " read-only" : " read-write"));
}

Media_Folder make_media_folder(Scratch& scratch, char letter) {
  return Media_Folder{letter, new_letter_folder(scratch, "media", letter)};
}

fs::path plug(const Media_Folder& media, const Disk& disk, const std::string& label) {
  fs::path point = media.dir / label;
  make_dir(point);
  if (mount(disk.store.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
    fail("bind " + disk.store.string() + " on " + point.string());
  return point;
}

void unplug(const fs::path& point) {
  if (umount2(point.c_str(), 0) != 0 && umount2(point.c_str(), MNT_DETACH) != 0)
    fail("unmount " + point.string());
  if (rmdir(point.c_str()) != 0) fail("rmdir " + point.string());
}

Desktop_Media::Desktop_Media(bool under_run, const std::vector<std::string>& users)
    : top_(under_run ? "/run/media" : "/media"), mounted_(under_run ? "/run" : "/media") {
  if (mount("tmpfs", mounted_.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
    fail("mount tmpfs on " + mounted_.string());
  if (under_run) make_dir(top_);
  for (const std::string& user : users) make_dir(top_ / user);
}

Desktop_Media::~Desktop_Media() {
  // What the test plugged there goes first, then the tmpfs itself.
  for (int round = 0; round < 8; ++round) {
    std::vector<fs::path> points = mounts_under(mounted_);
    if (points.empty()) break;
    for (auto it = points.rbegin(); it != points.rend(); ++it)
      if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
  }
}

std::string user_name() {
  const struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

std::pair<std::string, std::string> drive_env(const Media_Folder& media) {
  return {std::string("VORN_DRIVE_") + media.letter, media.dir.string()};
}

std::pair<std::string, std::string> drive_env(const Drive& drive) {
  return {std::string("VORN_DRIVE_") + drive.letter, drive.dir.string()};
}

bool is_mount_point(const fs::path& path) {
  const fs::path wanted = fs::weakly_canonical(path);
  for (const fs::path& point : mount_points())
    if (point == wanted) return true;
  return false;
}

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) fail("statvfs " + path.string());
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string pattern_bytes(std::uint64_t bytes, std::uint32_t seed) {
  // splitmix64: cheap, and every 8-byte word differs, so shifted data never lines up.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (static_cast<std::uint64_t>(seed) + 1);
  std::string data;
  data.resize(bytes);
  for (std::uint64_t i = 0; i < bytes; i += 8) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (std::uint64_t k = 0; k < 8 && i + k < bytes; ++k)
      data[i + k] = static_cast<char>((z >> (8 * k)) & 0xff);
  }
  return data;
}

void make_pattern_file(const fs::path& path, std::uint64_t bytes, std::uint32_t seed) {
  write_file(path, pattern_bytes(bytes, seed));
}

void make_sparse_file(const fs::path& path, std::uint64_t bytes, std::uint64_t head) {
  make_pattern_file(path, head);
  fs::resize_file(path, bytes);
}

void write_at(const fs::path& path, std::uint64_t offset, std::string_view data) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path.string() + " at " + std::to_string(offset));
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult files_concatenate_to(const std::vector<fs::path>& parts,
                                                const fs::path& whole) {
  constexpr std::size_t chunk = 1 << 20;
  std::ifstream expected(whole, std::ios::binary);
  if (!expected) throw std::runtime_error("cannot read " + whole.string());
  const std::uint64_t whole_size = fs::file_size(whole);
  std::vector<char> want(chunk), got(chunk);
  std::uint64_t offset = 0;
  for (const fs::path& part : parts) {
    std::ifstream in(part, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + part.string());
    const std::uint64_t part_size = fs::file_size(part);
    const std::uint64_t room = whole_size - std::min(offset, whole_size);
    // Only the bytes that have a counterpart in `whole` are compared.
    const std::uint64_t common = std::min(part_size, room);
    for (std::uint64_t done = 0; done < common;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, common - done));
      in.read(got.data(), static_cast<std::streamsize>(n));
      expected.read(want.data(), static_cast<std::streamsize>(n));
      if (static_cast<std::size_t>(in.gcount()) != n ||
          static_cast<std::size_t>(expected.gcount()) != n)
        throw std::runtime_error("short read comparing " + part.string() + " with " +
                                 whole.string());
      const auto [g, w] =
          std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin());
      if (g != got.begin() + static_cast<std::ptrdiff_t>(n)) {
        const std::uint64_t at = done + static_cast<std::uint64_t>(g - got.begin());
        return ::testing::AssertionFailure() << part << " differs from " << whole << " at its byte "
                                             << at << " (byte " << offset + at << " of the whole)";
      }
      done += n;
    }
    if (part_size > room)
      return ::testing::AssertionFailure()
             << part << " runs " << part_size - room << " bytes past the end of " << whole;
    offset += part_size;
  }
  if (offset != whole_size)
    return ::testing::AssertionFailure()
           << "the parts hold " << offset << " bytes but " << whole << " has " << whole_size;
  return ::testing::AssertionSuccess();
}

}  // namespace harness
