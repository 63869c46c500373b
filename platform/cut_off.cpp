// A section underway, and its placeholder removed at an end that comes before its record.
#include "platform/cut_off.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host_names.h"
#include "platform/inside/host_names.h"
#include "platform/visible_text.h"

namespace {

// A signal handler reads these: they are plain buffers filled before the section is armed, and
// never changed while it is.
volatile sig_atomic_t armed = 0;
int folder_fd = -1;  // the placeholder's folder; -1 for a section without one
File_Id section;
File_Id placeholder;
char entry[256];
char line[1024];
size_t line_size = 0;

// Removes the placeholder when the entry still is that very file; async-signal-safe.
void remove_placeholder() {
  struct stat S;
  if (folder_fd >= 0 && fstatat(folder_fd, entry, &S, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<uint64_t>(S.st_dev) == placeholder.Device &&
      static_cast<uint64_t>(S.st_ino) == placeholder.Inode)
    unlinkat(folder_fd, entry, 0);
}

}  // namespace

void Section_Underway(const Span_File& Section, const Span_File& Check, std::string_view Line) {
  armed = 0;
  const std::string Entry = last_component(Check.Where.Path);
  folder_fd = -1;
  section = Section.Id;
  placeholder = {};
  if (Check.Fd >= 0 && Check.Created && Check.Folder_Fd >= 0 && Entry.size() < sizeof entry) {
    std::memcpy(entry, Entry.c_str(), Entry.size() + 1);
    folder_fd = Check.Folder_Fd;
    placeholder = Check.Id;
  }
  // Made visible now: the handler can only copy bytes out.
  std::string Shown;
  Append_Visible(Shown, Line);
  line_size = std::min(Shown.size(), sizeof line);
  std::memcpy(line, Shown.data(), line_size);
  armed = 1;
}

void Section_Whole() {
  armed = 0;
}

void cut_off_erased(const Span_File& F) {
  if (F.Id == section || (folder_fd >= 0 && F.Id == placeholder)) armed = 0;
}

std::string_view cut_off_at_halt() {
  if (!armed) return {};
  armed = 0;
  remove_placeholder();
  return {line, line_size};
}

void cut_off_at_signal(int Console_Fd) {
  if (!armed) return;
  armed = 0;
  const int Saved_Errno = errno;
  remove_placeholder();
  if (Console_Fd >= 0) {
    // The visible text was made when the section was armed; a failed write has no one to tell.
    [[maybe_unused]] const ssize_t Line_Written = write(Console_Fd, line, line_size);
    [[maybe_unused]] const ssize_t End_Written = write(Console_Fd, "\r\n", 2);
  }
  errno = Saved_Errno;
}
