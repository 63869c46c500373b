// The bench: the program's speed and memory beside other copy tools, case by case, as markdown.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/figures.h"
#include "bench/harness_failures.h"
#include "bench/media.h"
#include "bench/stopping.h"
#include "bench/tool_runs.h"
#include "tests/harness/volumes.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

// Runs the chosen cases and prints their report as markdown on standard output, with progress and
// errors on standard error. main parses the options, checks the programs, enters a private mount
// namespace, mounts a tmpfs and writes the random source there; only then can run_cases start.
// That function groups the cases by medium and prints each Section as it comes, and print_goals
// closes the report from the same sections. A case that fails is reported and the rest go on, but
// the exit status becomes 1; Stopped passes through every step and ends the run.
struct Options {
  bool full = false;
  std::vector<std::string> names;  // empty: the quick set, or with --full every case
  int rounds = 0;                  // 0: as the set has it
  fs::path vorn = VORN_BENCH_VORN;
  fs::path bare_copy = VORN_BENCH_BARE_COPY;
  fs::path parity_speed = VORN_BENCH_PARITY_SPEED;
  // The digest's own speed does not change with the program measured: always the one built here.
  fs::path digest_speed = VORN_BENCH_DIGEST_SPEED;
  // An earlier report, whose figures this run's are held to: the one kept beside the bench.
  fs::path against = VORN_BENCH_RESULTS;
};

// Ends the process with status 2, so callers need no path for what follows; `why`, when given, is
// printed first.
[[noreturn]] void usage(const std::string& why = {}) {
  if (!why.empty()) std::cerr << "vorn_bench: " << why << "\n";
  std::cerr << "usage: vorn_bench [--quick | --full] [--cases NAME,...] [--rounds N]\n"
               "                  [--against REPORT] [--vorn PATH] [--bare-copy PATH]\n"
               "                  [--parity-speed PATH]\n"
               "       vorn_bench --list\n"
               "--quick (the default) copies 256 MiB in 2 timed rounds and leaves the other\n"
               "copy tools out on the sticks; --full copies 1 GiB in 7 rounds (5 on a stick)\n"
               "with every tool. VORN_BENCH_DISK (default /var/tmp) is the folder on a real\n"
               "disk where the loop devices' images go. Each figure is held to its range in an\n"
               "earlier report of copies of the same size: bench/RESULTS.md, or --against REPORT\n"
               "(--against '' for none).\n";
  std::exit(2);
}

void list_cases() {
  for (const Case& c : cases())
    std::cout << c.name << (c.quick ? "" : " (--full only)") << ": " << c.about << "\n";
  std::exit(0);
}

// Of --quick and --full the last one given wins, while names from repeated --cases add up. A bad
// argument ends the process here, before anything is mounted or written.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` on to the value, so that the loop does not take it for an option next.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--quick") {
      o.full = false;
    } else if (arg == "--full") {
      o.full = true;
    } else if (arg == "--cases") {
      // Empty parts are dropped: "a,,b" gives a and b. A list with no names at all leaves the
      // choice to the set.
      std::istringstream names(value());
      for (std::string name; std::getline(names, name, ',');)
        if (!name.empty()) o.names.push_back(name);
    } else if (arg == "--rounds") {
      // atoi gives 0 for text that does not start with a number, which the check then refuses; 0
      // is kept to mean that --rounds was not given.
      o.rounds = std::atoi(value().c_str());
      if (o.rounds < 1) usage("--rounds takes a number of at least 1");
    } else if (arg == "--vorn") {
      o.vorn = value();
    } else if (arg == "--bare-copy") {
      o.bare_copy = value();
    } else if (arg == "--against") {
      o.against = value();
    } else if (arg == "--parity-speed") {
      o.parity_speed = value();
    } else if (arg == "--list") {
      list_cases();
    } else {
      usage("unknown argument " + arg);
    }
  }
  // Checked after the loop, so that a misspelt name stops the bench instead of quietly choosing
  // nothing.
  for (const std::string& name : o.names) {
    bool known = false;
    for (const Case& c : cases()) known = known || c.name == name;
    if (!known) usage("no case " + name + " (--list names them)");
  }
  return o;
}

