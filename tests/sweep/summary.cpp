// Printing the sweep's table.
#include "tests/sweep/summary.h"

#include <iomanip>
#include <map>

#include "tests/sweep/fault_table.h"
#include "tests/sweep/known_faults.h"

namespace sweep {
namespace {

// Tallies for one row of the table: one instance per scenario name and one for the total.
// call_sites comes from the fault-free runs, the rest from the records. An outcome no run had gets
// no entry in the map.
struct Counts {
  int call_sites = 0, runs = 0, broke = 0, known = 0, misaimed = 0, unreached = 0;
  std::map<Outcome, int> outcomes;
};

// Column heads, in the order of outcome_columns.
const char* const outcome_heads[] = {"as-free", "fatal", "prompt",     "refused",
                                     "hang-up", "told",  "unexplained"};

// Must keep the order and length of outcome_heads, or counts land under the wrong head. An outcome
// left out here would still count in runs but show in no column.
const std::vector<Outcome> outcome_columns = {
    Outcome::as_fault_free, Outcome::fatal_report, Outcome::explained_prompt, Outcome::name_refused,
    Outcome::hung_up,       Outcome::told,         Outcome::unexplained};

// The widths here (24, 6, 6, 12 per outcome, 7, 7) are repeated by the head line in print_summary;
// change both together. setw lasts for one item, while left and right stay set, so right is set
// again after the name.
void print_row(std::ostream& out, const std::string& name, const Counts& c) {
  out << std::left << std::setw(24) << name << std::right << std::setw(6) << c.call_sites
      << std::setw(6) << c.runs;
  for (const Outcome o : outcome_columns) {
    const auto found = c.outcomes.find(o);
    out << std::setw(12) << (found == c.outcomes.end() ? 0 : found->second);
  }
  out << std::setw(7) << c.broke << std::setw(7) << c.known << "\n";
}

}  // namespace

// Whichever comes first after the parenthesis, '<' or '"', decides. In read(8</etc/hosts>,
// "127"...) the bracket wins and gives /etc/hosts; in open("/etc/hosts", O_RDONLY) = 3</etc/hosts>
// the quote wins, so the descriptor returned is not looked at. A bracket or quote that is never
// closed gives an empty text.
std::string file_of_call(const std::string& call) {
  // strace -y shows a descriptor with its file, 8</usr/lib/ssl/openssl.cnf>; an open names it.
  const std::size_t open = call.find('(');
  if (open == std::string::npos) return "";
  const std::size_t angle = call.find('<', open);
  const std::size_t quote = call.find('"', open);
  if (angle != std::string::npos && (quote == std::string::npos || angle < quote)) {
    const std::size_t end = call.find('>', angle);
    return end == std::string::npos ? "" : call.substr(angle + 1, end - angle - 1);
  }
  if (quote == std::string::npos) return "";
  const std::size_t end = call.find('"', quote + 1);
  return end == std::string::npos ? "" : call.substr(quote + 1, end - quote - 1);
}

std::string short_call(const std::string& text) {
  // Scratch folders differ per run; the rest of a path says which file it was.
  std::string shown = text;
  const std::string mark = "/vorn-test-";
  // Ends because a pass takes out one mark and puts in $RUN, which holds none.
  for (std::size_t at; (at = shown.find(mark)) != std::string::npos;) {
    // Goes back from the mark to the start of the path, so the folders above it go too. With no
    // delimiter before it, npos + 1 wraps to 0, the start of the text. The 6 is the length of the
    // suffix after the mark: "/tmp/vorn-test-Ab12Cd/big.bin" becomes "$RUN/big.bin".
    const std::size_t start = shown.find_last_of("\"<>, (", at) + 1;
    shown.replace(start, at + mark.size() + 6 - start, "$RUN");
  }
  // Cut after the folders are replaced, so they use up none of the room; 147 characters and the
  // dots make 150.
  return shown.size() > 150 ? shown.substr(0, 147) + "..." : shown;
}

void print_every_run(std::ostream& out, const std::vector<Record>& records) {
  for (const Record& r : records)
    out << std::left << std::setw(25) << r.task->learned->scenario.name << std::setw(32)
        << r.task->injection.expression() << std::setw(17) << outcome_name(r.verdict.outcome)
        << (r.verdict.broken.empty() ? "   " : "!! ") << r.verdict.what << "\n"
        << std::right;
}

// Tallies first, then prints the table, the misaimed calls, the names not swept and the known
// faults. With no unknown breakage it returns there; otherwise the broken rules and runs follow.
// The tallies must be complete before the first line is printed, as the heading and rows read
// them.
bool print_summary(std::ostream& out, const std::vector<Learned>& learned,
                   const std::vector<Record>& records, const Not_Swept& not_swept,
                   std::chrono::seconds took, int jobs, const std::string& program) {
  std::map<std::string, Counts> by_scenario;
  Counts total;
  for (const Learned& l : learned) {
    Counts& c = by_scenario[l.scenario.name];
    for (const auto& [name, count] : l.call_sites)
      if (!not_swept.contains(name)) c.call_sites += count;
    // Adds the scenario's whole count, so a scenario name may come just once in learned; a second
    // entry would add the first one's sites again.
    total.call_sites += c.call_sites;
  }
  std::map<std::string, int> by_rule;
  for (const Record& r : records) {
    for (Counts* c : {&by_scenario[r.task->learned->scenario.name], &total}) {
      ++c->runs;
      ++c->outcomes[r.verdict.outcome];
      // The condition reads (broken.empty() || known) ? 0 : 1, so a run matched to a known fault
      // adds to known and not to broke.
      c->broke += r.verdict.broken.empty() || r.known ? 0 : 1;
      c->known += r.known ? 1 : 0;
      c->misaimed += r.misaimed ? 1 : 0;
      c->unreached += r.reached ? 0 : 1;
    }
    if (r.known) continue;
    // Groups broken rules by their text before the first ": ", so runs whose details differ share
    // one line; a rule without it counts under its full text.
    for (const std::string& rule : r.verdict.broken)
      ++by_rule[rule.substr(0,
                            rule.find(": ") == std::string::npos ? rule.size() : rule.find(": "))];
  }

  out << "\nFault sweep: " << learned.size() << " fault-free runs, " << total.call_sites
      << " call sites swept, " << records.size() << " faulted runs, "
      << learned.size() + records.size() << " runs in all, " << took.count() << " s with " << jobs
      << " at once.\n\n";
  out << std::left << std::setw(24) << "run" << std::right << std::setw(6) << "calls"
      << std::setw(6) << "runs";
  for (const char* head : outcome_heads) out << std::setw(12) << head;
  out << std::setw(7) << "broke" << std::setw(7) << "known"
      << "\n";
  // Rows follow the order of learned, not the map's order by name.
  for (const Learned& l : learned) print_row(out, l.scenario.name, by_scenario[l.scenario.name]);
  print_row(out, "total", total);
  out << "\nas-free: the fault-free run's exit status and transcript; fatal: the fatal report of "
         "the fault's error number;\nprompt: a prompt the fault explains, then the end of input; "
         "refused: a name refused (exit 1);\nhang-up: a key read, or a line to the terminal, "
         "failed and the run ended as a hang-up does (255);\ntold: a line that tells what the "
         "fault kept the run from doing (a section unchecked, a stale file kept, a gap not looked "
         "past, a folder in use),\nand the end it gives; unexplained: none of these;\nbroke: "
         "runs that broke a rule; known: of those, runs that show a known fault of the program.\n";
  out << "\nErrors injected:";
  for (const int error : swept_errors()) out << " " << errno_name(error);
  out << ".\nA faulted run failed another call than planned: " << total.misaimed
      << "; no call at all: " << total.unreached << ".\n";

  int shown = 0;
  // The && raises shown for misaimed runs alone, so up to ten of those are listed however many
  // other records lie between.
  for (const Record& r : records)
    if (r.misaimed && shown++ < 10)
      out << "  [" << r.task->learned->scenario.name << "] " << r.task->injection.expression()
          << ": planned " << short_call(r.task->call) << "\n    hit " << short_call(r.hit) << "\n";
  std::map<std::string, std::vector<std::string>> reasons;
  // Turns name-to-reason around, so that calls left out for the same reason share a line.
  for (const auto& [name, why] : not_swept) reasons[why].push_back(name);
  out << "Not swept:\n";
  for (const auto& [why, names] : reasons) {
    out << "  " << why << ":";
    for (const std::string& name : names) out << " " << name;
    out << "\n";
  }

  bool passed = total.broke == 0;
  // Keyed by address: a record's known must point at the very entry known_faults() gives below. A
  // pointer to a copy would not be found, and the fault would be reported as gone.
  std::map<const Known_Fault*, std::vector<const Record*>> known;
  for (const Record& r : records)
    if (r.known) known[r.known].push_back(&r);
  for (const Known_Fault& fault : known_faults()) {
    // A fault of a scenario that was not run can't be judged, so a sweep of some scenarios doesn't
    // fail over it.
    if (!by_scenario.contains(std::string(fault.scenario))) continue;
    const auto found = known.find(&fault);
    if (found == known.end()) {
      out << "\nA known fault no run shows any more (remove its entry): " << fault.what << ".\n";
      // A stale entry fails the sweep even when no run broke a rule.
      passed = false;
      continue;
    }
    out << "\nA known fault of the program, not yet mended, in " << found->second.size()
        << " runs of " << fault.scenario << ": " << fault.what << ". For example:\n";
    for (std::size_t i = 0; i < found->second.size() && i < 3; ++i) {
      const Record& r = *found->second[i];
      // front() needs a non-empty list: a record with known set must have at least one broken
      // rule.
      out << "  " << short_call(r.hit) << "\n    broke: " << r.verdict.broken.front()
          << "\n    again: " << program << " --run " << fault.scenario << " "
          << r.task->injection.expression() << "\n";
    }
  }
  // Known faults that were seen don't count in broke, so they let the sweep pass; passed can still
  // be false here through a stale entry.
  if (total.broke == 0) {
    out << "\nEvery faulted run kept every rule"
        << (known.empty() ? "." : " but those of the known faults.")
        << (passed ? "" : " A known fault is gone: remove its entry.") << "\n";
    return passed;
  }
  out << "\nRules broken (runs):\n";
  for (const auto& [rule, count] : by_rule) out << std::setw(6) << count << "  " << rule << "\n";
  // A file the run does not make, such as a library's own, is still the program's to answer for:
  // it is named, so that what reads it is seen.
  std::map<std::string, int> host_files;
  for (const Record& r : records) {
    if (r.verdict.broken.empty() || r.known) continue;
    // hit is empty when strace failed no call; the planned call stands in for it.
    const std::string file = file_of_call(r.hit.empty() ? r.task->call : r.hit);
    // The leading slash leaves out pipes, sockets, relative names and calls that name no file; the
    // second test leaves out the runs' own scratch folders.
    if (file.starts_with("/") && file.find("/vorn-test-") == std::string::npos) ++host_files[file];
  }
  if (!host_files.empty()) {
    out << "\nFiles outside the runs' folders whose failed calls broke a rule (runs):\n";
    for (const auto& [file, count] : host_files)
      out << std::setw(6) << count << "  " << file << "\n";
  }
  out << "\nRuns that broke a rule (" << total.broke << "):\n";
  // Unlike the misaimed calls, these are listed without a limit, with the lines to make them
  // again.
  for (const Record& r : records) {
    if (r.verdict.broken.empty() || r.known) continue;
    const Task& t = *r.task;
    out << "\n[" << t.learned->scenario.name << "] inject=" << t.injection.expression() << "  ("
        << t.injection.name << " #" << t.rank << " of the program's)\n"
        << "  call:  " << short_call(r.hit.empty() ? t.call : r.hit) << "\n"
        << "  ended: " << r.verdict.what << "\n";
    for (const std::string& rule : r.verdict.broken) out << "  broke: " << rule << "\n";
    if (r.misaimed) out << "  note:  strace failed another call than planned\n";
    out << "  again: " << program << " --run " << t.learned->scenario.name << " "
        << t.injection.expression() << "\n"
        << "  strace line: " << r.command << "\n";
  }
  return false;
}

}  // namespace sweep
