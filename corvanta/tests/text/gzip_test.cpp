#include "text/gzip.hpp"

#include <gtest/gtest.h>

#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

TEST(Gzip, Crc32CheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(crc32(""), 0U);
}

TEST(Gzip, StoredMembersInflateWithGzip) {
  const std::string empty = gzip_stored_member("");
  EXPECT_EQ(empty.substr(10, 5), std::string("\x01\x00\x00\xFF\xFF", 5));
  EXPECT_EQ(empty.size(), 10U + 5 + 8);

  std::string large(65535 + 10, 'a');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const std::string member = gzip_stored_member(large);
  EXPECT_EQ(member[10], 0) << "the first of two blocks is not the last";
  EXPECT_EQ(member.size(), 10 + 5 + 65535 + 5 + 10 + 8U);
  SystemMachine machine(Agent{});
  for (const std::string& text : {std::string(), std::string("hello"), large}) {
    const auto inflated =
        machine.run_command({.program = "gzip", .arguments = {"-dc"}, .input = gzip_stored_member(text)});
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->exit_status, 0) << inflated->standard_error;
    EXPECT_EQ(inflated->standard_output, text);
  }
}

}  // namespace
}  // namespace corvanta
