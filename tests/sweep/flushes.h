// Whether what a run wrote was on its medium before the run let it go, read from the strace log:
// at every prompt the files written on a disk and their folders, and at the completion message
// every file written, each flushed after its last change.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/sweep/strace_log.h"

namespace sweep {

// A moment at which the user may take the disk out: a prompt or the completion message, at the
// console write that carries its first byte.
struct Checkpoint {
  std::size_t call = 0;  // index in the calls
  std::string what;      // "the disk-full prompt"
  bool completion = false;
};

// The prompts and the completion message the program wrote to its console, in order.
std::vector<Checkpoint> checkpoints(const std::vector<Call>& calls);

// The flush rule broken at each checkpoint: a file changed and not flushed since (fsync or
// fdatasync of it, a syncfs of its volume, or a sync), or a folder whose entries changed and were
// not flushed since. `disk_roots` are the folders where the run's disks appeared; a file under
// none of them is on another volume. One line per file or folder left unflushed.
std::vector<std::string> unflushed(const std::vector<Call>& calls,
                                   const std::vector<std::string>& disk_roots);

}  // namespace sweep
