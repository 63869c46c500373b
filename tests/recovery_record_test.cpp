// Recovery records, in-process: the text of a recovery section's check file read back strictly,
// and thousands of damaged texts that must neither crash the reader nor pass as a record.
#include "sections/recovery_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/damaged_text.h"

namespace {

// Builds recovery records in memory and plays Format_Recovery_Record and Parse_Recovery_Record
// against each other, with no disk involved. Record lays sections of the given lengths end to end
// and fills the digests with fixed bytes, so the formatted text is predictable enough for the
// tests to search and edit. The tests then check that a formatted record parses back to the same
// text, that single edits to a good text are refused, and that randomly damaged texts are either
// refused or format back exactly as they were read.
Recovery_Record Record(std::vector<int64_t> Lengths, int Number, int Count) {
  Recovery_Record R;
  for (int I = 0; I < 16; ++I) R.Set[I] = static_cast<uint8_t>(0x20 + I);
  R.Source_Name = "big file.iso";
  for (size_t I = 0; I < Lengths.size(); ++I) {
    Recovered_Section S;
    // Source_Size doubles as the running end of the sections, so the offset has to be taken before
    // this length is added: 4500, 4500, 1000 gives offsets 0, 4500, 9000 and a size of 10000,
    // figures the edited texts below search for.
    S.Offset = R.Source_Size;
    S.Length = Lengths[I];
    S.Sha.Bytes[0] = static_cast<uint8_t>(I + 1);
    R.Sections.push_back(S);
    R.Source_Size += Lengths[I];
    R.Length = std::max(R.Length, Lengths[I]);
  }
  R.Number = Number;
  R.Count = Count;
  // Needs the finished section list and the longest length, so it has to follow the loop.
  R.Digests_Length = Digest_Table_Length(R.Sections, Count, R.Length);
  R.Source_Sha.Bytes[31] = 9;
  R.Digests_Sha.Bytes[5] = 7;
  R.File_Sha.Bytes[1] = 3;
  R.Entry = Recovery_Entry(Number);
  return R;
}

TEST(RecoveryRecord, ReadsBackAsWrittenAndItsSizeDependsOnlyOnItsNumbers) {
  const Recovery_Record Cases[] = {
      Record({4500, 4500, 1000}, 1, 1),
      Record({0, 3 << 20, (3 << 20) + 1}, 2, 2),
      Record({1}, 4, 4),
      Record(std::vector<int64_t>(247, 1 << 20), 8, 8),
  };
  for (const Recovery_Record& R : Cases) {
    const std::string Text = Format_Recovery_Record(R);
    Recovery_Record Back;
    ASSERT_TRUE(Parse_Recovery_Record(Text, Back)) << Text;
    EXPECT_EQ(Format_Recovery_Record(Back), Text);
    EXPECT_EQ(Back.Sections.size(), R.Sections.size());
    EXPECT_EQ(Back.Digests_Length, R.Digests_Length);
    // Only digest bytes differ in this copy, so equal sizes show that the text's length does not
    // hang on digest values.
    Recovery_Record Other = R;
    Other.File_Sha.Bytes[7] = 0xee;
    Other.Digests_Sha.Bytes[7] = 0xee;
    EXPECT_EQ(Format_Recovery_Record(Other).size(), Text.size()) << "its place is made before";
    // The 67 is 64 hex digits, two spaces and the newline. Byte 1 of File_Sha is 3, which puts
    // "03" at hex digits 2 and 3.
    EXPECT_EQ(Text.substr(Text.size() - R.Entry.size() - 67),
              std::string(64, '0').replace(2, 2, "03") + "  " + R.Entry + "\n")
        << "the line sha256sum -c checks";
  }
}

TEST(RecoveryRecord, AnythingButARecordAsItIsWrittenIsRefused) {
  const std::string Good = Format_Recovery_Record(Record({4500, 4500, 1000}, 2, 3));
  // Edits the first occurrence only, in a copy. A search text that is absent fails the test here
  // instead of making replace throw.
  auto Replaced = [&](const std::string& From, const std::string& To) {
    std::string Text = Good;
    size_t At = Text.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    return At == std::string::npos ? Good : Text.replace(At, From.size(), To);
  };
  // The oversized number is 2^64 + 1, which would wrap to 1 in unchecked 64-bit arithmetic. The
  // twenty-digit length still equals 4500, so it must be refused for its form, not its value.
  const struct {
    const char* What;
    std::string Text;
  } Cases[] = {
      {"empty", ""},
      {"cut short", Good.substr(0, Good.size() - 1)},
      {"another version", Replaced("recovery file 1", "recovery file 2")},
      {"a number past what 64 bits hold",
       Replaced("source size 10000", "source size 18446744073709551617")},
      {"twenty digits", Replaced("length 4500 ", "length 00000000000000004500 ")},
      {"a digest one digit too long", Replaced("sha256 01", "sha256 010")},
      {"recovery 0", Replaced("recovery 2 of 3", "recovery 0 of 3")},
      {"more recovery sections than the set has", Replaced("recovery 2 of 3", "recovery 4 of 3")},
      {"too many recovery sections", Replaced("recovery 2 of 3", "recovery 2 of 9")},
      {"another chunk size", Replaced("chunk 1048576", "chunk 65536")},
      {"a length that is not the longest section's",
       Replaced("of 3 length 4500", "of 3 length 4501")},
      {"sections with a gap", Replaced("section 2 offset 4500", "section 2 offset 4501")},
      {"sections out of order", Replaced("# section 2 ", "# section 3 ")},
      {"sections short of the source",
       Replaced("section 3 offset 9000 length 1000", "section 3 offset 9000 length 999")},
      {"a table of the wrong length", Replaced("digests length ", "digests length 1")},
      {"another recovery section's name", Replaced("  VORNR2.SUB", "  VORNR1.SUB")},
      {"a path for the name", Replaced("  VORNR2.SUB", "  ../VORNR2.SUB")},
      {"a carriage return", Replaced("VORNR2.SUB\n", "VORNR2.SUB\r\n")},
      {"a line too many", Good + "# more\n"},
  };
  for (const auto& C : Cases) {
    Recovery_Record R;
    EXPECT_FALSE(Parse_Recovery_Record(C.Text, R)) << C.What << ":\n" << C.Text;
  }
}

// Records broken at random. None may crash the reader (the test runs under the sanitizers), and
// whatever it still takes for a record must be one: its text exactly the record's own.
TEST(RecoveryRecord, ThousandsOfDamagedRecordsNeverCrashTheReaderNorPassAsSomethingElse) {
  std::mt19937_64 Random(20270103);
  const std::string Seeds[] = {Format_Recovery_Record(Record({4500, 4500, 1000}, 1, 2)),
                               Format_Recovery_Record(Record({0, 5 << 20}, 1, 1))};
  for (int Round = 0; Round < 5000; ++Round) {
    const std::string Text = damage::Damaged(Seeds[Round % 2], Random);
    Recovery_Record R;
    if (!Parse_Recovery_Record(Text, R)) continue;
    EXPECT_EQ(Format_Recovery_Record(R), Text);
    // Each section must begin where the one before ended. The second seed's empty first section
    // leaves End at 0, so its second section also starts at 0.
    int64_t End = 0;
    for (const Recovered_Section& S : R.Sections) {
      EXPECT_EQ(S.Offset, End);
      End += S.Length;
    }
    EXPECT_EQ(End, R.Source_Size);
  }
}

}  // namespace