// The list follows the order of the table, not that of --cases, and a case named twice comes once.
// A named case is taken even if it is marked for --full only. The pointers lead into the table of
// cases(), which must stay in place while they are used.
std::vector<const Case*> chosen(const Options& o) {
  std::vector<const Case*> list;
  for (const Case& c : cases()) {
    bool wanted = o.names.empty() ? (o.full || c.quick) : false;
    for (const std::string& name : o.names) wanted = wanted || c.name == name;
    if (wanted) list.push_back(&c);
  }
  return list;
}

std::string load_now() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string machine_text() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  // Stays when no line starts with "model name", as on some architectures.
  std::string cpu = "unknown CPU";
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.starts_with("model name")) {
      // Skips the colon and the blank after it.
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  utsname name{};
  uname(&name);
  return "Machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " + cpu +
         ", Linux " + name.release + ".";
}

// Writes whole chunks of 1 MiB, so a size that is no multiple of that would be rounded up;
// make_setup's sizes are multiples. The check in each turn lets a signal end the writing early.
void write_random(const fs::path& file, std::uint64_t bytes) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::ofstream out(file, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::uint64_t done = 0; done < bytes; done += chunk.size()) {
    check_stopped();
    random.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  // Closed before the test, so that a failure to write the last buffered bytes, as on a full
  // tmpfs, is noticed.
  out.close();
  if (!random || !out) throw std::runtime_error("cannot write " + file.string());
}

Setup make_setup(const Options& o, const fs::path& work) {
  Setup setup;
  // Made absolute because a tool may be started in another folder: the terminal cases use the work
  // folder as the current one.
  setup.vorn = fs::absolute(o.vorn);
  setup.bare_copy = fs::absolute(o.bare_copy);
  setup.parity_speed = fs::absolute(o.parity_speed);
  setup.digest_speed = fs::absolute(o.digest_speed);
  setup.full = o.full;
  // 256 << 20 is 256 MiB and 1024 << 20 is 1 GiB. main sizes the tmpfs by the same expression
  // before this Setup exists, so the two must change together.
  setup.source_bytes = (o.full ? 1024ULL : 256ULL) << 20;
  // On the slower stick a copy takes four times as long: a split of a smaller source is timed.
  setup.slower_source_bytes = (o.full ? 128ULL : 64ULL) << 20;
  // A count from --rounds wins over both sets' defaults, here and for the sticks; section_rounds
  // depends on the set alone.
  setup.rounds = o.rounds ? o.rounds : o.full ? 7 : 2;
  setup.stick_rounds = o.rounds ? o.rounds : o.full ? 5 : 2;
  setup.section_rounds = o.full ? 31 : 5;
  setup.work = work;
  setup.source = work / "data" / "source.bin";
  setup.log = work / "data" / "console.log";
  const char* disk = std::getenv("VORN_BENCH_DISK");
  // An empty variable counts as unset.
  setup.media.disk_folder = disk && *disk ? disk : "/var/tmp";
  setup.media.source_bytes = setup.source_bytes;
  setup.media.slower_source_bytes = setup.slower_source_bytes;
  return setup;
}

