// Check records, in-process: the text a check file holds, read back strictly, and a few thousand
// damaged texts that must neither crash the reader nor be taken for records they are not.
#include "sections/check_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "sections/record_text.h"
#include "tests/damaged_text.h"

namespace {

// Builds sample check records and passes them through Format_Check_Record and Parse_Check_Record,
// to pin down both the written text and how strictly it is read back. Record fills a record with
// fixed byte patterns, so the tests can look for known digits in the text. One test compares
// records after a round trip through Same, one edits a single good text in named ways that must
// all be refused, and the last applies random damage and checks whatever the reader still accepts.
Check_Record Record(int64_t Size, uint16_t Number, int64_t Offset, int64_t Length) {
  Check_Record R;
  for (int I = 0; I < 16; ++I) R.Set[I] = static_cast<uint8_t>(0x10 + I);
  R.Source_Name = "big file.iso";
  R.Source_Size = Size;
  R.Number = Number;
  R.Offset = Offset;
  R.Length = Length;
  for (int I = 0; I < 32; ++I) {
    R.Section_Sha.Bytes[I] = static_cast<uint8_t>(I * 7);
    // Only a section that ends where the source ends carries the source's digest: 9000 + 1000 of
    // 10000 does, 0 + 4500 leaves all 32 bytes zero.
    R.Source_Sha.Bytes[I] = Offset + Length == Size ? static_cast<uint8_t>(255 - I) : 0;
  }
  R.Entry = "VORN" + std::to_string(Number) + ".SUB";
  return R;
}

// Compares field by field, so a field added to Check_Record must be added here too, or the
// round-trip test will not notice its loss.
bool Same(const Check_Record& A, const Check_Record& B) {
  return std::equal(A.Set, A.Set + 16, B.Set) && A.Source_Name == B.Source_Name &&
         A.Source_Size == B.Source_Size && A.Number == B.Number && A.Offset == B.Offset &&
         A.Length == B.Length && A.Section_Sha == B.Section_Sha && A.Source_Sha == B.Source_Sha &&
         A.Entry == B.Entry;
}

TEST(CheckRecord, IsOneSizeForEverySectionOfASourceAndReadsBackAsWritten) {
  constexpr int64_t Most = std::numeric_limits<int64_t>::max();
  // The empty source counts as its own last section, since 0 + 0 equals its size. Most - 1 plus 1
  // reaches the largest 64-bit value without overflowing.
  const Check_Record Cases[] = {
      Record(0, 1, 0, 0),
      Record(10000, 1, 0, 4500),
      Record(10000, 3, 9000, 1000),  // the last: it carries the source's digest
      Record(Most, 65535, Most - 1, 1),
      Record(Most, 2, 1, 2),
  };
  for (const Check_Record& R : Cases) {
    const std::string Text = Format_Check_Record(R);
    // The size may grow only with the entry's name: VORN65535.SUB is 4 characters longer than
    // VORN1.SUB, while longer numbers elsewhere must not change it.
    EXPECT_EQ(Text.size(), Check_Record_Size("big file.iso", "VORN1.SUB") +
                               (R.Entry.size() - std::string("VORN1.SUB").size()))
        << Text;
    Check_Record Back;
    ASSERT_TRUE(Parse_Check_Record(Text, Back)) << Text;
    EXPECT_TRUE(Same(Back, R)) << Text;
    // 67 is 64 hex digits, two blanks and the newline, so this takes the whole last line.
    EXPECT_EQ(Text.substr(Text.size() - R.Entry.size() - 67),
              Hex_Of(R.Section_Sha) + "  " + R.Entry + "\n")
        << "the line sha256sum -c checks";
  }
}

TEST(CheckRecord, AnythingButARecordAsItIsWrittenIsRefused) {
  const std::string Good = Format_Check_Record(Record(10000, 2, 4500, 4500));
  // Edits the first match only. If the wording looked for is gone, the expectation fails here,
  // instead of the case quietly testing an undamaged text.
  auto Replaced = [&](const std::string& From, const std::string& To) {
    std::string Text = Good;
    size_t At = Text.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    return At == std::string::npos ? Good : Text.replace(At, From.size(), To);
  };
  // Good covers 4500 to 9000 of 10000 bytes, so its source digest is zero. Length 5501 ends at
  // 10001, past the source; 5500 ends exactly at 10000, where the zero digest is what makes it
  // wrong.
  const struct {
    const char* What;
    std::string Text;
  } Cases[] = {
      {"empty", ""},
      {"cut short", Good.substr(0, Good.size() - 1)},
      {"cut after a line", Good.substr(0, Good.find('\n') + 1)},
      {"another version", Replaced("check file 1", "check file 2")},
      {"a set one digit too long", Replaced("1011121314", "10111213140")},
      {"an upper-case digest", Replaced("00070e15", "00070E15")},
      {"a short set", Replaced("# set 10111213", "# set 101112")},
      {"a leading zero", Replaced("offset 4500", "offset 04500")},
      {"a sign", Replaced("length 4500", "length +4500")},
      {"a number past what 64 bits hold",
       Replaced("source size 10000", "source size 99999999999999999999")},
      {"section 0", Replaced("section 2 ", "section 0 ")},
      {"section 65536", Replaced("section 2 ", "section 65536 ")},
      {"past the source's end", Replaced("length 4500", "length 5501")},
      {"reaching the end without the source's digest", Replaced("length 4500", "length 5500")},
      {"a control character in the name", Replaced("big file", "big\tfile")},
      {"a path for the section", Replaced("  VORN2.SUB", "  ../VORN2.SUB")},
      {"two blanks missing", Replaced("  VORN2.SUB", " VORN2.SUB")},
      {"padding that is not blank", Replaced("#   ", "#x  ")},
      {"a carriage return", Replaced("VORN2.SUB\n", "VORN2.SUB\r\n")},
      {"a line too many", Good + "# more\n"},
  };
  for (const auto& C : Cases) {
    Check_Record R;
    EXPECT_FALSE(Parse_Check_Record(C.Text, R)) << C.What << ":\n" << C.Text;
  }
}

// Numbers and digests that a reader taking them field by field could misread: a number of 20 digits
// wraps past 2^64 back into range (2^64 + 10000 is 10000 again), and a digest one digit too long
// or too short still has 32 bytes' worth of digits at its front. Each is refused, in every field.
TEST(CheckRecord, ANumberPast64BitsOrADigestOfAnotherLengthIsRefusedInEveryField) {
  const std::string middle = Format_Check_Record(Record(10000, 2, 4500, 4500));
  const std::string last = Format_Check_Record(Record(10000, 3, 9000, 1000));
  auto replaced = [](const std::string& good, const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? good : text.replace(at, from.size(), to);
  };
  // The padding line one blank shorter for each digit more, so that the record keeps its size.
  auto widened = [&](const std::string& good, const std::string& from, const std::string& to) {
    return replaced(replaced(good, from, to), std::string(to.size() - from.size(), ' ') + "\n",
                    "\n");
  };
  const std::string section_sha = Hex_Of(Record(10000, 2, 4500, 4500).Section_Sha);
  const std::string source_sha = Hex_Of(Record(10000, 3, 9000, 1000).Source_Sha);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a source size 2^64 past its own",
       widened(middle, "size 10000", "size 18446744073709561616")},
      {"an offset 2^64 past its own",
       widened(middle, "offset 4500", "offset 18446744073709556116")},
      {"a length 2^64 past its own", widened(middle, "length 4500", "length 18446744073709556116")},
      {"a section number 2^64 past its own",
       widened(middle, "section 2 ", "section 18446744073709551618 ")},
      {"the largest 20-digit number", widened(middle, "size 10000", "size 99999999999999999999")},
      {"a section digest one digit too long",
       replaced(middle, section_sha + "  ", section_sha + "0  ")},
      {"a section digest one digit short",
       replaced(middle, section_sha + "  ", section_sha.substr(1) + "  ")},
      {"a source digest one digit too long", replaced(last, source_sha + "\n", source_sha + "0\n")},
      {"a source digest one digit short",
       replaced(last, source_sha + "\n", source_sha.substr(1) + "\n")},
  };
  for (const auto& c : cases) {
    Check_Record R;
    EXPECT_FALSE(Parse_Check_Record(c.text, R)) << c.what << ":\n" << c.text;
  }
}

