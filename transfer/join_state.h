// The join's state: how far a join has come, the set its check files name, and, in a set with
// recovery sections, every section as the join met it, for the recovery disks to rebuild what is
// missing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sha256.h"
#include "sections/check_record.h"

// How the join met a section of a set with recovery sections.
enum class Met_As {
  Joined,   // joined, as its check file names it (or unchecked, where it has none)
  Damaged,  // joined though its bytes are not those its check file names, its good chunks kept
  Skipped,  // not there: its place in the target is empty
};

struct Met_Section {
  uint16_t Number = 0;
  int64_t Offset = 0;
  int64_t Length = -1;  // -1 while not known (skipped, and the next section not yet placed)
  Met_As As = Met_As::Joined;
  bool Checked = false;  // joined against its record
  Sha256_Digest Sha;     // the digest its record names, where it has one
};

struct Join_State {
  // The set its check files name, once one has named it: from then on every section is checked
  // against it, and the join ends by itself at the source's end.
  bool In_Set = false;
  Check_Record Set;
  // A check file that is there but cannot be read still says that the set has them: the join is
  // then complete only when the whole file is checked.
  bool Has_Check_Files = false;
  int64_t Joined = 0;       // where in the target the next section goes: the end of the last one
  bool Place_Known = true;  // false after a skipped section, until the next one's record says
  bool Have_Source_Sha = false;
  Sha256_Digest Source_Sha;
  // Every section joined so far was checked against its record: a whole that reads back otherwise
  // than the source's SHA-256 then tells of the target's medium.
  bool All_Checked = true;
  bool Target_Loses_Data = false;  // the target read back otherwise than it was written
  bool Target_Foreign = false;     // a join going on found the target to hold another file
  std::vector<Met_Section> Met;    // with recovery sections: every section met, in order
  int64_t Whole_To = 0;            // the whole file's digest covers the target up to here
  bool Whole_Stopped = false;      // a section skipped or kept damaged: it goes no further
};

// True when the join has to rebuild something from the recovery sections.
inline bool Has_Gaps(const Join_State& J) {
  for (const Met_Section& M : J.Met)
    if (M.As != Met_As::Joined) return true;
  return false;
}
