// Host names on openat2, with a walk of one folder at a time where the kernel lacks it.
#include "platform/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/drives.h"
#include "platform/error_numbers.h"
#include "platform/inside/host_names.h"
#include "platform/letter_case.h"

namespace {

// Closes a descriptor of the platform's own, keeping errno for the caller.
void close_keeping_errno(int Fd) {
  int E = errno;
  close(Fd);
  errno = E;
}

std::string with_slashes(std::string_view Name) {
  std::string S(Name);
  for (char& C : S)
    if (C == '\\') C = '/';
  return S;
}

// The steps of a path inside a drive, ".." taken off (stopping at the root) and "." dropped.
std::vector<std::string> steps_of(const std::string& Path) {
  std::vector<std::string> Steps;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    std::string Step = Path.substr(Start, End - Start);
    if (Step == "..") {
      if (!Steps.empty()) Steps.pop_back();
    } else if (!Step.empty() && Step != ".") {
      Steps.push_back(Step);
    }
    Start = End + 1;
  }
  return Steps;
}

// Which mount a descriptor lies on: its mount id where the kernel tells it (so that a bind mount
// of the same volume counts as another mount, as openat2 counts it), else its device.
uint64_t mount_of(int Fd) {
  struct statx X;
  if (statx(Fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &X) != 0) return 0;
  if (X.stx_mask & STATX_MNT_ID) return X.stx_mnt_id;
  return (uint64_t{X.stx_dev_major} << 32) | X.stx_dev_minor;
}

}  // namespace

uint16_t Host_Name_Of(std::string_view Name, Host_Name& Where) {
  Drive_Number Drive = Drive_Of_Name(Name);
  if (Drive == 0) {
    Where = Host_Name{"", with_slashes(Name)};
    // A mount point typed as a folder is a drive: nothing goes into the bare folder under it.
    return Watched_Folder_State(directory_of(Where.Path));
  }
  std::string Directory;
  if (uint16_t E = Drive_Directory(Drive, Directory)) return E;
  // The current directory of every drive is its root, so A:X and A:\X are the same file.
  std::string_view Rest = Name.substr(2);
  while (!Rest.empty() && (Rest[0] == '\\' || Rest[0] == '/')) Rest.remove_prefix(1);
  Where = Host_Name{Directory, with_slashes(Rest)};
  return Error_None;
}

