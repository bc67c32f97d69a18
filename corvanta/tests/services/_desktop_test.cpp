#include "services/_desktop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_env.hpp"
#include "support/fake_machine.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

TEST(DesktopIconPath, RuntimeThenCacheThenHome) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::string expected;
  };
  const std::string temporary = "/tmp/corvanta/icon.svg";
  const Case cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000/"}, {"XDG_CACHE_HOME", "/c"}}, "/run/user/1000/corvanta/icon.svg"},
      {{{"XDG_RUNTIME_DIR", "run/user"}, {"XDG_CACHE_HOME", "/c"}}, "/c/corvanta/icon.svg"},
      {{{"XDG_RUNTIME_DIR", ""}, {"HOME", "/home/u/"}}, "/home/u/.cache/corvanta/icon.svg"},
      {{{"HOME", "/"}}, "/.cache/corvanta/icon.svg"},
      {{}, temporary},
  };
  for (const Case& c : cases) {
    testing::FakeEnv env;
    env.variables = c.variables;
    EXPECT_EQ(desktop_icon_path({temporary, std::vector<std::uint8_t>{'x'}}, env).path, c.expected);
  }
  testing::FakeEnv env;
  env.variables["XDG_RUNTIME_DIR"] = "/run/user/1";
  EXPECT_EQ(desktop_icon_path({"/usr/share/icons/app.png", std::nullopt}, env).path, "/usr/share/icons/app.png")
      << "the app identity's own file stays where it is";
}

struct IconRun {
  std::optional<std::string> named = "not shown";
  std::vector<std::string> warnings;
  bool success = false;
};

IconRun run_icon_step(testing::FakeMachine& machine, std::optional<IconFile> icon) {
  IconRun out;
  auto collector = std::make_shared<WarningCollector>();
  {
    const WarningScope scope(collector);
    PlanContext context{.machine = std::shared_ptr<Machine>(&machine, [](Machine*) {})};
    out.success = run_plan(notification_icon_file(std::move(icon),
                                                  [&out](std::optional<std::string> path) {
                                                    out.named = std::move(path);
                                                    return Plan::done();
                                                  }),
                           context);
  }
  out.warnings = collector->take();
  return out;
}

std::vector<FileOp::Kind> kinds(const testing::FakeMachine& machine) {
  std::vector<FileOp::Kind> out;
  for (const FileOp& op : machine.file_ops) out.push_back(op.kind);
  return out;
}

TEST(NotificationIconFile, WritesOnlyWhatIsMissingOrDifferent) {
  using K = FileOp::Kind;
  testing::FakeMachine machine;
  const IconFile icon{"/run/u/corvanta/icon.svg", std::vector<std::uint8_t>{'<', 's', '>'}};
  EXPECT_EQ(run_icon_step(machine, icon).named, icon.path);
  EXPECT_EQ(kinds(machine), (std::vector<K>{K::CreateDir, K::Read, K::WriteAtomic}));
  EXPECT_EQ(machine.file_ops[0].path, "/run/u/corvanta");
  EXPECT_EQ(machine.file_ops[0].access, FileAccess::Private);
  EXPECT_EQ(machine.file_ops[1].limit, 4U) << "one byte more than the icon";
  EXPECT_EQ(machine.files.at(icon.path), "<s>");
  EXPECT_EQ(machine.file_ops[2].access, FileAccess::Private);

  machine.file_ops.clear();
  EXPECT_EQ(run_icon_step(machine, icon).named, icon.path);
  EXPECT_EQ(kinds(machine), (std::vector<K>{K::CreateDir, K::Read})) << "the same icon is not written again";

  machine.files[icon.path] = "<s>and more";
  machine.file_ops.clear();
  (void)run_icon_step(machine, icon);
  EXPECT_EQ(kinds(machine), (std::vector<K>{K::CreateDir, K::Read, K::WriteAtomic}));
  EXPECT_EQ(machine.files.at(icon.path), "<s>");

  machine.file_ops.clear();
  EXPECT_EQ(run_icon_step(machine, IconFile{"/usr/share/app.png", std::nullopt}).named, "/usr/share/app.png");
  EXPECT_EQ(run_icon_step(machine, std::nullopt).named, std::nullopt);
  EXPECT_TRUE(machine.file_ops.empty());
}

TEST(NotificationIconFile, FailuresAreWarnings) {
  testing::FakeMachine machine;
  const IconFile icon{"/run/u/corvanta/icon.svg", std::vector<std::uint8_t>{'x'}};
  machine.failing_file_kinds = {FileOp::Kind::WriteAtomic};
  IconRun run = run_icon_step(machine, icon);
  EXPECT_TRUE(run.success);
  EXPECT_EQ(run.named, icon.path) << "a failed write still names the file";
  EXPECT_EQ(run.warnings, (std::vector<std::string>{"could not write the notification icon /run/u/corvanta/icon.svg; "
                                                    "sending without it: transport error: /run/u/corvanta/icon.svg: "
                                                    "refused"}));

  machine.failing_file_kinds = {FileOp::Kind::CreateDir};
  run = run_icon_step(machine, icon);
  EXPECT_TRUE(run.success);
  EXPECT_EQ(run.named, std::nullopt) << "a folder that is not private holds no icon";
  EXPECT_EQ(run.warnings.size(), 1U);
}

}  // namespace
}  // namespace corvanta
