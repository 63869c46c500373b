// Spanning.
#include "transfer/spanning.h"

#include <algorithm>
#include <vector>

#include "platform/erase.h"
#include "platform/files.h"
#include "platform/free_space.h"
#include "platform/host_names.h"
#include "platform/io_check.h"
#include "platform/random_bytes.h"
#include "platform/say.h"
#include "platform/sha256.h"
#include "sections/check_files.h"
#include "sections/check_record.h"
#include "sections/record_text.h"
#include "sections/recovery_record.h"
#include "sections/span_names.h"
#include "sections/span_sequence.h"
#include "transfer/block_transfer.h"
#include "transfer/digests.h"
#include "transfer/progress.h"
#include "transfer/read_back.h"
#include "transfer/recovery_spanning.h"
#include "transfer/resuming.h"

int64_t Section_Length(int64_t Source_Left, int64_t Disk_Size) {
  if (Disk_Size < 0) Disk_Size = 0;
  return Source_Left >= Disk_Size ? Disk_Size : Source_Left;
}

namespace {

// The line at the start of a split: the source's size and about how many disks like the one in the
// drive, Free bytes free, it takes, with one more for each recovery section.
void Say_Plan(const std::string& Name, int64_t Size, int64_t Free) {
  if (Free <= 0) {
    Say({Name, " is ", Size, " Bytes: the disk in the drive has no room for it."});
    return;
  }
  // An empty source still makes one section.
  const int64_t Disks = std::max<int64_t>(1, Sections_Of_Set(0, Size, Free));
  const int Recovery = Options.Recovery_Sections;
  const std::string More =
      Recovery == 0   ? ""
      : Recovery == 1 ? ", and 1 more for the recovery section"
                      : ", and " + std::to_string(Recovery) + " more for the recovery sections";
  Say({Name, " is ", Size, " Bytes: about ", Disks, Disks == 1 ? " disk" : " disks",
       " like the one in the drive", More, "."});
}

}  // namespace

