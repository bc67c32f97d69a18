// The real executable answers --version and --help.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/version.hpp"
#include "support/process.hpp"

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

TEST(Executable, ShowsHelpInTheLanguageOfTheFirstSetVariable) {
  // The top level's description is the program's own English text; the rest is translated.
  const std::string english = "Usage: quarrytide";
  const std::string italian = "Uso: quarrytide";
  struct Case {
    const char* label;
    std::map<std::string, std::optional<std::string>> environment;
    const std::string& want;
  };
  const Case cases[] = {
      {"LANG", {{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt},
                {"LANG", "it_IT.UTF-8"}}, italian},
      {"C first", {{"LANGUAGE", "C"}, {"LANG", "it_IT.UTF-8"}}, english},
      {"list", {{"LANGUAGE", "fr:it"}}, italian},
  };
  for (const auto& c : cases) {
    ProgramOptions options;
    options.environment = c.environment;
    auto result = run_program({QUARRYTIDE_EXE, "--help"}, options);
    EXPECT_NE(result.out.find(c.want), std::string::npos) << c.label << ": " << result.out;
  }
}

}  // namespace
}  // namespace quarrytide
