// Completion of the command line's words: commands, options, and profile names after the options
// that take one, and the lines each shell reads.
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarrytide {
namespace {

std::vector<std::string> values(const std::vector<Candidate>& candidates) {
  std::vector<std::string> result;
  for (const auto& candidate : candidates) result.push_back(candidate.value);
  return result;
}

std::vector<std::string> complete(std::vector<std::string> words) {
  static const CommandDef table = build_command();
  words.insert(words.begin(), "quarrytide");
  // "downloads" and "mes photos" are profiles of no collection of their own (copy targets).
  return values(complete_words(table, words, [](NameKind kind) {
    if (kind == NameKind::Collections) return std::vector<std::string>{"docs", "photos"};
    return std::vector<std::string>{"docs", "downloads", "mes photos", "photos"};
  }));
}

using Names = std::vector<std::string>;

TEST(CompletionTest, CompletesCommandsOptionsAndProfileNames) {
  struct Case {
    std::vector<std::string> words;
    Names expected;
  };
  const Case cases[] = {
      {{"backup", "-c", "do"}, {"docs"}},
      {{"backup", "--collection", ""}, {"docs", "photos"}},
      {{"copy", "--repo", "ph"}, {"photos"}},
      {{"copy", "--repo", "do"}, {"docs", "downloads"}},
      {{"recreate", "--from", "d"}, {"docs", "downloads"}},
      {{"backup", "-c", "Do"}, {}},
      {{"backup", "--collection=do"}, {"--collection=docs"}},
      // A name typed with the shell's quoting still matches.
      {{"copy", "-r", "mes\\ p"}, {"mes photos"}},
      {{"copy", "-r", "'mes p"}, {"mes photos"}},
      {{"copy", "-r", "\"mes photos\""}, {"mes photos"}},
      {{"backup", "-c", "docs", "--dry"}, {"--dry-run"}},
      {{"ba"}, {"backup"}},
      {{"c"}, {"copy", "check", "collections"}},
      {{"collections", "x"}, {}},
      {{"--vers"}, {"--version"}},
      {{"restore", "--to", ""}, {}},  // a path: the shell's own completion
  };
  for (const auto& c : cases) {
    EXPECT_EQ(complete(c.words), c.expected) << testing::PrintToString(c.words);
  }
}

TEST(CompletionTest, OptionsOfACommandIncludeTheGlobalOnes) {
  const auto options = complete({"backup", "--"});
  EXPECT_NE(std::ranges::find(options, "--json"), options.end());
  EXPECT_NE(std::ranges::find(options, "--collection"), options.end());
  EXPECT_NE(std::ranges::find(options, "--help"), options.end());
  EXPECT_EQ(std::ranges::find(options, "--version"), options.end());
}

TEST(CompletionTest, ProfileNamesMatchByBytePrefix) {
  const Names names{"home", "Home", "ho"};
  EXPECT_EQ(complete_profile_names("ho", names), (Names{"home", "ho"}));
  EXPECT_EQ(complete_profile_names("", names), names);
  EXPECT_TRUE(complete_profile_names("x", names).empty());
}

TEST(CompletionTest, LinesLeaveOutNamesWithControlCharactersAndGiveFishTheHelp) {
  const std::vector<Candidate> candidates{{"docs", "the documents"}, {"bad\nname", ""}, {"tab\tname", ""},
                                          {"esc\x1b[31m", ""}, {"photos", ""}};
  EXPECT_EQ(format_candidates(Shell::Bash, candidates), "docs\nphotos\n");
  EXPECT_EQ(format_candidates(Shell::Fish, candidates), "docs\tthe documents\nphotos\n");
}

TEST(CompletionTest, NamesAreQuotedForTheShellsThatInsertThemAsTheyStand) {
  const std::vector<Candidate> candidates{{"mes photos", {}, true}, {"it's$", {}, true}, {"fotografie-è", {}, true},
                                          {"--collection=a b", {}, true}, {"a b", "a command's text", false}};
  const std::string quoted = "mes\\ photos\nit\\'s\\$\nfotografie-è\n--collection=a\\ b\na b\n";
  EXPECT_EQ(format_candidates(Shell::Bash, candidates), quoted);
  EXPECT_EQ(format_candidates(Shell::Zsh, candidates), quoted);
  EXPECT_EQ(format_candidates(Shell::Fish, candidates),
            "mes photos\nit's$\nfotografie-è\n--collection=a b\na b\ta command's text\n");
}

TEST(CompletionTest, EachShellHasARegistrationScript) {
  EXPECT_EQ(parse_shell("powershell"), std::nullopt);
  for (const auto* name : {"bash", "zsh", "fish"}) {
    const auto shell = parse_shell(name);
    ASSERT_TRUE(shell) << name;
    const std::string script = registration_script(*shell, "quarrytide");
    EXPECT_NE(script.find("COMPLETE=" + std::string(name)), std::string::npos) << script;
  }
}

}  // namespace
}  // namespace quarrytide
