#include "runs/board_text.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "runs/run_result.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(TreePrefix, DrawsBranchesCornersAndContinuations) {
  struct Case { const char* label; std::vector<BoardLine> nodes; const char* want; };
  const Case cases[] = {
      {"none", {}, ""},
      {"one", {{"a", {}}}, "└── a\n"},
      {"first has children",
       {{"a", {{"a1", {}}, {"a2", {}}}}, {"b", {}}},
       "├──┐a\n│  ├── a1\n│  └── a2\n└── b\n"},
      {"last has a child", {{"a", {}}, {"b", {{"b1", {}}}}}, "├── a\n└──┐b\n   └── b1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_tree_prefix(c.nodes), c.want) << c.label;
}

TEST(StepProgressText, RoundsHalfToEvenAndAddsWhatIsKnown) {
  auto sizes = message_text_with_args(
      "progress-done-of", {{"done", byte_size_text(1024)}, {"total", byte_size_text(4096)}});
  auto left = message_text_with_args("progress-left", {{"span", format_seconds_span(90)}});
  struct Case { const char* label; StepProgress progress; std::string want; };
  const Case cases[] = {
      {"nothing known", {std::nullopt, std::nullopt, std::nullopt, 0.37}, "37%"},
      {"almost done", {std::nullopt, std::nullopt, std::nullopt, 0.999}, "100%"},
      {"just started", {std::nullopt, std::nullopt, std::nullopt, 0.004}, "0%"},
      {"half to even", {std::nullopt, std::nullopt, std::nullopt, 0.125}, "12%"},
      {"not a number", {std::nullopt, std::nullopt, std::nullopt, std::nan("")}, "0%"},
      {"sizes, no time left", {1024, 4096, 0, 0.25}, "25% (" + sizes + ")"},
      {"only one size", {1024, std::nullopt, 90, 0.25}, "25% (" + left + ")"},
      {"both", {1024, 4096, 90, 0.25}, "25% (" + sizes + ", " + left + ")"},
      {"no total yet", {1024, std::nullopt, std::nullopt, std::nullopt},
       message_text_with_args("progress-done", {{"done", byte_size_text(1024)}})},
      {"no total, nothing done", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_step_progress(c.progress), c.want) << c.label;
  EXPECT_EQ(format_progress_text({}), "");
}

TEST(StepProgressText, ReadsAsTheBoardShowsIt) {
  InLanguage english("en");
  EXPECT_EQ(format_step_progress({1'288'490'189, 3'650'722'201, 300, 0.42}),
            "42% (1.2 GiB of 3.4 GiB, about 5 minutes left)");
}

TEST(StepRow, DropsASubjectTheStepAlreadyNames) {
  ResultRecord result{.level = ResultLevel::Success, .subject = "nas", .text = "pruned", .details = {}};
  EXPECT_EQ(format_step_row("prune nas", "nas", result), "pruned");
  EXPECT_EQ(format_step_row("copy to usb", "usb", result), "nas: pruned");
  result.subject = "copy to usb";
  EXPECT_EQ(format_step_row("copy to usb", std::nullopt, result), "pruned");
  result.subject.reset();
  EXPECT_EQ(format_step_row("copy to usb", "usb", result), "pruned");
}

}  // namespace
}  // namespace quarrytide
