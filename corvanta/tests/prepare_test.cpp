#include <corvanta/prepare.hpp>

#include <gtest/gtest.h>

#include "support/test_service.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

using testing::TestService;

struct Preparation {
  ServiceDescriptor descriptor = testing::test_descriptor();
  TestService service;
  SendContext context;
  BodyConverter convert;
  OverflowMode overflow = OverflowMode::Upstream;
  std::optional<BodyFormat> format_option;
  std::uint8_t asset_format = body_format_not_given;

  std::expected<PreparedMessage, Error> prepare(const NotifyMessage& message) {
    return prepare_message(PrepareInputs{.descriptor = descriptor, .service = service, .overflow = overflow,
                                         .format_option = format_option, .message = message,
                                         .asset_body_format = asset_format, .context = context, .convert = convert});
  }
};

NotifyMessage message_of(std::string title, std::string body, std::uint8_t format = body_format_not_given) {
  return NotifyMessage{.title = std::move(title), .body = std::move(body), .body_format = format};
}

std::uint8_t byte(BodyFormat format) { return static_cast<std::uint8_t>(format); }

TEST(ChooseBodyFormat, PrefersTheOptionThenTheSourceThenTheService) {
  using F = BodyFormat;
  const std::vector<F> html_text{F::Html, F::Text};
  const std::vector<F> text{F::Text};
  EXPECT_EQ(choose_body_format(html_text, F::Markdown, F::Text), F::Text);
  EXPECT_EQ(choose_body_format(html_text, F::Markdown, F::Markdown), F::Html);
  EXPECT_EQ(choose_body_format(html_text, F::Text, F::Html), F::Text);
  EXPECT_EQ(choose_body_format(text, F::Html, std::nullopt), F::Html);
  EXPECT_EQ(choose_body_format(text, std::nullopt, F::Html), F::Text);
  EXPECT_EQ(choose_body_format({}, std::nullopt, F::Html), F::Text);
}

TEST(PrepareMessage, RefusesOnlyAnEmptyBody) {
  Preparation setup;
  setup.descriptor.attachments = false;
  EXPECT_EQ(fmt_notify_error(setup.prepare(message_of("t", "")).error()),
            fmt_notify_error(Error::Message{"no message body or attachment was specified"}));
  NotifyMessage with_file = message_of("", "");
  with_file.attachments.push_back({.name = "a.txt"});
  EXPECT_EQ(fmt_notify_error(setup.prepare(with_file).error()),
            fmt_notify_error(Error::Message{"Test does not support attachments"}));
  with_file.body = "see file";
  auto prepared = setup.prepare(with_file);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->pieces.front().with_attachments);

  auto blank = setup.prepare(message_of("   ", " \n\t"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->pieces.front().body, "") << "a blank title is not merged and a blank body is sent empty";
}

TEST(PrepareMessage, MergesTheTitleForServicesWithoutOne) {
  const struct {
    std::string title;
    std::uint8_t format;
    std::string expected;
  } cases[] = {
      {"## Heading", byte(BodyFormat::Markdown), "# Heading\nbody"},
      {"## Heading", body_format_not_given, "## Heading\r\nbody"},
      {"Title", byte(BodyFormat::Text), "Title\r\nbody"},
      {"Title", byte(BodyFormat::Html), "<b>Title</b><br />\r\nbody"},
  };
  for (const auto& c : cases) {
    Preparation setup;
    setup.format_option = c.format == body_format_not_given ? BodyFormat::Markdown : static_cast<BodyFormat>(c.format);
    auto prepared = setup.prepare(message_of(c.title, "body", c.format));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->pieces.front().body, c.expected);
    EXPECT_EQ(prepared->pieces.front().title, "");
  }
}

TEST(PrepareMessage, KeepsTheFirstLinesUpToTheLimit) {
  Preparation setup;
  setup.descriptor.title_max = 50;
  setup.service.limits = MessageLimits{50, 0, 2};
  auto prepared = setup.prepare(message_of("", "one\r\r\ntwo\nthree"));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pieces.front().body, "one\r\ntwo");
}

