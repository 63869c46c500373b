// The yardstick for the benchmark: the least a 4096-byte block copy can do.
// One read() and one write() per block through one stack buffer, then the
// same flush at the end as the program's own written files get (the file,
// then its directory), so that the two are timed doing the same work.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t Block = 4096;

int Fail(const char* What, const char* Name) {
  std::fprintf(stderr, "bare_copy: %s %s: %s\n", What, Name, std::strerror(errno));
  return 1;
}

std::string Directory_Of(const std::string& Path) {
  size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: bare_copy SOURCE TARGET\n");
    return 2;
  }
  int In = open(Argv[1], O_RDONLY | O_CLOEXEC);
  if (In < 0) return Fail("open", Argv[1]);
  int Out = open(Argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // cppcheck-suppress resourceLeak ; the end of the process closes In
  if (Out < 0) return Fail("create", Argv[2]);

  unsigned char Buffer[Block];
  for (;;) {
    ssize_t Got = read(In, Buffer, Block);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return Fail("read", Argv[1]);
    if (Got == 0) break;
    for (ssize_t Put = 0; Put < Got;) {
      ssize_t N = write(Out, Buffer + Put, static_cast<size_t>(Got - Put));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) return Fail("write", Argv[2]);
      Put += N;
    }
  }

  if (fsync(Out) != 0) return Fail("fsync", Argv[2]);
  std::string Dir_Name = Directory_Of(Argv[2]);
  int Dir = open(Dir_Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    if (fsync(Dir) != 0 && errno != EINVAL) return Fail("fsync", Dir_Name.c_str());
    close(Dir);
  }
  if (close(Out) != 0) return Fail("close", Argv[2]);
  close(In);
  return 0;
}
