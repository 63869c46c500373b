// The mount table: the volumes mounted on this host as the kernel lists them for the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One mounted volume.
struct Mount_Entry {
  uint64_t Device = 0;  // the device number its files show (st_dev)
  std::string Point;    // where it is mounted
  std::string Type;     // its file system ("ext4", "fuse.exfat", ...)
  std::string Source;   // what it was mounted from ("/dev/sdb1", "tmpfs", ...)
};

// Every volume in /proc/self/mountinfo, in the order they were mounted, the octal escapes of its
// fields (a blank is \040) undone; none when the table cannot be read.
std::vector<Mount_Entry> Mounted_Volumes();

// A field of the mount table with its octal escapes undone.
std::string Unescaped_Mount_Field(const std::string& Field);
