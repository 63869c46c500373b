// The mount table from /proc/self/mountinfo.
#include "platform/mount_table.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

// Reads the kernel's text list of mounts into entries. Mounted_Volumes cuts each line at its
// blanks first and undoes the escapes afterwards, because a decoded blank would split a mount
// point in two. Only a backslash with three octal digits, the first at most 3 so that the value
// fits a byte, is decoded: \040 gives 0*64 + 4*8 + 0 = 32, a blank.
std::string Unescaped_Mount_Field(const std::string& Field) {
  std::string Plain;
  for (size_t I = 0; I < Field.size(); ++I) {
    const bool Escape = Field[I] == '\\' && I + 3 < Field.size() && Field[I + 1] >= '0' &&
                        Field[I + 1] <= '3' && Field[I + 2] >= '0' && Field[I + 2] <= '7' &&
                        Field[I + 3] >= '0' && Field[I + 3] <= '7';
    if (Escape) {
      Plain += static_cast<char>((Field[I + 1] - '0') * 64 + (Field[I + 2] - '0') * 8 +
                                 (Field[I + 3] - '0'));
      // The decoded character is not scanned again: \134040 yields the text \040, not a blank.
      I += 3;
    } else {
      Plain += Field[I];
    }
  }
  return Plain;
}

std::vector<Mount_Entry> Mounted_Volumes() {
  std::vector<Mount_Entry> Volumes;
  std::ifstream In("/proc/self/mountinfo");
  std::string Line;
  while (std::getline(In, Line)) {
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": optional fields
    // up to the lone "-", then the type and the source.
    std::istringstream Fields(Line);
    std::string Id, Parent, Numbers, Root, Point, Options, Field, Type, Source;
    if (!(Fields >> Id >> Parent >> Numbers >> Root >> Point >> Options)) continue;
    while (Fields >> Field && Field != "-") {
    }
    if (Field != "-" || !(Fields >> Type >> Source)) continue;
    unsigned Major = 0, Minor = 0;
    char Colon = 0;
    std::istringstream Pair(Numbers);
    if (!(Pair >> Major >> Colon >> Minor) || Colon != ':') continue;
    // makedev packs the pair as st_dev does, so Device can be compared with a stat result.
    Volumes.push_back({static_cast<uint64_t>(makedev(Major, Minor)), Unescaped_Mount_Field(Point),
                       Unescaped_Mount_Field(Type), Unescaped_Mount_Field(Source)});
  }
  return Volumes;
}