// The pieces a record is read by, on their own: a record is also refused when it does not read
// back as written, which hides how its numbers and digests are taken. A number is taken only while
// it fits an int64_t, never wrapped past 2^64 into a small one; hex only at its exact length.
TEST(RecordText, ANumberPast64BitsOrHexOfAnotherLengthIsNotTaken) {
  const struct {
    const char* text;
    bool taken;
    int64_t value;
    const char* left;
  } numbers[] = {
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max(), ""},
      {"10000 offset 0", true, 10000, " offset 0"},
      {"9223372036854775808", false, 0, ""},
      {"18446744073709551616", false, 0, ""},  // 2^64, which wraps to 0
      {"18446744073709561616", false, 0, ""},  // 2^64 + 10000
      {"99999999999999999999", false, 0, ""},
      {"018446744073709561616", false, 0, ""},
  };
  for (const auto& n : numbers) {
    std::string_view line = n.text;
    int64_t value = -1;
    EXPECT_EQ(Take_Number(line, value), n.taken) << n.text;
    if (n.taken) {
      EXPECT_EQ(value, n.value) << n.text;
      EXPECT_EQ(line, n.left) << n.text;
    }
  }
  const struct {
    const char* text;
    bool taken;
  } hex[] = {
      {"0123abcd", true}, {"0123abcd0", false}, {"0123abcd00", false},
      {"0123abc", false}, {"0123ABCD", false},  {"", false},
  };
  for (const auto& h : hex) {
    uint8_t bytes[4] = {};
    EXPECT_EQ(Unhex(h.text, bytes, sizeof bytes), h.taken) << h.text;
    if (h.taken) {
      EXPECT_EQ(Hex(bytes, sizeof bytes), h.text);
    }
  }
}

// Records broken at random: flipped, inserted and removed bytes, lines cut or doubled, digits
// swapped for huge numbers. None may crash the reader (the test runs under the sanitizers), and
// whatever it still takes for a record must be one: its section inside its source, and its text
// exactly the record's own.
TEST(CheckRecord, ThousandsOfDamagedRecordsNeverCrashTheReaderNorPassAsSomethingElse) {
  std::mt19937_64 Random(20261221);
  const std::string Seeds[] = {Format_Check_Record(Record(10000, 2, 4500, 4500)),
                               Format_Check_Record(Record(10000, 3, 9000, 1000)),
                               Format_Check_Record(Record(0, 1, 0, 0))};
  int Taken = 0;
  for (int Round = 0; Round < 5000; ++Round) {
    const std::string Text = damage::Damaged(Seeds[Round % 3], Random);
    Check_Record R;
    if (!Parse_Check_Record(Text, R)) continue;
    ++Taken;
    EXPECT_GE(R.Number, 1);
    EXPECT_GE(R.Offset, 0);
    EXPECT_GE(R.Length, 0);
    EXPECT_LE(R.Length, R.Source_Size - R.Offset);
    EXPECT_EQ(Format_Check_Record(R), Text);
  }
  // Most damage is seen; what passes is a record in its own right (a digit changed, say).
  EXPECT_LT(Taken, 500);
}

}  // namespace
