// The real executable answers --version and --help.
#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "version.hpp"

namespace quarrytide {
namespace {

TEST(Executable, PrintsItsVersion) {
  auto result = run_program({QUARRYTIDE_EXE, "--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "quarrytide " + std::string(program_version) + "\n");
}

TEST(Executable, PrintsHelp) {
  auto result = run_program({QUARRYTIDE_EXE, "--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Usage: quarrytide"), std::string::npos);
}

}  // namespace
}  // namespace quarrytide
