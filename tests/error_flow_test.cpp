// The flow of errors inside the program: a system call broken off by a signal is made again, and
// one operation's own result is kept apart from the error the run has pending.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error_numbers.h"
#include "platform/retry.h"

namespace {

// A call that is broken off Interrupted times, then ends as Last does.
struct Flaky_Call {
  int Interrupted;
  int Last_Result;
  int Last_Errno;
  int Calls = 0;
  int operator()() {
    ++Calls;
    if (Calls <= Interrupted) {
      errno = EINTR;
      return -1;
    }
    errno = Last_Errno;
    return Last_Result;
  }
};

TEST(RetryEintr, MakesTheCallAgainOnlyWhileASignalBreaksItOff) {
  const struct {
    int interrupted, result, error, calls;
  } cases[] = {
      {0, 7, 0, 1},        // done at once
      {3, 7, 0, 4},        // broken off three times, then done
      {2, -1, EIO, 3},     // broken off, then failed: the failure is given
      {0, -1, EAGAIN, 1},  // another failure is not retried
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interrupted);
    Flaky_Call Call{c.interrupted, c.result, c.error};
    const int Result = retry_eintr([&] { return Call(); });
    const int Error = errno;
    EXPECT_EQ(Result, c.result);
    EXPECT_EQ(Call.Calls, c.calls);
    EXPECT_EQ(Error, c.error);
  }
}

TEST(RetryEintr, GivesTheInterruptedFailureOnceAskedToGiveUp) {
  Flaky_Call Call{5, 7, 0};
  int Asked = 0;
  const int Result = retry_eintr([&] { return Call(); }, [&] { return ++Asked == 2; });
  const int Error = errno;
  EXPECT_EQ(Result, -1);
  EXPECT_EQ(Error, EINTR);
  EXPECT_EQ(Call.Calls, 2);
}

TEST(OwnIoResult, HoldsOnlyItsOperationsResultAndBringsThePendingErrorBack) {
  InOutRes = Error_Disk_Full;
  {
    Own_Io_Result Step;
    EXPECT_EQ(InOutRes, Error_None);
    InOutRes = Error_Read_Fault;
    EXPECT_EQ(Step.Take(), Error_Read_Fault);
    EXPECT_EQ(InOutRes, Error_None);
    InOutRes = Error_Write_Fault;  // left and not taken: dropped
  }
  EXPECT_EQ(InOutRes, Error_Disk_Full);
  InOutRes = Error_None;
}

}  // namespace
