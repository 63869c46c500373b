// Error numbers: the program's one scale of failure, shared by every file operation, the console
// and the fatal report.
#pragma once

#include <cstddef>
#include <cstdint>

// The numbers the rest of the program tests or shows by name.
enum : uint16_t {
  Error_None = 0,
  Error_File_Not_Found = 2,
  Error_Path_Not_Found = 3,
  Error_Too_Many_Open_Files = 4,
  Error_Access_Denied = 5,
  Error_Invalid_Handle = 6,
  Error_Invalid_Drive = 15,
  Error_Lock_Violation = 33,  // another run holds the folder's lock
  Error_Read_Past_End = 100,
  Error_Disk_Full = 101,
  Error_File_Not_Open = 103,
  Error_Write_Protected = 150,
  Error_Drive_Not_Ready = 152,
  Error_Write_Fault = 160,
  Error_Read_Fault = 161,
  Error_General_Failure = 162,
  Error_Range_Check = 201,
  Error_No_Digest = 204,  // the SHA-256 library failed
};

// The error number left by the last file or console operation that failed; 0 while none is pending.
// Operations that return their error (OpenFile, CreateFile) leave it at 0.
extern uint16_t InOutRes;

// One operation's own result, kept apart from the run's. Made before the operation, it sets aside
// the error pending then, so that InOutRes holds only what the operation leaves; Take() hands that
// over and leaves none pending; at the end of its scope the error set aside is pending again, and
// what the operation left and nobody took is dropped. For a step whose failure is told in its own
// way (a check file that cannot be made, a read-back that differs), and for a close after a
// failure, which must not hide that first failure.
struct Own_Io_Result {
  Own_Io_Result() : Set_Aside(InOutRes) { InOutRes = Error_None; }
  ~Own_Io_Result() { InOutRes = Set_Aside; }
  Own_Io_Result(const Own_Io_Result&) = delete;
  Own_Io_Result& operator=(const Own_Io_Result&) = delete;
  uint16_t Take() {
    const uint16_t E = InOutRes;
    InOutRes = Error_None;
    return E;
  }
  uint16_t Set_Aside;
};

// What the failed system call was doing: EIO means a read fault or a write fault depending on it.
enum class Io_Kind { Read, Write, Other };

// The file operation that left error E pending, where one did and it was noted: what was being
// done ("writing") and the file's name as the program shows it; false otherwise.
bool Failure_Of(uint16_t E, const char*& Doing, const char*& Name);

// Forgets the noted file operation: no error is pending, so a later one is not its.
void Forget_Failure();

// What an error number means, in a few words for the user ("the disk is full").
struct Error_Meaning {
  uint16_t Number;
  const char* Meaning;
};

// Every number the program gives, with its meaning, in order: the one table of them, which the
// manual's table follows.
extern const Error_Meaning Error_Meanings[];
extern const size_t Error_Meaning_Count;

// The meaning of error number E; null for a number the program never gives.
const char* Meaning_Of(uint16_t E);

// The error number for a failed system call's errno. Never 0 and never 1 (exit status 1 means "job
// not done", not a failure of the host).
uint16_t Host_Error_Number(int Errno_Value, Io_Kind Kind);
