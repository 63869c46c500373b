// SHA-256 without the system's OpenSSL configuration: a split and a join hash the same, quickly,
// whatever configuration the environment names, and open none of its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/harness/volumes.h"
#include "tests/harness/vorn_runs.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A configuration that loads only the null provider: whatever asks the default library context
// for SHA-256 then gets nothing.
constexpr const char* default_provider_off =
    "openssl_conf = init\n"
    "[init]\n"
    "providers = providers\n"
    "[providers]\n"
    "null = null_provider\n"
    "[null_provider]\n"
    "activate = 1\n";

TEST(Sha256, NoOpenSslConfigurationStopsSlowsOrChangesASplitOrAJoin) {
  REQUIRE_VOLUMES();
  enum class Kind { missing, fifo, text };
  struct Case {
    const char* what;
    Kind kind;
    const char* text;
  } const cases[] = {
      {"OPENSSL_CONF names a missing file", Kind::missing, ""},
      {"OPENSSL_CONF names a FIFO that no one writes", Kind::fifo, ""},
      {"the configuration turns the default provider off", Kind::text, default_provider_off},
      {"the configuration is not one", Kind::text, "[[[ \x01\x02 = = =\n.include /nowhere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Split_Setup setup(40000, 3, 16384);
    const fs::path conf = setup.scratch.path("openssl.cnf");
    if (c.kind == Kind::fifo) {
      ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    }
    if (c.kind == Kind::text) write_file(conf, c.text);
    Start_Options options = setup.options();
    options.env.emplace_back("OPENSSL_CONF", conf.string());

    // A run that read the FIFO would wait for a writer for good; one that honoured the
    // configuration would have no digest.
    Pty_Session split;
    const Exit_Status split_status = split_over_disks(split, setup.drive, setup.disks, options, 5s);
    ASSERT_EQ(split_status.code, 0) << describe(split_status) << "\n" << visible(screen(split));
    EXPECT_EQ(screen(split), finished_split(setup.source(), {16384, 16384, 7232}));

    const fs::path set = setup.scratch.path("set");
    fs::create_directory(set);
    for (std::size_t i = 0; i < setup.disks.size(); ++i) {
      const int number = static_cast<int>(i) + 1;
      EXPECT_EQ(sha256sum_check(setup.disks[i].store, check_name(number)), 0)
          << "sha256sum -c " << check_name(number);
      for (const std::string& name : {section_name(number), check_name(number)})
        fs::copy_file(setup.disks[i].store / name, set / name);
    }
    options.args = {"D", "set/", "joined.bin"};
    Pty_Session join;
    ASSERT_TRUE(start(join, options));
    const Exit_Status join_status = wait_exit(join, 5s);
    EXPECT_EQ(join_status.code, 0) << describe(join_status) << "\n" << visible(screen(join));
    EXPECT_EQ(screen(join),
              banner() + rebuild_line("big.bin", 40000, "joined.bin") + split_completion(40000));
    EXPECT_EQ(read_file(setup.scratch.path("joined.bin")), read_file(setup.source()));
  }
}

// Even a configuration that is there and sound is not read: the system's, and one named by
// OPENSSL_CONF.
TEST(Sha256, ASplitOpensNoFileOfTheOpenSslConfiguration) {
  REQUIRE_VOLUMES();
  REQUIRE_STRACE();
  Split_Setup setup(10000, 1, 16384);
  const fs::path conf = setup.scratch.path("own-openssl.cnf");
  write_file(conf, "openssl_conf = init\n[init]\n");
  Start_Options options = setup.options();
  options.env.emplace_back("OPENSSL_CONF", conf.string());
  const fs::path log = setup.scratch.path("opens.log");
  Pty_Session s;
  ASSERT_TRUE(start(s, traced(options, {"-e", "trace=open,openat,openat2"}, log)));
  const Exit_Status status = wait_exit(s);
  ASSERT_EQ(status.code, 0) << describe(status) << "\n" << visible(screen(s));
  std::ifstream in(log);
  std::string opens, section_open;
  for (std::string call; std::getline(in, call);) {
    opens += call + "\n";
    if (call.find("VORN1.SUB") != std::string::npos) section_open = call;
  }
  ASSERT_FALSE(section_open.empty()) << "the trace shows no open of the section:\n" << opens;
  for (const std::string& name : {std::string("openssl"), std::string(".cnf")})
    EXPECT_EQ(opens.find(name), std::string::npos) << "an open of " << name << ":\n" << opens;
}

}  // namespace
