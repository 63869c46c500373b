// Runs of the program for tests: start options with drives bound, runs under strace, a user
// changing disks at the prompts, and the disks and scratch folder of a split.
#include "tests/harness/vorn_runs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace harness {

// Builds start options for the program and drives whole splits on a terminal. vorn_options makes
// the plain options, traced rewrites them so that strace starts the same run, and split_over_disks
// starts a session and calls swap_disk_and_answer once for each further disk. Split_Setup holds
// the scratch folder, disks and drive for such a run and gives matching options. sha256sum_check
// and section_files serve to look at what a split left behind.
int sha256sum_check(const std::filesystem::path& folder, std::string_view check) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    // Both verdicts and warnings are dropped; the caller gets the exit status alone.
    dup2(null, 1);
    dup2(null, 2);
    // Only the child changes folder, so the test process keeps its own.
    if (chdir(folder.c_str()) != 0) _exit(126);
    const std::string name(check);
    execlp("sha256sum", "sha256sum", "-c", "--strict", name.c_str(), static_cast<char*>(nullptr));
    // _exit, unlike exit, leaves the stdio buffers and exit handlers copied from the test process
    // alone.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::filesystem::path> section_files(const std::vector<Disk>& disks) {
  std::vector<std::filesystem::path> files;
  // The paths go through each disk's store, so the files can be read with the disk out of the
  // drive.
  for (std::size_t i = 0; i < disks.size(); ++i)
    files.push_back(disks[i].store / section_name(static_cast<int>(i) + 1));
  return files;
}

Start_Options vorn_options(const std::filesystem::path& folder, std::vector<std::string> args,
                           const std::vector<const Drive*>& drives) {
  Start_Options options;
  options.args = std::move(args);
  options.cwd = folder;
  for (const Drive* d : drives) options.env.push_back(drive_env(*d));
  return options;
}

namespace {

const char* const strace_program = "/usr/bin/strace";

}  // namespace

std::string strace_unavailable_reason() {
  if (access(strace_program, X_OK) != 0) return "strace is not installed";
  return {};
}

Start_Options traced(Start_Options options, const std::vector<std::string>& strace_args,
                     const std::filesystem::path& log) {
  // strace takes its own options first, then the program, then the program's arguments: -f -o LOG
  // -e inject=... BINARY big.bin A:.
  std::vector<std::string> args = {"-f", "-o", log.string()};
  args.insert(args.end(), strace_args.begin(), strace_args.end());
  args.push_back(options.binary.empty() ? vorn_binary() : options.binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  // Only now, as the program's own path had to go into the arguments first.
  options.binary = strace_program;
  options.args = std::move(args);
  options.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  return options;
}

bool swap_disk_and_answer(Pty_Session& s, std::string_view prompt, Drive& drive, const Disk& disk,
                          std::string_view key, std::chrono::milliseconds timeout) {
  // The disk is changed while the program waits for the key, as a user does: not while it still
  // looks at the drive to tell what is wrong with it.
  if (!wait_for(s, prompt, timeout) || !wait_until_reading_key(s, timeout)) return false;
  change_disk(drive, disk);
  return send(s, key);
}

// Needs at least one disk. Three disks answer two prompts, and the time limit holds for each wait,
// not for the whole run.
Exit_Status split_over_disks(Pty_Session& s, Drive& drive, const std::vector<Disk>& disks,
                             const Start_Options& options, std::chrono::milliseconds copy_time) {
  change_disk(drive, disks.front());
  if (!start(s, options)) return {};
  for (std::size_t next = 1; next < disks.size(); ++next)
    if (!swap_disk_and_answer(s, disk_full_prompt(), drive, disks[next], key_enter, copy_time))
      return {};
  return wait_exit(s, copy_time);
}

Disk make_section_disk(Scratch& scratch, std::uint64_t section_bytes) {
  // A section of 8192 bytes gets a disk of 12288.
  return make_tmpfs_disk(scratch, section_bytes + check_file_space);
}

Split_Setup::Split_Setup(std::uint64_t source_bytes, std::size_t disk_count,
                         std::uint64_t section_bytes) {
  // disk_count must be at least 1, since the first disk goes into the drive below.
  for (std::size_t i = 0; i < disk_count; ++i)
    disks.push_back(make_section_disk(scratch, section_bytes));
  drive = make_drive(scratch, 'A');
  make_pattern_file(source(), source_bytes);
  insert(drive, disks.front());
}

Start_Options Split_Setup::options() const {
  return vorn_options(scratch.root, {"big.bin", "A:"}, {&drive});
}

}  // namespace harness
