// Folder locks: flock(2) on the folder while a file of it is open, and an abstract socket address
// named for the folder while a split stays there.
#include "platform/folder_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "platform/inside/host_names.h"
#include "platform/retry.h"

namespace {

// The folder locks the run holds, one for each folder whose section files it has open, so that a
// section and its check file share their folder's lock.
struct Folder_Lock {
  File_Id Folder;
  int Fd = -1;
  int Holders = 0;
  int Claim = -1;  // the folder's stay name, bound for a split's first file there until it stays
};
Folder_Lock folder_locks[4];

// Between its files, at the disk prompt, a split holds its folder by a name and not by a
// descriptor: a descriptor in the folder would keep the stick's volume busy, and the user could not
// unmount it to change the disk. The name is an abstract socket address, which needs no file
// anywhere and which the kernel lets go with the process, however that ends. Such names are
// shared within a network namespace: a run in another (a container's) meets only the flock.
struct Stay {
  File_Id Folder;
  int Socket = -1;
};
Stay stay;

bool stays_in(const File_Id& Folder) {
  return stay.Socket >= 0 && stay.Folder == Folder;
}

// The stay name of a folder, by its identity: the same for every run that reaches the folder, by
// whatever name.
sockaddr_un stay_address(const File_Id& Folder, socklen_t& Length) {
  sockaddr_un Address = {};
  Address.sun_family = AF_UNIX;
  // An abstract address begins with a zero byte; what follows is its name, not a path.
  int Size = std::snprintf(Address.sun_path + 1, sizeof Address.sun_path - 1,
                           "VORN folder %llx:%llx", static_cast<unsigned long long>(Folder.Device),
                           static_cast<unsigned long long>(Folder.Inode));
  Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(Size));
  return Address;
}

// Binds the stay name of Folder. Gives the socket, -2 when another run has the name, or -1 when
// it cannot be bound otherwise: the folder then goes without a stay, as a folder that cannot be
// opened goes unlocked.
int claim_stay(const File_Id& Folder) {
  int Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return -1;
  socklen_t Length;
  const sockaddr_un Address = stay_address(Folder, Length);
  if (bind(Socket, reinterpret_cast<const sockaddr*>(&Address), Length) == 0) return Socket;
  int E = errno;
  close(Socket);
  return E == EADDRINUSE ? -2 : -1;
}

// True when another run's split stays in Folder: a socket is bound to its stay name. One that
// cannot be asked is taken for none, as a lock that cannot be taken is.
bool another_stays_in(const File_Id& Folder) {
  if (stays_in(Folder)) return false;
  int Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return false;
  socklen_t Length;
  const sockaddr_un Address = stay_address(Folder, Length);
  bool Bound = connect(Socket, reinterpret_cast<const sockaddr*>(&Address), Length) == 0;
  close(Socket);
  return Bound;
}

}  // namespace

int lock_folder(const Host_Name& Where, bool Writing) {
  int Fd = open_name(folder_of(Where), O_RDONLY | O_DIRECTORY);
  if (Fd < 0) return -1;
  File_Id Folder = identity_of_open_folder(Fd);
  // A folder that cannot be looked at cannot be told from one the run holds already: its lock
  // would be taken for another run's. It goes unlocked, as one that cannot be opened does.
  if (Folder == File_Id{}) {
    close(Fd);
    return -1;
  }
  for (int Slot = 0; Slot < 4; ++Slot)
    if (folder_locks[Slot].Holders > 0 && folder_locks[Slot].Folder == Folder) {
      close(Fd);
      ++folder_locks[Slot].Holders;
      return Slot;
    }
  // The split that stays here has let go of the folder's lock between its files, not of the folder.
  int Claim = -1;
  if (Writing && !stays_in(Folder)) Claim = claim_stay(Folder);
  if (Claim == -2 || (!Writing && another_stays_in(Folder))) {
    close(Fd);
    return -2;
  }
  const int R = retry_eintr([&] { return flock(Fd, (Writing ? LOCK_EX : LOCK_SH) | LOCK_NB); });
  int E = errno;
  for (int Slot = 0; R == 0 && Slot < 4; ++Slot)
    if (folder_locks[Slot].Holders == 0) {
      folder_locks[Slot] = {Folder, Fd, 1, Claim};
      return Slot;
    }
  close(Fd);
  if (Claim >= 0) close(Claim);
  return R != 0 && E == EWOULDBLOCK ? -2 : -1;
}

void unlock_folder(int& Slot) {
  if (Slot >= 0 && --folder_locks[Slot].Holders == 0) {
    close(folder_locks[Slot].Fd);
    folder_locks[Slot].Fd = -1;
    if (folder_locks[Slot].Claim >= 0) close(folder_locks[Slot].Claim);
    folder_locks[Slot].Claim = -1;
  }
  Slot = -1;
}

void stay_in_folder(int Slot) {
  if (Slot < 0) return;
  Folder_Lock& Lock = folder_locks[Slot];
  if (stays_in(Lock.Folder)) return;
  // A split writes into one folder at a time: the one it stayed in before is left, even where
  // the new one's name could not be bound.
  if (stay.Socket >= 0) close(stay.Socket);
  stay = {Lock.Folder, Lock.Claim};
  Lock.Claim = -1;
}
