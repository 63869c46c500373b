// The table of cases the bench walks: a new case is a row here and a function that measures it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/media.h"
#include "bench/setup.h"

namespace bench {

// What a case adds to the report.
struct Section {
  std::string title;                // its heading
  std::string body;                 // markdown: the method, its tables, its notes
  std::vector<std::string> goals;   // one line each: what was aimed at, the figure, the verdict
  std::vector<std::string> checks;  // as goals: of what was aimed at before, still looked at
  double vorn_rss_kib = 0;          // the program's highest resident memory in the case
};

struct Case {
  std::string name;    // for --cases
  Medium_Kind medium;  // made once for all the chosen cases that need it
  bool quick;          // in the quick set (make bench)
  std::string about;   // one line, for --list
  // Why it cannot run here, beyond its medium; empty when it can. May be empty itself.
  std::function<std::string(const Setup&)> unavailable;
  std::function<Section(const Setup&, Place&)> run;
};

// Every case, in the order of the report.
const std::vector<Case>& cases();

}  // namespace bench
