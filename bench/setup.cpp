// The settings of one bench run.
#include "bench/setup.h"

#include <string>

namespace bench {

std::string Setup::size_text() const {
  const std::uint64_t mib = source_bytes >> 20;
  return mib >= 1024 && mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB"
                                        : std::to_string(mib) + " MiB";
}

}  // namespace bench