void Create_Span(Span_File& Source, Span_File& Target, Span_File& Check, Drive_Number T_Disk,
                 bool& OK, bool& Stop) {
  // The digests of the section as it went out, and of the whole source so far (and as it was
  // before the section, should the section go out again).
  Sha256 Sent, Whole, Whole_Before, So_Far;
  Check_Record Record;
  Start_Digests();
  if (!Sha256_Start(Sent) || !Sha256_Start(Whole) || !Sha256_Start(Whole_Before) ||
      !Sha256_Start(So_Far))
    InOutRes = Error_No_Digest;
  else if (!Random_Bytes(Record.Set, sizeof Record.Set))
    InOutRes = Error_General_Failure;
  CheckIO();
  Record.Source_Name = Shown_Source_Name();
  Record.Recovery_Count = Options.Recovery_Sections;
  // The sections as they went out, for the recovery sections.
  std::vector<Recovered_Section> Layout;
  // The volume whose sections were last read back through its driver only, and were told so.
  uint64_t Told_Driver_Volume = 0;

  // A section written again on its own is as long as it was; the whole source's digest is not
  // taken then.
  int64_t Fixed_Length = -1;
  enum class Went { Out, Lost, No_Room };

  // Copies one section onto a disk with Free bytes free and reads it back from its disk; Lost when
  // what came back is not what went out: the disk loses data, and the section and its check file
  // are erased again, as on a disk too small for a section of a fixed length (No_Room).
  auto Single_Span = [&](int64_t& Target_Left, int64_t Free) {
    auto Write_Span_Size = [](int64_t Size) {
      Say({"                          ", Size, " Bytes transferring."});
    };
    // A section of a fixed length must go whole on one disk.
    auto No_Room = [&] {
      Erase_With_Check_File(Target, Check);
      Say({"The disk has no room for ", Section_Entry(Span_No), ": it takes ", Fixed_Length,
           " Bytes."});
      return Went::No_Room;
    };
    const int64_t Offset = Record.Source_Size - Target_Left;
    if (Fixed_Length >= 0 && Free < Fixed_Length) return No_Room();
    int64_t Length = Fixed_Length >= 0 ? Fixed_Length : Section_Length(Target_Left, Free);
    Write_Span_Size(Length);
    Copy_Digest(Whole_Before, Whole);
    // A set of one section has one digest: the source's is the section's.
    const bool Whole_Source = Offset == 0 && Length == Record.Source_Size;
    const bool Takes_Whole = Fixed_Length < 0 && !Whole_Source;
    Section_Progress Progress;
    Progress_Begin(Progress, Length, true);
    Progress_Of_Set(Progress, Span_No, Sections_About);
    // A medium may take fewer bytes than it reported (ext file systems spend blocks of their
    // own): the section then ends where the medium did.
    int64_t Written = Copy_Run(Source, Target, Length, When_Full::Ends_Section,
                               {&Sent, Takes_Whole ? &Whole : nullptr}, Progress);
    // With recovery sections, a section leaves room on its disk for what a recovery section
    // holds beyond the longest section's bytes, so that a disk like this one takes a recovery
    // section: the disk's size is what it took where it filled up, else what it had free.
    const int64_t Room =
        Fixed_Length < 0 ? Recovery_Room(Record.Source_Size, Free, Options.Recovery_Sections) : 0;
    const int64_t Keep = std::min(Written, (Written < Length ? Written : Free) - Room);
    if (Room > 0 && Keep > 0 && Keep < Written) {
      Cut_File(Target, Keep);
      CheckIO();
      // The digests took the bytes cut off: they are taken again, of the bytes kept.
      Sha256_Digest Dropped;
      Finish_Digest(Sent, Dropped);
      if (Takes_Whole) Copy_Digest(Whole, Whole_Before);
      if (!Digest_Range(Source, Offset, Keep, Sent, Takes_Whole ? &Whole : nullptr))
        InOutRes = Error_Read_Fault;
      CheckIO();
      Seek(Source, Offset + Keep);
      CheckIO();
      Written = Keep;
    }
    if (Whole_Source && Fixed_Length < 0 && Written < Length) Copy_Digest(Whole, Sent);
    FlushFile(Target);
    CheckIO();
    Sha256_Digest Out;
    Finish_Digest(Sent, Out);
    const Read_Back_Result Back = Read_Back(Target, Written, Source, Offset, Progress);
    Progress_End(Progress);
    // A section that did not come back goes to another disk anyway.
    if (Back.Same && Back.Reach == Read_Reach::Driver && Target.Id.Device != Told_Driver_Volume) {
      Told_Driver_Volume = Target.Id.Device;
      Say(
          {"The sections on this stick were read back through its driver, not from the stick "
           "itself: check them with sha256sum -c once it is plugged in again."});
    }
    if (Fixed_Length >= 0 && Back.Same && Written < Length) {
      Seek(Source, Offset);
      CheckIO();
      return No_Room();
    }
    if (!Back.Same) {
      Say({"ERROR! ", Target.Name,
           " reads back other bytes than were written - the disk loses data."});
      Erase_With_Check_File(Target, Check);
      Seek(Source, Offset);
      CheckIO();
      Copy_Digest(Whole, Whole_Before);
      return Went::Lost;
    }
    Target_Left -= Written;
    // A disk that took fewer bytes than it had free tells the size of the next ones better.
    if (Written > 0 && Target_Left > 0)
      Sections_About = Sections_Of_Set(Span_No, Target_Left, Written);
    Layout.push_back({Offset, Written, Out});
    if (Target_Left == 0 && Fixed_Length < 0) {
      if (Whole_Source)
        Record.Source_Sha = Out;
      else
        Finish_Digest(Whole, Record.Source_Sha);
    }
    // A section before the last tells the digest of the source up to its end: a split that goes
    // on after it checks the source against it. A section written again on its own has it from
    // the source's check against its set.
    if (Fixed_Length < 0) {
      Record.Has_So_Far = Target_Left != 0;
      if (Record.Has_So_Far) {
        Copy_Digest(So_Far, Whole);
        Finish_Digest(So_Far, Record.So_Far_Sha);
      }
    }
    if (Check.Fd >= 0) {
      Record.Number = Span_No;
      Record.Offset = Offset;
      Record.Length = Written;
      Record.Section_Sha = Out;
      Record.Entry = Entry_Of_Name(Target.Name);
      Write_Check_File(Check, Format_Check_Record(Record));
    }
    return Went::Out;
  };

  int64_t Source_Left = FileSizeOf(Source);
  CheckIO();
  Record.Source_Size = Source_Left;
  bool Stale_Left = false;
  if (Options.Only_Section > 0) {
    // One section written again on its own, where the check files of its set say it lies.
    if (!Find_Section_Place(Source, Options.Only_Section, Record, Stop)) return;
    Span_No = Record.Number;
    Fixed_Length = Record.Length;
    Source_Left = Record.Source_Size - Record.Offset;
    for (;;) {
      Seek(Source, Record.Offset);
      CheckIO();
      New_Section_Disk(Target, Check, T_Disk, Stop);
      if (Stop) {
        Say({"Spanning stopped: ", Section_Entry(Span_No), " was not written."});
        CloseFile(Source);
        CheckIO();
        return;
      }
      Say({"Spanning Section (", Span_No, ")..... ", Source_Left, " Bytes remaining."});
      int64_t Left = Source_Left;
      if (Single_Span(Left, DiskFree(T_Disk, Target)) == Went::Out) break;
    }
    CloseFile(Target);
    CheckIO();
    CloseFile(Source);
    CheckIO();
    Say({Section_Entry(Span_No), " of ", Record.Source_Name, " is written again, whole."});
    OK = true;
    return;
  }
  if (Options.Resume) {
    // The earlier run's sticks hold the sections up to the one in the drive: the split goes on
    // after it, in the same set.
    if (!Find_Resume_Point(Source, Record, Whole, Source_Left)) return;
    if (Source_Left == 0) {
      CloseFile(Source);
      CheckIO();
      Sha256_Digest All;
      Finish_Digest(Whole, All);
      if (!(All == Record.Source_Sha)) {
        Say({"ERROR! The source is not what its sections were made of: it has changed since."});
        return;
      }
      Say({Record.Source_Name, " is split whole already: ", Section_Entry(Span_No),
           " holds its end."});
      Say({"SHA-256 of ", Record.Source_Name, ": ", Hex_Of(All)});
      OK = true;
      return;
    }
    // The sections still to come are about as long as the one in the drive.
    Sections_About = Sections_Of_Set(Span_No, Source_Left, Record.Length);
    New_Span_File(Target, Check, T_Disk, Stop);
  } else {
    // Section 1 was created with the names; its check file is made before its disk is measured.
    Make_First_Check_File(Target, Check, T_Disk);
  }
  // The plan is said once, at a split's start; a resumed one has said where it goes on.
  bool Planned = Options.Resume;
  // An empty source has its one empty section.
  if (!Stop) do {
      const int64_t Free = DiskFree(T_Disk, Target);
      if (Free > 0) Sections_About = Sections_Of_Set(Span_No - 1, Source_Left, Free);
      if (!Planned) Say_Plan(Record.Source_Name, Source_Left, Free);
      Planned = true;
      Say({"Spanning Section (", Span_No, ")..... ", Source_Left, " Bytes remaining."});
      if (Single_Span(Source_Left, Free) != Went::Out) {
        // The same section goes out again, on another disk.
        Out_User_Disk_Error();
        Create_Span_File(Target, Check, T_Disk);
        continue;
      }
      if (!Remove_Stale_Sections(Target)) Stale_Left = true;
      CloseFile(Target);
      CheckIO();
      if (Source_Left != 0) New_Span_File(Target, Check, T_Disk, Stop);
    } while (Source_Left != 0 && !Stop);
  const bool Recovered = Source_Left != 0 || Options.Recovery_Sections == 0 ||
                         Write_Recovery_Sections(Source, Record, Layout, T_Disk, Target, Check);
  CloseFile(Source);
  CheckIO();
  if (Source_Left != 0) {
    Say({"Spanning stopped: ", Source_Left, " Bytes of the source were not written."});
    return;
  }
  if (!Recovered) return;
  Say({"SHA-256 of ", Record.Source_Name, ": ", Hex_Of(Record.Source_Sha)});
  // The whole source went out, but a file of an earlier split that would be joined with it is
  // still there.
  OK = !Stale_Left;
}
