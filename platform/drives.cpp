// Drive letters bound to mount points.
#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/open_files.h"

namespace {

bool is_letter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// A drive holds a disk only while a file system is mounted at its directory; an empty directory
// there is an empty drive, and so is a missing one. Gives 0, 152, or the error of a directory that
// cannot be looked at.
uint16_t mount_root_state(const std::string& Directory) {
  auto Failed = [] {
    return errno == ENOENT || errno == ENOTDIR ? uint16_t{Error_Drive_Not_Ready}
                                               : Host_Error_Number(errno, Io_Kind::Other);
  };
  struct statx X;
  if (statx(AT_FDCWD, Directory.c_str(), 0, STATX_BASIC_STATS, &X) != 0) return Failed();
  if (!S_ISDIR(X.stx_mode)) return Error_Drive_Not_Ready;
  if (X.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (X.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? Error_None : Error_Drive_Not_Ready;
  // Kernels before 5.8 do not report it: a mount root differs from its parent's device.
  struct stat Here, Parent;
  if (stat(Directory.c_str(), &Here) != 0 || stat((Directory + "/..").c_str(), &Parent) != 0)
    return Failed();
  bool Root = Here.st_dev != Parent.st_dev || Here.st_ino == Parent.st_ino;
  return Root ? Error_None : Error_Drive_Not_Ready;
}

// The mount points listed in /proc/self/mountinfo, its octal escapes (a blank is \040) undone.
std::vector<std::string> mount_points() {
  std::vector<std::string> Points;
  std::ifstream In("/proc/self/mountinfo");
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Id, Parent, Device, Root, Point;
    if (!(Fields >> Id >> Parent >> Device >> Root >> Point)) continue;
    std::string Plain;
    for (size_t I = 0; I < Point.size(); ++I) {
      if (Point[I] == '\\' && I + 3 < Point.size()) {
        Plain += static_cast<char>(std::stoi(Point.substr(I + 1, 3), nullptr, 8));
        I += 3;
      } else {
        Plain += Point[I];
      }
    }
    Points.push_back(Plain);
  }
  return Points;
}

// A folder where a desktop mounts each stick under its own label: the drive's root is the one
// volume mounted directly inside it. Where there are more, the volumes that hold a file the run
// has open by another name (a split's source, a join's target) are not the drive's disk, so a
// copy from one stick to another works with both in; more than one left, or none, is a drive not
// ready.
uint16_t volume_inside(const std::string& Folder, Drive_Number Drive, std::string& Root) {
  std::vector<std::string> Found = Volumes_In(Folder);
  if (Found.size() > 1)
    std::erase_if(Found, [&](const std::string& Point) {
      struct stat S;
      return stat(Point.c_str(), &S) == 0 && Holds_Other_Open_File(S.st_dev, Drive);
    });
  if (Found.size() != 1) return Error_Drive_Not_Ready;
  Root = Found.front();
  return Error_None;
}

}  // namespace

std::vector<std::string> Volumes_In(const std::string& Folder) {
  std::vector<std::string> Found;
  char Real[PATH_MAX];
  if (realpath(Folder.c_str(), Real) == nullptr) return Found;
  const std::string Lead = std::string(Real) == "/" ? "/" : std::string(Real) + "/";
  for (const std::string& Point : mount_points()) {
    if (!Point.starts_with(Lead) || Point.size() == Lead.size() ||
        Point.find('/', Lead.size()) != std::string::npos)
      continue;
    if (std::find(Found.begin(), Found.end(), Point) == Found.end()) Found.push_back(Point);
  }
  return Found;
}

Drive_Number Drive_Of_Name(std::string_view Name) {
  if (Name.size() >= 2 && is_letter(Name[0]) && Name[1] == ':')
    return static_cast<Drive_Number>((Name[0] & ~0x20) - 'A' + 1);
  return 0;
}

uint16_t Drive_Directory(Drive_Number Drive, std::string& Directory) {
  if (Drive < 1 || Drive > 26) return Error_Invalid_Drive;
  char Variable[] = "VORN_DRIVE_?";
  Variable[sizeof Variable - 2] = static_cast<char>('A' + Drive - 1);
  const char* Bound = std::getenv(Variable);
  if (Bound == nullptr || *Bound == '\0') return Error_Invalid_Drive;
  Directory = Bound;
  uint16_t State = mount_root_state(Directory);
  if (State != Error_Drive_Not_Ready) return State;
  return volume_inside(Bound, Drive, Directory);
}
