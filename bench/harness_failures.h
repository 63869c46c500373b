// The test harness's failures, which in the bench become the error of the case that drove it.
#pragma once

#include <string>

namespace bench {

// From now on the harness's failures are kept, not printed; call once, early in main().
void keep_harness_failures();

// Throws an error of `what` with the harness's failures since the last such throw.
[[noreturn]] void harness_failed(const std::string& what);

}  // namespace bench
