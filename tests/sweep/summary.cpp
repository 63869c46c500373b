// Printing the sweep's table.
#include "tests/sweep/summary.h"

#include <iomanip>
#include <map>

namespace sweep {
namespace {

struct Counts {
  int call_sites = 0, runs = 0, broke = 0, misaimed = 0, unreached = 0;
  std::map<Outcome, int> outcomes;
};

// Column heads, in the order of outcome_columns.
const char* const outcome_heads[] = {"completed", "fatal",   "prompt",
                                     "refused",   "hang-up", "unexplained"};

const std::vector<Outcome> outcome_columns = {Outcome::completed,        Outcome::fatal_report,
                                              Outcome::explained_prompt, Outcome::name_refused,
                                              Outcome::hung_up,          Outcome::unexplained};

void print_row(std::ostream& out, const std::string& name, const Counts& c) {
  out << std::left << std::setw(24) << name << std::right << std::setw(6) << c.call_sites
      << std::setw(6) << c.runs;
  for (const Outcome o : outcome_columns) {
    const auto found = c.outcomes.find(o);
    out << std::setw(12) << (found == c.outcomes.end() ? 0 : found->second);
  }
  out << std::setw(7) << c.broke << "\n";
}

}  // namespace

std::string short_call(const std::string& text) {
  // Scratch folders differ per run; the rest of a path says which file it was.
  std::string shown = text;
  const std::string mark = "/vorn-test-";
  for (std::size_t at; (at = shown.find(mark)) != std::string::npos;) {
    const std::size_t start = shown.find_last_of("\"<>, (", at) + 1;
    shown.replace(start, at + mark.size() + 6 - start, "$RUN");
  }
  return shown.size() > 150 ? shown.substr(0, 147) + "..." : shown;
}

void print_every_run(std::ostream& out, const std::vector<Record>& records) {
  for (const Record& r : records)
    out << std::left << std::setw(25) << r.task->learned->scenario.name << std::setw(32)
        << r.task->injection.expression() << std::setw(17) << outcome_name(r.verdict.outcome)
        << (r.verdict.broken.empty() ? "   " : "!! ") << r.verdict.what << "\n"
        << std::right;
}

void print_summary(std::ostream& out, const std::vector<Learned>& learned,
                   const std::vector<Record>& records, const Not_Swept& not_swept,
                   std::chrono::seconds took, int jobs, const std::string& program) {
  std::map<std::string, Counts> by_scenario;
  Counts total;
  for (const Learned& l : learned) {
    Counts& c = by_scenario[l.scenario.name];
    for (const auto& [name, count] : l.call_sites)
      if (!not_swept.contains(name)) c.call_sites += count;
    total.call_sites += c.call_sites;
  }
  std::map<std::string, int> by_rule;
  for (const Record& r : records) {
    for (Counts* c : {&by_scenario[r.task->learned->scenario.name], &total}) {
      ++c->runs;
      ++c->outcomes[r.verdict.outcome];
      c->broke += r.verdict.broken.empty() ? 0 : 1;
      c->misaimed += r.misaimed ? 1 : 0;
      c->unreached += r.reached ? 0 : 1;
    }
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
  out << std::setw(7) << "broke"
      << "\n";
  for (const Learned& l : learned) print_row(out, l.scenario.name, by_scenario[l.scenario.name]);
  print_row(out, "total", total);
  out << "\ncompleted: exit 0 and the fault-free transcript; fatal: the fatal report of the "
         "fault's error number;\nprompt: a prompt the fault explains, then the end of input; "
         "refused: a name refused (exit 1);\nhang-up: a key read or a line to the terminal "
         "failed with EIO, and the run ended as a hang-up does (255); unexplained: none of "
         "these.\n";
  out << "\nA faulted run failed another call than planned: " << total.misaimed
      << "; no call at all: " << total.unreached << ".\n";

  std::map<std::string, std::vector<std::string>> reasons;
  for (const auto& [name, why] : not_swept) reasons[why].push_back(name);
  out << "Not swept:\n";
  for (const auto& [why, names] : reasons) {
    out << "  " << why << ":";
    for (const std::string& name : names) out << " " << name;
    out << "\n";
  }

  if (total.broke == 0) {
    out << "\nEvery faulted run kept every rule.\n";
    return;
  }
  out << "\nRules broken (runs):\n";
  for (const auto& [rule, count] : by_rule) out << std::setw(6) << count << "  " << rule << "\n";
  out << "\nRuns that broke a rule (" << total.broke << "):\n";
  for (const Record& r : records) {
    if (r.verdict.broken.empty()) continue;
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
}

}  // namespace sweep