int open_inside_by_walking(int Root, const std::string& Path, int Flags, unsigned Mode) {
  std::vector<std::string> Steps = steps_of(Path);
  if (Steps.empty()) return openat(Root, ".", Flags | O_NOFOLLOW, Mode);
  const uint64_t Root_Mount = mount_of(Root);
  if (Root_Mount == 0) return -1;
  // Every step, the last one too, must stay on the root's mount: a volume or a file mounted over
  // an entry is refused like a link.
  auto Stays = [&](int Fd) {
    if (Fd < 0 || mount_of(Fd) == Root_Mount) return Fd;
    close_keeping_errno(Fd);
    errno = EXDEV;
    return -1;
  };
  int Dir = fcntl(Root, F_DUPFD_CLOEXEC, 0);
  for (size_t I = 0; Dir >= 0 && I + 1 < Steps.size(); ++I) {
    int Next = openat(Dir, Steps[I].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close_keeping_errno(Dir);
    Dir = Stays(Next);
  }
  if (Dir < 0) return -1;
  int Fd = Stays(openat(Dir, Steps.back().c_str(), Flags | O_NOFOLLOW, Mode));
  close_keeping_errno(Dir);
  return Fd;
}

int open_inside_by_openat2(int Root, const std::string& Path, int Flags, unsigned Mode) {
  struct open_how How = {};
  How.flags = static_cast<uint64_t>(Flags);
  How.mode = (Flags & O_CREAT) ? Mode : 0;
  How.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  // A ".." resolved while any mount or rename happens on the host (another program's, in any
  // namespace) fails with EAGAIN, since the kernel cannot then be sure it stayed inside: it is
  // asked again, and past a few tries the walk, which follows no link, answers instead.
  for (int Try = 0; Try < 32; ++Try) {
    int Fd = static_cast<int>(
        syscall(SYS_openat2, Root, Path.empty() ? "." : Path.c_str(), &How, sizeof How));
    if (Fd >= 0 || errno != EAGAIN) return Fd;
  }
  return open_inside_by_walking(Root, Path, Flags, Mode);
}

int open_name(const Host_Name& Where, int Flags, unsigned Mode) {
  Flags |= O_CLOEXEC;
  if (Where.Root.empty()) return open(Where.Path.c_str(), Flags, Mode);
  int Root = open(Where.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Root < 0) return -1;
  int Fd = open_inside_by_openat2(Root, Where.Path, Flags, Mode);
  if (Fd < 0 && errno == ENOSYS) Fd = open_inside_by_walking(Root, Where.Path, Flags, Mode);
  close_keeping_errno(Root);
  return Fd;
}

Host_Name folder_of(const Host_Name& Where) {
  return {Where.Root, directory_of(Where.Path)};
}

std::string Trouble_Of(std::string_view Name) {
  if (Drive_Number Drive = Drive_Of_Name(Name)) return Drive_Trouble(Drive);
  const std::string Folder = directory_of(with_slashes(Name));
  if (Watched_Folder_State(Folder) != Error_None) return "No disk is mounted on " + Folder + ".";
  return "";
}

std::string Entry_Of_Name(std::string_view Name) {
  if (Drive_Of_Name(Name) != 0) Name.remove_prefix(2);
  return last_component(with_slashes(Name));
}

Entry_Info info_of(const struct stat& S) {
  Entry_Kind Kind = S_ISREG(S.st_mode)   ? Entry_Kind::File
                    : S_ISDIR(S.st_mode) ? Entry_Kind::Folder
                    : S_ISLNK(S.st_mode) ? Entry_Kind::Link
                    : S_ISBLK(S.st_mode) ? Entry_Kind::Block_Device
                                         : Entry_Kind::Other;
  return {Kind, {static_cast<uint64_t>(S.st_dev), static_cast<uint64_t>(S.st_ino)}};
}

Entry_Info look_at(const Host_Name& Where, bool Follow) {
  int Fd = open_name(Where, O_PATH | (Follow ? 0 : O_NOFOLLOW));
  if (Fd < 0) return {};
  struct stat S;
  Entry_Info Info = fstat(Fd, &S) == 0 ? info_of(S) : Entry_Info{};
  close_keeping_errno(Fd);
  return Info;
}

File_Id identity_of_open_folder(int Folder) {
  struct stat S;
  return fstat(Folder, &S) == 0 ? info_of(S).Id : File_Id{};
}

bool folder_folds_case(int Folder, const std::string& Entry) {
  std::string Other = Entry;
  for (char& C : Other) C = Other_Case_Char(C);
  if (Other == Entry) return false;
  // A spelling that is found, though the folder lists no entry of exactly that spelling, was
  // found by folding its case. A folder that cannot be listed is taken to fold case once either
  // spelling is found, so that no file is taken for another.
  struct stat S;
  const bool Found[2] = {fstatat(Folder, Entry.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0,
                         fstatat(Folder, Other.c_str(), &S, AT_SYMLINK_NOFOLLOW) == 0};
  if (!Found[0] && !Found[1]) return false;
  int Fd = openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* Dir = Fd >= 0 ? fdopendir(Fd) : nullptr;
  if (Dir == nullptr) {
    if (Fd >= 0) close_keeping_errno(Fd);
    return true;
  }
  bool Listed[2] = {false, false};
  while (struct dirent* D = readdir(Dir)) {
    Listed[0] = Listed[0] || Entry == D->d_name;
    Listed[1] = Listed[1] || Other == D->d_name;
  }
  closedir(Dir);
  return (Found[0] && !Listed[0]) || (Found[1] && !Listed[1]);
}

bool open_as_entry(int Folder, const std::string& Entry, bool Only_Writing) {
  File_Id Folder_Id = identity_of_open_folder(Folder);
  if (Is_Open_As(Folder_Id, Entry, false, Only_Writing)) return true;
  return Is_Open_As(Folder_Id, Entry, true, Only_Writing) && folder_folds_case(Folder, Entry);
}
