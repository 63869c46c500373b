// The table of the bench's cases.
#include "bench/cases.h"

#include "bench/copy_cases.h"
#include "bench/terminal_cases.h"

namespace bench {

// Each row joins a name and a medium to the function that measures it. A function may serve
// several rows: stick_copies, status_line and ctrl_c get the medium through their Place argument,
// so the ext4 and exFAT rows differ in data alone.
const std::vector<Case>& cases() {
  using enum Medium_Kind;
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid. The fields are filled by position, in the order Case declares them. An empty {} in the
  // fifth place is an empty std::function, which throws std::bad_function_call when called, so it
  // has to be tested first.
  static const std::vector<Case> table = {
      {"tmpfs",
       tmpfs,
       true,
       "split and join on tmpfs against cat, split and the bare loop",
       {},
       tmpfs_copies},
      {"tmpfs-two-cores", tmpfs, true, "the same on CPUs 0 and 1 (taskset) against cat",
       two_cores_unavailable, two_core_copies},
      {"tmpfs-sections",
       tmpfs,
       true,
       "split over four tmpfs disks, a section each, and joined back, against cat",
       {},
       tmpfs_sections},
      {"tmpfs-sections-two-cores", tmpfs, true, "the same on CPUs 0 and 1 (taskset) against cat",
       two_cores_unavailable, two_core_sections},
      {"section-cost",
       tmpfs,
       true,
       "the cost of one section file, from joins of 100 small ones",
       {},
       section_cost},
      {"loop-disk",
       loop_disk,
       true,
       "an ext4 loop disk with direct I/O against cat + sync",
       {},
       loop_disk_copies},
      {"ext4-stick",
       ext4_stick,
       true,
       "a slow ext4 stick against its limit, cat (and with --full cp, dd, rsync, tar -M)",
       {},
       stick_copies},
      {"ext4-status",
       ext4_stick,
       true,
       "the status line's rate on the ext4 stick",
       {},
       status_line},
      {"ext4-ctrl-c", ext4_stick, true, "Ctrl-C in each phase on the ext4 stick", {}, ctrl_c},
      {"exfat-stick",
       exfat_stick,
       true,
       "a slow exFAT stick (FUSE) against its limit, cat (and with --full cp, dd, rsync, tar -M)",
       {},
       stick_copies},
      {"exfat-status",
       exfat_stick,
       true,
       "the status line's rate on the exFAT stick",
       {},
       status_line},
      {"exfat-ctrl-c", exfat_stick, true, "Ctrl-C in each phase on the exFAT stick", {}, ctrl_c},
      {"slower-ctrl-c",
       slower_stick,
       true,
       "Ctrl-C in each phase on a slower ext4 stick (10 MiB/s), with a smaller source",
       {},
       ctrl_c},
  };
  return table;
}

}  // namespace bench
