// Drive letters bound to mount points.
#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/inside/error_numbers.h"
#include "platform/inside/paths.h"
#include "platform/letter_case.h"
#include "platform/open_files.h"

namespace {

// A drive holds a disk only while a file system is mounted at its directory; an empty directory
// there is an empty drive, and so is a missing one. Gives 0, 152, or the error of a directory that
// cannot be looked at.
uint16_t mount_root_state(const std::string& Directory) {
  auto Failed = [] {
    return nothing_there() ? uint16_t{Error_Drive_Not_Ready}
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

// True when the volume mounted at Point holds the split's source, opened by a name off Drive.
bool holds_source(const std::string& Point, Drive_Number Drive) {
  struct stat S;
  return stat(Point.c_str(), &S) == 0 && Holds_Source(S.st_dev, Drive);
}

// A folder where a desktop mounts each stick under its own label: the drive's root is the one
// volume mounted directly inside it. The stick that holds a split's source is never the drive's
// disk, not even alone: the user would have to take the source away with a section. Where there
// are more, the volumes that hold a file the run has open by another name (a join's target, too)
// are not the drive's disk either, so a copy from one stick to another works with both in; more
// than one left, or none, is a drive not ready.
uint16_t volume_inside(const std::string& Folder, Drive_Number Drive, std::string& Root) {
  std::vector<std::string> Found = Volumes_In(Folder);
  std::erase_if(Found, [&](const std::string& Point) { return holds_source(Point, Drive); });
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
  if (Name.size() >= 2 && Is_Letter(Name[0]) && Name[1] == ':')
    return static_cast<Drive_Number>(UpperCaseChar(Name[0]) - 'A' + 1);
  return 0;
}

namespace {

std::vector<std::string> watched_mount_points;

// A folder's name as the watch compares it: slashes for backslashes, none at its end.
std::string folder_key(std::string_view Folder) {
  std::string Key(Folder);
  for (char& C : Key)
    if (C == '\\') C = '/';
  while (Key.size() > 1 && Key.back() == '/') Key.pop_back();
  return Key.empty() ? "." : Key;
}

// A volume is mounted on the folder, and it is not the host's root file system.
bool holds_a_volume(const std::string& Folder) {
  struct stat Here, Root;
  return mount_root_state(Folder) == Error_None && stat(Folder.c_str(), &Here) == 0 &&
         stat("/", &Root) == 0 && Here.st_dev != Root.st_dev;
}

// An empty folder, with nothing mounted on it, where removable disks are mounted: /mnt and what is
// under it, /media/... and /run/media/.... It is a mount point waiting for its disk: what went into
// it would fill the host's own disk.
bool empty_media_point(const std::string& Folder) {
  char Real[PATH_MAX];
  if (realpath(Folder.c_str(), Real) == nullptr) return false;
  const std::string Path = Real;
  if (Path != "/mnt" && !Path.starts_with("/mnt/") && !Path.starts_with("/media/") &&
      !Path.starts_with("/run/media/"))
    return false;
  if (mount_root_state(Path) != Error_Drive_Not_Ready) return false;
  DIR* Folder_Stream = opendir(Path.c_str());
  if (Folder_Stream == nullptr) return false;
  bool Empty = true;
  while (const struct dirent* Entry = readdir(Folder_Stream))
    if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0)
      Empty = false;
  closedir(Folder_Stream);
  return Empty;
}

}  // namespace

void Watch_Mount_Point(std::string_view Name) {
  if (Drive_Of_Name(Name) != 0) return;
  const std::string Key = folder_key(directory_of(folder_key(Name)));
  if (holds_a_volume(Key) || empty_media_point(Key)) watched_mount_points.push_back(Key);
}

uint16_t Watched_Folder_State(std::string_view Folder) {
  const std::string Key = folder_key(Folder);
  for (const std::string& Watched : watched_mount_points)
    if (Watched == Key) return holds_a_volume(Key) ? Error_None : Error_Drive_Not_Ready;
  return Error_None;
}

std::string Drive_Folder(Drive_Number Drive) {
  if (Drive < 1 || Drive > 26) return "";
  char Variable[] = "VORN_DRIVE_?";
  Variable[sizeof Variable - 2] = static_cast<char>('A' + Drive - 1);
  if (const char* Bound = std::getenv(Variable)) return Bound;
  if (Drive != 1) return "";
  // The stick is the desktop user's: under sudo, the user who ran it.
  const char* Sudo_User = std::getenv("SUDO_USER");
  std::string User;
  if (Sudo_User != nullptr && *Sudo_User != '\0' && getuid() == 0 &&
      getpwnam(Sudo_User) != nullptr) {
    User = Sudo_User;
  } else if (const struct passwd* Entry = getpwuid(getuid())) {
    User = Entry->pw_name;
  }
  if (User.empty()) return "";
  for (const std::string Media : {"/media/", "/run/media/"}) {
    struct stat S;
    if (stat((Media + User).c_str(), &S) == 0 && S_ISDIR(S.st_mode)) return Media + User;
  }
  return "";
}

std::string Drive_Trouble(Drive_Number Drive) {
  if (Drive < 1 || Drive > 26) return "";
  const std::string Letter(1, static_cast<char>('A' + Drive - 1));
  const std::string Folder = Drive_Folder(Drive);
  if (Folder.empty()) return Letter + ": is not bound to a folder: set VORN_DRIVE_" + Letter + ".";
  if (mount_root_state(Folder) != Error_Drive_Not_Ready) return "";
  std::vector<std::string> Volumes = Volumes_In(Folder);
  if (Volumes.empty()) return "No stick is mounted in " + Folder + ".";
  // One stick that can be meant: the trouble is not the drive's.
  std::string Root;
  if (volume_inside(Folder, Drive, Root) == Error_None) return "";
  if (Volumes.size() == 1)
    return holds_source(Volumes.front(), Drive)
               ? "The stick in " + Folder +
                     " holds the source: plug in another for the sections, and keep this one in."
               : "";
  std::string Points;
  for (const std::string& Point : Volumes)
    Points += (Points.empty() ? "" : ", ") + Point.substr(Point.find_last_of('/') + 1);
  return "More than one stick is mounted in " + Folder + ": " + Points + ".";
}

uint16_t Drive_Directory(Drive_Number Drive, std::string& Directory) {
  if (Drive < 1 || Drive > 26) return Error_Invalid_Drive;
  const std::string Bound = Drive_Folder(Drive);
  if (Bound.empty()) return Error_Invalid_Drive;
  Directory = Bound;
  uint16_t State = mount_root_state(Directory);
  if (State != Error_Drive_Not_Ready) return State;
  return volume_inside(Bound, Drive, Directory);
}