// Runs the chosen cases, each medium made once for all the cases that need it, in the order the
// media first come in the table; hands each section to `print` as soon as it is done, so that a
// long run that dies late has printed what it measured.
std::vector<Section> run_cases(const Setup& setup, const std::vector<const Case*>& list,
                               const std::function<void(const Section&)>& print, bool& failed) {
  std::vector<Section> sections;
  std::vector<Medium_Kind> kinds;
  // Cases on tmpfs, a stick and tmpfs again give the kinds tmpfs, stick; the sections then come
  // out as first, third, second case.
  for (const Case* c : list)
    if (std::find(kinds.begin(), kinds.end(), c->medium) == kinds.end()) kinds.push_back(c->medium);
  for (const Medium_Kind kind : kinds) {
    // Once this holds a reason, from here or from a failed make_place, every case of the medium is
    // skipped with it.
    std::string why = unavailable_reason(kind, setup.media);
    // Owned by this turn of the loop, so one medium's Place is destroyed before the next one's is
    // made.
    std::unique_ptr<Place> place;
    if (why.empty() && kind != Medium_Kind::tmpfs) {
      try {
        std::cerr << "bench: making " << medium_name(kind) << "...\n";
        place = make_place(kind, setup.media);
      } catch (const Stopped&) {
        throw;
      } catch (const std::exception& error) {
        why = error.what();
      }
    } else if (why.empty()) {
      // The tmpfs is already mounted by main, so the cases get a Place with nothing but its
      // description set.
      place = std::make_unique<Place>();
      place->text = "the bench's tmpfs";
    }
    for (const Case* c : list) {
      if (c->medium != kind) continue;
      Section s;
      // Stands for a skipped or failed case; a run that succeeds replaces the whole Section, title
      // included.
      s.title = c->name;
      // The case's own reason is asked for only when the medium is there.
      std::string skip = why;
      if (skip.empty() && c->unavailable) skip = c->unavailable(setup);
      if (!skip.empty()) {
        s.body = "Skipped: " + skip + ".\n";
        s.goals = {c->name + ": not measured (" + skip + ")"};
      } else {
        const std::string load_before = load_now();
        try {
          s = c->run(setup, *place);
        } catch (const Stopped&) {
          throw;
        } catch (const std::exception& error) {
          // The exception came before the assignment, so `s` still has the title set above. The
          // error goes both to the console and into the report.
          std::cerr << "bench: " << c->name << " failed: " << error.what() << "\n";
          s.body = "Failed: " + std::string(error.what()) + "\n";
          s.goals = {c->name + ": not measured (it failed)"};
          // Never reset, so one failure is enough for main to return 1; a skipped case does not
          // set it.
          failed = true;
        }
        s.body += "\nLoad average (1, 5, 15 min) before this part: " + load_before +
                  "; after it: " + load_now() + ".\n";
      }
      print(s);
      sections.push_back(s);
    }
  }
  return sections;
}

void print_section(const Section& s) {
  std::cout << "\n### " << s.title << "\n\n" << s.body << std::flush;
}

// The goal that no figure is worse than its range in the earlier report, when one is given.
std::string against_goal(const std::vector<Section>& sections, const fs::path& against,
                         const std::string& size) {
  // An empty path, as from --against '', gives an empty goal, which print_goals leaves out.
  if (against.empty()) return {};
  std::ifstream in(against);
  std::stringstream text;
  text << in.rdbuf();
  const std::string goal = "no figure worse than its range in " + against.filename().string();
  // A missing report does not fail the run; the goal line says why there was no comparison.
  if (!in) return goal + ": not compared (it cannot be read)";
  const std::string before = report_copies(text.str());
  // Times of copies of different sizes cannot be held against each other. Both sizes are compared
  // as text, so size_text must go on writing them as the earlier report has them, such as "256
  // MiB".
  if (before != size)
    return goal + ": not compared (its copies are of " +
           (before.empty() ? "no size said" : before) + ", this run's of " + size + ")";
  // Puts this run's sections back into report form, so that report_rows reads both sides in the
  // same way.
  std::string now;
  for (const Section& s : sections) now += "### " + s.title + "\n" + s.body + "\n";
  int compared = 0;
  // Also fills `compared`, so it has to run before the line is put together.
  const std::vector<std::string> worse =
      worse_than_before(report_rows(text.str()), report_rows(now), true, compared);
  std::string line = goal + ": " + std::to_string(compared) +
                     " figures compared (times, ratios "
                     "and CPU per GiB), " +
                     std::to_string(worse.size()) + " beyond their range";
  for (const std::string& w : worse) line += "; " + w;
  // With nothing compared the goal is not met, so a report that shares no figures with this run
  // cannot pass as a success.
  return line + " (" + met(worse.empty() && compared > 0) + ")";
}

