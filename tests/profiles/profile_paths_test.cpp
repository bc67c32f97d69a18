#include "profiles/profile_paths.hpp"

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

TEST(ProfilePaths, NormalisesLexically) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"a/b/../c/", "a/c"}, {"./a/./b", "a/b"},   {"a//b///", "a/b"},   {"/a/b/..", "/a"},
      {"/../x", "/x"},      {"/", "/"},           {"../x", "../x"},     {"a/../../b", "../b"},
      {"../..", "../.."},   {"a/..", ""},         {"docs/", "docs"},    {"/data//x/.", "/data/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path_lexically(c.path), fs::path(c.want)) << c.path;
}

TEST(ProfilePaths, ResolvesThroughTheLongestExistingAncestor) {
  const TemporaryFolder temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  fs::create_directory_symlink("not-yet/inside", root / "dangling");
  fs::create_directory_symlink("loop-b", root / "loop-a");
  fs::create_directory_symlink("loop-a", root / "loop-b");

  EXPECT_EQ(resolve_path(root / "link/new/../sub", 40), root / "real/sub");
  EXPECT_EQ(resolve_path(root / "missing/a", 40), root / "missing/a");
  // A dangling link is followed relative to its own folder, missing folders and all.
  EXPECT_EQ(resolve_path(root / "dangling/x", 40), root / "not-yet/inside/x");
  EXPECT_EQ(resolve_path(root / "dangling/x", 0), root / "dangling/x");
  // A loop spends the limit, then the path resolves through the folder that holds it.
  EXPECT_EQ(resolve_path(root / "loop-a/x", 3), root / "loop-b/x");
}

}  // namespace
}  // namespace quarrytide
