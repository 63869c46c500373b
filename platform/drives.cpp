// Drive letters bound to mount points.
#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/error_numbers.h"

namespace {

bool Is_Letter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// A drive holds a disk only while a file system is mounted at its directory;
// an empty directory there is an empty drive, and so is a missing one. Gives
// 0, 152, or the error of a directory that cannot be looked at.
uint16_t Mount_Root_State(const std::string& Directory) {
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

std::string With_Slashes(std::string_view Name) {
  std::string S(Name);
  for (char& C : S)
    if (C == '\\') C = '/';
  return S;
}

}  // namespace

Drive_Number Drive_Of_Name(std::string_view Name) {
  if (Name.size() >= 2 && Is_Letter(Name[0]) && Name[1] == ':')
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
  return Mount_Root_State(Directory);
}

uint16_t Host_Name_Of(std::string_view Name, Host_Name& Where) {
  Drive_Number Drive = Drive_Of_Name(Name);
  if (Drive == 0) {
    Where = Host_Name{"", With_Slashes(Name)};
    return Error_None;
  }
  std::string Directory;
  if (uint16_t E = Drive_Directory(Drive, Directory)) return E;
  // The current directory of every drive is its root, so A:X and A:\X are the same file.
  std::string_view Rest = Name.substr(2);
  while (!Rest.empty() && (Rest[0] == '\\' || Rest[0] == '/')) Rest.remove_prefix(1);
  Where = Host_Name{Directory, With_Slashes(Rest)};
  return Error_None;
}