// The memory goal judges the highest peak among the sections, not each one: peaks of 5000 and 9000
// KiB give 9000, which is over the 8192 KiB (8 MiB) allowed. When no section has a peak above 0,
// the line is left out.
void print_goals(const std::vector<Section>& sections, double seconds, const std::string& against) {
  double rss = 0;
  for (const Section& s : sections) rss = std::max(rss, s.vorn_rss_kib);
  std::cout << "\nThe run took " << fixed(seconds, 0)
            << " s. Load average (1, 5, 15 min) after it: " << load_now() << ".\n"
            << "\n### Goals\n\n";
  for (const Section& s : sections)
    for (const std::string& goal : s.goals) std::cout << "- " << goal << "\n";
  if (rss > 0)
    std::cout << "- resident memory at most 8 MiB: " << fixed(rss, 0)
              << " KiB, the highest of all measured runs of the program (" << met(rss <= 8192)
              << ")\n";
  if (!against.empty()) std::cout << "- " << against << "\n";
  // Holds back the heading until there is a first check, so that no empty part is printed.
  bool any = false;
  for (const Section& s : sections)
    for (const std::string& check : s.checks) {
      if (!any) std::cout << "\n### Other checks\n\n";
      any = true;
      std::cout << "- " << check << "\n";
    }
}

}  // namespace

// Returns 0 when no case failed, 1 when one did or the bench could not run, and 128 plus the
// signal's number when it was stopped, so 130 for SIGINT; bad arguments end with 2 in usage.
int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const auto started = std::chrono::steady_clock::now();
  const std::string load_before = load_now();
  // Checked before the slow set-up, so that a program not built costs no time.
  for (const fs::path& program :
       {options.vorn, options.bare_copy, options.parity_speed, options.digest_speed})
    if (access(program.c_str(), X_OK) != 0) {
      std::cerr << "vorn_bench: " << program.string() << " is not built (make bench builds it)\n";
      return 1;
    }
  if (const std::string why = tool_runs_unavailable_reason(); !why.empty()) {
    std::cerr << "vorn_bench: " << why << "\n";
    return 1;
  }
  // The file systems are mounted in a mount namespace of its own, so that nothing of them is
  // seen outside and they go away with the run, even one that is killed. Entered while the
  // process has one thread.
  harness::enter_private_namespace();
  if (!harness::volumes_available()) {
    std::cerr << "vorn_bench: cannot run: a private mount namespace is needed to mount the tmpfs: "
              << harness::volumes_unavailable_reason() << "\n";
    return 1;
  }
  keep_harness_failures();
  // From here the signals no longer kill the bench outright but surface as Stopped, so that the
  // objects in the block below are destroyed on the way out.
  stop_on_signals();
  bool failed = false;
  try {
    // Declared before `area`, and so destroyed after it.
    harness::Scratch scratch;
    // The tmpfs below gets three times this and 64 MiB: 832 MiB for the quick run, 3136 MiB for
    // the full one.
    const std::uint64_t size = (options.full ? 1024ULL : 256ULL) << 20;
    // The source, a copy of it on the target, the joined file, and a little room besides.
    const harness::Disk area = harness::make_tmpfs_disk(scratch, 3 * size + (64ULL << 20));
    const Setup setup = make_setup(options, area.store);
    // Must exist before the source is written and the log opened, since opening a file does not
    // make its folder.
    fs::create_directories(setup.work / "data");
    std::cerr << "bench: writing " << setup.size_text() << " of random data...\n";
    write_random(setup.source, setup.source_bytes);
    std::cout << machine_text() << "\n"
              << "The " << (options.full ? "full" : "quick") << " run, " << setup.size_text()
              << " copies. Load average (1, 5, 15 min) before it: " << load_before << ".\n"
              << std::flush;
    const std::vector<Section> sections = run_cases(setup, chosen(options), print_section, failed);
    print_goals(sections,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                against_goal(sections, options.against, setup.size_text()));
  } catch (const Stopped& stopped) {
    std::cerr << "vorn_bench: " << stopped.what() << "; what it set up is undone\n";
    return 128 + stopped.signal;
  } catch (const std::exception& error) {
    std::cerr << "vorn_bench: " << error.what() << "\n";
    return 1;
  }
  return failed ? 1 : 0;
}
