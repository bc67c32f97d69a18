/*
 * Checks read_tokens, which takes the admin and metrics tokens from the QUARRYTIDE_* settings or
 * from the admin-token file in the given folder, and writes that file from random bytes when
 * neither exists. Each test runs against a fresh temporary folder with all four token settings
 * removed and a CountingRandom whose bytes are predictable. FailingRandom is swapped in wherever
 * no bytes may be available. Failures come back as fault chains, checked either by their English
 * text or by the debug name of their reason, and serving_event turns a good result into the start
 * line.
 */
#include "server/tokens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "support/fake_random.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

class TokensTest : public ::testing::Test {
 protected:
  // Removing the settings keeps values from the shell that runs the tests from taking the setting
  // path instead of the file.
  TokensTest() {
    environment_.unset("QUARRYTIDE_ADMIN_TOKEN");
    environment_.unset("QUARRYTIDE_ADMIN_TOKEN_FILE");
    environment_.unset("QUARRYTIDE_METRICS_TOKEN");
    environment_.unset("QUARRYTIDE_METRICS_TOKEN_FILE");
  }
  fs::path token_file() const { return folder_ / "admin-token"; }
  // The result of stat is not checked, but status starts zeroed, so a missing path reads as mode
  // 0. Only the permission bits are kept, so the result compares directly with 0600.
  mode_t mode_of(const fs::path& path) const {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
  }

  ScopedEnvironment environment_;
  TemporaryFolder folder_;
  // Bytes count up from 0xa0, which makes the generated token a known string.
  CountingRandom random_{0xa0};
};

