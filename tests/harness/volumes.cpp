// Real disks for tests: exact-size volumes in a private mount namespace.
#include "tests/harness/volumes.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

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
Loop_Device attach_loop(const fs::path& image) {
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
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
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
  return loop;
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
  // Undo mounts newest first; a busy one is detached lazily so the folder can still go.
  for (int round = 0; round < 8; ++round) {
    std::vector<fs::path> points = mounts_under(root);
    if (points.empty()) break;
    for (auto it = points.rbegin(); it != points.rend(); ++it)
      if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
  }
  if (!mounts_under(root).empty()) {
    // Removing files through a live mount would reach beyond the scratch folder's own files.
    ADD_FAILURE() << "mounts left under " << root << "; not removing it";
    return;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

Disk make_tmpfs_disk(Scratch& scratch, std::uint64_t bytes) {
  if (bytes == 0 || bytes % 4096 != 0)
    throw std::invalid_argument("a tmpfs disk holds whole 4096-byte pages, not " +
                                std::to_string(bytes) + " bytes");
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", disk.store.c_str(), "tmpfs", 0, options.c_str()) != 0)
    fail("mount tmpfs " + options + " on " + disk.store.string());
  return disk;
}

namespace {

// A disk of `bytes` bytes on a sparse image file, formatted by Mkfs and
// loop-mounted as Type with Options.
Disk make_loop_disk(Scratch& scratch, std::uint64_t bytes, const std::string& why_not,
                    const char* mkfs, const std::vector<std::string>& mkfs_args, const char* type,
                    const char* options) {
  if (!why_not.empty()) throw std::runtime_error(why_not);
  Disk disk;
  disk.store = new_disk_store(scratch, disk.name);
  const fs::path images = scratch.root / "images";
  if (!fs::exists(images)) make_dir(images);
  const fs::path image = images / (disk.name + ".img");
  {
    const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("create " + image.string());
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    if (!sized) fail("size " + image.string());
  }
  std::vector<std::string> args = mkfs_args;
  args.push_back(image.string());
  if (run_quietly(find_program(mkfs), args) != 0)
    throw std::runtime_error(std::string(mkfs) + " failed on " + image.string());
  const Loop_Device loop = attach_loop(image);
  const bool mounted = mount(loop.path.c_str(), disk.store.c_str(), type, 0, options) == 0;
  const int saved = errno;
  // Now the mount holds the device, so it detaches when the disk is unmounted (or right away
  // here, if the mount failed).
  close(loop.fd);
  errno = saved;
  if (!mounted) fail("mount " + loop.path + " on " + disk.store.string());
  // The root folder of a fresh disk belongs to root; let the program (maybe not root) write.
  chmod(disk.store.c_str(), 0777);
  return disk;
}

}  // namespace

Disk make_ext2_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, ext2_unavailable_reason(), "mkfs.ext2",
                        {"-q", "-F", "-m", "0"}, "ext2", nullptr);
}

Disk make_ext4_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, ext4_unavailable_reason(), "mkfs.ext4", {"-q", "-F"},
                        "ext4", nullptr);
}

Disk make_fat_disk(Scratch& scratch, std::uint64_t bytes) {
  return make_loop_disk(scratch, bytes, fat_unavailable_reason(), "mkfs.vfat", {"-F", "32"}, "vfat",
                        "umask=000");
}

namespace {

// A new folder named after a drive letter, in the scratch folder's folder for such.
fs::path new_letter_folder(Scratch& scratch, const char* kind, char letter) {
  const fs::path folders = scratch.root / kind;
  if (!fs::exists(folders)) make_dir(folders);
  const fs::path dir = folders / std::string(1, letter);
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
  const fs::path point = media.dir / label;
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