TEST(PrepareMessage, OverflowModes) {
  const std::string long_body = "alpha beta gamma delta epsilon";
  Preparation setup;
  setup.service.limits = MessageLimits{5, 12, 0};
  NotifyMessage message = message_of("A long title", long_body);
  message.attachments = {{.name = "1"}, {.name = "2"}};

  auto upstream = setup.prepare(message);
  ASSERT_TRUE(upstream);
  ASSERT_EQ(upstream->pieces.size(), 1U);
  EXPECT_EQ(upstream->pieces[0].body, long_body);
  EXPECT_EQ(upstream->pieces[0].title, "A long title");
  EXPECT_FALSE(upstream->first_attachment_only);

  setup.overflow = OverflowMode::Truncate;
  auto truncated = setup.prepare(message);
  ASSERT_TRUE(truncated);
  ASSERT_EQ(truncated->pieces.size(), 1U);
  EXPECT_EQ(truncated->pieces[0].title, "A lon");
  EXPECT_EQ(truncated->pieces[0].body, "alpha beta");
  EXPECT_TRUE(truncated->first_attachment_only);
  // A short first line does not leave out what follows: the head of the next line fills the room.
  NotifyMessage lines = message_of("T", "first\none two three four five six");
  setup.service.limits = MessageLimits{5, 20, 0};
  EXPECT_EQ(setup.prepare(lines)->pieces.at(0).body, "first\none two three");
  setup.service.limits = MessageLimits{5, 12, 0};

  setup.overflow = OverflowMode::Split;
  auto split = setup.prepare(message);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->pieces.size(), 3U);
  EXPECT_EQ(split->pieces[0].title, "A lon");
  EXPECT_EQ(split->pieces[1].title, "");
  EXPECT_EQ(split->pieces[2].body, "epsilon");
  EXPECT_TRUE(split->pieces[0].with_attachments);
  EXPECT_FALSE(split->pieces[1].with_attachments);
  EXPECT_FALSE(split->first_attachment_only);

  setup.service.limits = MessageLimits{5, 0, 0};
  auto unlimited = setup.prepare(message);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->pieces.size(), 1U);
  EXPECT_EQ(unlimited->pieces[0].body, long_body);
}

TEST(PrepareMessage, TruncatedMarkdownDropsADanglingBackslash) {
  for (const auto& [body, expected] : {std::pair<std::string, std::string>{"abcdefgh\\ tail", "abcdefgh"},
                                       {"abcdefg\\\\ tail", "abcdefg\\\\"}}) {
    Preparation setup;
    setup.overflow = OverflowMode::Truncate;
    setup.format_option = BodyFormat::Markdown;
    setup.service.limits = MessageLimits{5, 10, 0};
    auto prepared = setup.prepare(message_of("", body, byte(BodyFormat::Markdown)));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->pieces.front().body, expected);
  }
}

TEST(PrepareMessage, RendersOnlyWithAKnownSourceFormatAndFitsEachRenderedChunk) {
  Preparation setup;
  setup.overflow = OverflowMode::Split;
  setup.service.limits = MessageLimits{5, 12, 0};
  int renders = 0;
  setup.service.render = [&](std::string_view text, BodyFormat) -> std::optional<std::string> {
    ++renders;
    return "[" + std::string(text) + "]";
  };
  auto unknown = setup.prepare(message_of("", "one two three four"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(renders, 0);

  auto rendered = setup.prepare(message_of("", "one two three four", byte(BodyFormat::Text)));
  ASSERT_TRUE(rendered);
  ASSERT_GE(rendered->pieces.size(), 2U);
  for (const MessagePiece& piece : rendered->pieces) {
    EXPECT_TRUE(piece.body.starts_with("[")) << piece.body;
    EXPECT_LE(piece.body.size(), 12U) << piece.body;
  }
}

TEST(PrepareMessage, EmojiOptionLeavesTheTextAndWarns) {
  Preparation setup;
  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  auto prepared = prepare_message(PrepareInputs{.descriptor = setup.descriptor, .service = setup.service,
                                                .emojis = true, .message = message_of("", ":smile:"),
                                                .context = setup.context, .convert = setup.convert});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pieces.front().body, ":smile:");
  EXPECT_EQ(collector->take().size(), 1U);
}

}  // namespace
}  // namespace corvanta
