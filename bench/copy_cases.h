// The cases of timed copies: tmpfs (all cores and two), a section's cost, the loop disk, sticks.
#pragma once

#include <string>

#include "bench/cases.h"
#include "bench/copy_rounds.h"

namespace bench {

// Where the copies of a case on this place go: its sections and the joined file, the drive A:
// bound to a stick.
Target target_on(const Setup& setup, const Place& place);

// On tmpfs, against the bare loop, cat and split.
Section tmpfs_copies(const Setup& setup, Place& place);

// Why the two-core rows cannot run here (no taskset, fewer than two CPUs); empty when they can.
std::string two_cores_unavailable(const Setup& setup);

// On tmpfs confined to CPUs 0 and 1 (taskset -c 0,1), against cat.
Section two_core_copies(const Setup& setup, Place& place);

// On tmpfs, the source split over four disks, a section on each, and joined back, against cat.
Section tmpfs_sections(const Setup& setup, Place& place);

// The same confined to CPUs 0 and 1.
Section two_core_sections(const Setup& setup, Place& place);

// The cost of one section file: joins of 100 small sections against one of the same bytes.
Section section_cost(const Setup& setup, Place& place);

// On the ext4 loop disk with direct I/O, against cat + sync and the medium's limit.
Section loop_disk_copies(const Setup& setup, Place& place);

// On a slow stick, against the medium's limit and other copy tools.
Section stick_copies(const Setup& setup, Place& place);

}  // namespace bench
