// The program under a pseudo-terminal, its prompts answered as a user changing disks does.
#include "bench/prompted_runs.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/harness_failures.h"
#include "bench/stopping.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A program as execve needs it: by its path, looked up in PATH.
std::string in_path(const std::string& name) {
  // A name with a slash is returned as it stands, without a check that it exists.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The loop runs while `from` is at most the size, so an empty last entry counts too: with
  // "/bin:" the second pass starts at 5, the size, and tries the bare name in the current
  // directory.
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t end = dirs.find(':', from);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(from, end - from)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = end + 1;
  }
  throw std::runtime_error(name + " is not installed");
}

// The ends of the prompts' last lines: a key is read after each.
const char* const prompt_ends[] = {"to quit", "Press a key to continue."};

}  // namespace

Prompted_Result run_prompted(const Setup& setup, const Prompted& run) {
  const fs::path report = setup.log.parent_path() / "time-terminal.txt";
  std::vector<std::string> argv = run.confined;
  // The confining command comes first, then time, then the program, so the figures are those of
  // the program and not of what confines it.
  argv.insert(argv.end(),
              {"/usr/bin/time", "-f", "%U %S %M", "-o", report.string(), setup.vorn.string()});
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  harness::Start_Options options;
  options.binary = in_path(argv.front());
  options.args.assign(argv.begin() + 1, argv.end());
  options.env = run.env;
  options.cwd = setup.work;
  options.columns = 120;
  // A report left by an earlier run would otherwise be read as this one's if time wrote none.
  fs::remove(report);

  harness::Pty_Session session;
  Prompted_Result result;
  const auto start = Clock::now();
  if (!harness::start(session, options)) harness_failed("cannot start the program on a terminal");
  running_group(session.pid);
  auto since = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::size_t answered = 0;  // the screen up to here was answered
  const auto deadline = start + run.longest;
  // The deadline is looked at only between rounds: a wait for a key or an answer under way can run
  // past it.
  while (!session.status && Clock::now() < deadline) {
    check_stopped();
    const std::size_t before = session.screen.size();
    harness::collect(session, 2ms);
    if (session.screen.size() != before)
      result.arrivals.push_back({since(), session.screen.size()});
    if (session.status) continue;
    bool at_prompt = false;
    // The search starts at `answered` each time, so an answered prompt is not met again, and an
    // ending that came in two pieces is still found.
    for (const char* end : prompt_ends)
      at_prompt = at_prompt || session.screen.find(end, answered) != std::string::npos;
    if (!at_prompt) continue;
    if (!run.answer) harness_failed("the program asked for a key that the run has no answer for");
    const double asked = since();
    if (!harness::wait_until_reading_key(session, 60s))
      harness_failed("the program did not read its key at a prompt");
    // Taken after the wait, so that output which came meanwhile reaches the answer as well.
    const std::string lines = session.screen.substr(answered);
    const std::string key = run.answer(lines);
    // Marked before the key is sent: whatever the program prints in reply belongs to the next
    // prompt.
    answered = session.screen.size();
    ++result.prompts;
    harness::send(session, key);
    result.answering_ms += since() - asked;
  }
  if (!session.status) {
    running_group(0);
    harness::wait_exit(session, 1ms);
    throw std::runtime_error("the program did not end within " +
                             std::to_string(run.longest.count() / 1000) + " s");
  }
  // Taken before wait_exit, whose own time must not count as the run's.
  result.ms = since();
  running_group(0);
  result.status = harness::wait_exit(session, 10s);
  check_stopped();
  result.screen = session.screen;
  result.used.seconds = result.ms / 1000;
  result.used.answering_seconds = result.answering_ms / 1000;
  // GNU time puts a line of its own before its figures when the program does not exit with 0.
  std::ifstream in(report);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = line;
  std::istringstream figures(last);
  double user = 0, system = 0;
  // A last line "1.20 0.30 14336" gives 1.5 s of CPU time and a peak of 14336 KiB. Without a
  // report `last` is empty, the reading fails and both figures keep their defaults.
  if (figures >> user >> system >> result.used.max_rss_kib) result.used.cpu_seconds = user + system;
  return result;
}

int number_after(const std::string& lines, const std::string& text) {
  // The last occurrence counts, so of several prompts in `lines` the newest gives the number.
  const std::size_t at = lines.rfind(text);
  if (at == std::string::npos) return 0;
  std::size_t from = at + text.size(), end = from;
  while (end < lines.size() && std::isdigit(static_cast<unsigned char>(lines[end]))) ++end;
  // The digits must follow `text` at once: in "section 12 of", "section " gives 12 but "section"
  // gives 0, as a space comes next.
  return end > from ? std::stoi(lines.substr(from, end - from)) : 0;
}

std::pair<std::string, std::string> drive_a(const fs::path& folder) {
  return {"VORN_DRIVE_A", folder.string()};
}

}  // namespace bench