TEST_F(TokensTest, FirstStartWritesAPrivateHexTokenThatTheNextStartReadsAgain) {
  auto first = read_tokens(folder_.path(), random_);
  ASSERT_TRUE(first) << fault_chain_text(first.error());
  // 32 bytes counting from 0xa0 to 0xbf, each written as two lowercase hex digits, give these 64
  // characters.
  EXPECT_EQ(first->admin_token, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  EXPECT_EQ(first->admin_token_file, token_file());
  EXPECT_EQ(first->metrics_token, std::nullopt);
  EXPECT_EQ(read_text_file(token_file()), first->admin_token);  // no line end
  EXPECT_EQ(mode_of(token_file()), 0600u);
  // Nothing but the token is left in the folder: the temporary name is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);

  // With no random bytes available at all, success here proves the second start reads the file
  // rather than making a new token.
  FailingRandom failing;
  auto second = read_tokens(folder_.path(), failing);
  ASSERT_TRUE(second) << fault_chain_text(second.error());
  EXPECT_EQ(second->admin_token, first->admin_token);
}

// A hand-written file with surrounding spaces and a newline, readable by everyone, is accepted.
// The spaces and the line end are dropped, and the mode is narrowed from 0644 to 0600.
TEST_F(TokensTest, AnExistingFileIsTrimmedAndNarrowedToItsOwner) {
  write_text_file(token_file(), "  a-typed-token-of-some-length\n");
  ::chmod(token_file().c_str(), 0644);
  auto tokens = read_tokens(folder_.path(), random_);
  ASSERT_TRUE(tokens) << fault_chain_text(tokens.error());
  EXPECT_EQ(tokens->admin_token, "a-typed-token-of-some-length");
  EXPECT_EQ(mode_of(token_file()), 0600u);
}

TEST_F(TokensTest, UnusableFilesStopTheStartNamingTheFile) {
  InLanguage english("en");
  // Spaces, a newline and a tab trim down to nothing, which is refused as blank instead of being
  // used as an empty token.
  write_text_file(token_file(), " \n\t");
  auto blank = read_tokens(folder_.path(), random_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(fault_chain_text(blank.error()),
            "the token file " + token_file().string() +
                " is blank: delete it to make a new token, or set QUARRYTIDE_ADMIN_TOKEN");

  // A folder in the token file's place cannot be read as text, and the fault still carries the
  // path in its text.
  fs::remove(token_file());
  fs::create_directory(token_file());
  auto folder = read_tokens(folder_.path(), random_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(debug_text(folder.error()), "TokenFileUnusable");
  EXPECT_NE(fault_chain_text(folder.error()).find(token_file().string()), std::string::npos);
}

TEST_F(TokensTest, AFileOfAnotherUserIsRefused) {
  // Giving a file to another user's id with chown only works for root, so any other user skips
  // this test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  write_text_file(token_file(), "planted");
  ASSERT_EQ(::chown(token_file().c_str(), 65534, 65534), 0);
  auto tokens = read_tokens(folder_.path(), random_);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(debug_text(tokens.error()), "TokenFileForeign");
  // The foreign-file reason keeps the path it refused.
  EXPECT_EQ(std::get<Fault::TokenFileForeign>(tokens.error().reason).path, token_file().string());
}

TEST_F(TokensTest, NoRandomBytesIsNoTokenAndLeavesNoFile) {
  FailingRandom failing;
  auto tokens = read_tokens(folder_.path(), failing);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(debug_text(tokens.error()), "NoToken");
  // A failed draw must leave no partial or empty token file behind for the next start to read.
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(TokensTest, TheSettingReplacesTheFileAndTheStartLineNamesItsSource) {
  InLanguage english("en");
  // The surrounding spaces show that the setting is trimmed the same way as the file.
  environment_.set("QUARRYTIDE_ADMIN_TOKEN", " set-token-of-22-letters ");
  environment_.set("QUARRYTIDE_METRICS_TOKEN", "metrics-token-of-22-ch");
  auto tokens = read_tokens(folder_.path(), random_);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->admin_token, "set-token-of-22-letters");
  EXPECT_EQ(tokens->admin_token_file, std::nullopt);
  EXPECT_EQ(tokens->metrics_token, "metrics-token-of-22-ch");
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_EQ(write_server_event(serving_event("http://127.0.0.1:32110/", *tokens)),
            "web UI on http://127.0.0.1:32110/. Log in with QUARRYTIDE_ADMIN_TOKEN");

  // Only the presence of admin_token_file changes the hint: with a path, the start line names the
  // file and offers --open instead of naming the setting.
  tokens->admin_token_file = "/state/admin-token";
  EXPECT_EQ(write_server_event(serving_event("http://127.0.0.1:32110/", *tokens)),
            "web UI on http://127.0.0.1:32110/. Log in with the token in /state/admin-token or start with --open");
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

// A chosen token of less than 128 bits stops the start, with the way to make a good one.
TEST_F(TokensTest, AConfiguredTokenTooShortToResistGuessingIsRefused) {
  InLanguage english("en");
  struct Case {
    const char* admin;
    const char* metrics;
    const char* refused;  // the setting refused, or none
  };
  // The boundaries here fit 4 bits per hex digit and 6 bits per other character. 31 hex digits
  // give 124 bits and are refused, while 32 give 128 and pass. 21 letters give 126 and are
  // refused, while 22 give 132 and pass. The last case shows that length alone is not enough when
  // one character repeats.
  const Case cases[] = {
      {"4821", nullptr, "QUARRYTIDE_ADMIN_TOKEN"},
      {"abcdefghijklmnopqrstu", nullptr, "QUARRYTIDE_ADMIN_TOKEN"},  // 21 characters
      {"abcdefghijklmnopqrstuv", nullptr, nullptr},                  // 22
      {"0123456789abcdef0123456789ABCDE", nullptr, "QUARRYTIDE_ADMIN_TOKEN"},  // 31 hexadecimal digits
      {"0123456789abcdef0123456789ABCDEF", nullptr, nullptr},
      {"0123456789abcdef0123456789abcdef", "s3cr3t", "QUARRYTIDE_METRICS_TOKEN"},
      {nullptr, "0123456789abcdef0123456789abcde", "QUARRYTIDE_METRICS_TOKEN"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr, "QUARRYTIDE_ADMIN_TOKEN"},  // one character, 40 times
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.admin ? test.admin : "-") + " " + (test.metrics ? test.metrics : "-"));
    if (test.admin) environment_.set("QUARRYTIDE_ADMIN_TOKEN", test.admin); else environment_.unset("QUARRYTIDE_ADMIN_TOKEN");
    if (test.metrics) environment_.set("QUARRYTIDE_METRICS_TOKEN", test.metrics); else environment_.unset("QUARRYTIDE_METRICS_TOKEN");
    auto tokens = read_tokens(folder_.path(), random_);
    if (!test.refused) {
      EXPECT_TRUE(tokens);
      continue;
    }
    ASSERT_FALSE(tokens);
    EXPECT_EQ(fault_chain_text(tokens.error()),
              std::string(test.refused) +
                  " is too easy to guess: use at least 128 random bits, such as the output of `openssl rand -hex 32`");
  }

  // The file written by hand meets the same rule, and the refusal names it.
  environment_.unset("QUARRYTIDE_ADMIN_TOKEN");
  // With both settings gone, the token comes from the file again, and the refusal names the file's
  // path instead of a setting.
  environment_.unset("QUARRYTIDE_METRICS_TOKEN");
  for (const char* weak : {"abc\n", "correcthorsebattery48\n", "zzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    SCOPED_TRACE(weak);
    write_text_file(token_file(), weak);
    auto tokens = read_tokens(folder_.path(), random_);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(fault_chain_text(tokens.error()),
              token_file().string() +
                  " is too easy to guess: use at least 128 random bits, such as the output of `openssl rand -hex 32`");
  }
  // 23 characters, two more than the 21-character variant refused above, so this one passes.
  write_text_file(token_file(), "correcthorsebattery4821\n");
  EXPECT_TRUE(read_tokens(folder_.path(), random_));
}

}  // namespace
}  // namespace quarrytide
