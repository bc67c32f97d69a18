// Writing a new collection's profiles from the setup form: the checks before anything is
// written, the documents as toml++ reads them back, and files that are never half written,
// never replaced and private.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "base/json.hpp"
#include "e2e/standin_environment.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/standin_profiles_fixture.hpp"
#include "setup/setup_profile.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

struct SetupWrite : testing::Test {
  SetupWrite() {
    platform.home = root / "home";
    platform.name = "pc.example.org";
    fs::create_directories(src);
    fs::create_directories(repo);
  }

  SetupForm local_form() const {
    return {.name = "docs",
            .primary_password = "pw",
            .fields = {{"source.0", src.string()}, {"primary.local.repository", repo.string()}},
            .primary = StorageKind::Local};
  }

  // The local form with a local copy target in "copy".
  SetupForm local_copy_form() const {
    SetupForm form = local_form();
    form.target = StorageKind::Local;
    form.target_password = "pw2";
    form.fields["target.local.repository"] = (root / "copy").string();
    return form;
  }

  std::expected<fs::path, SetupWriteError> write(const SetupForm& form, SetupWriteOptions options = {}) {
    options.platform = &platform;
    return write_setup_profile(form, folder, options);
  }

  // The error's text, or "written".
  std::string outcome(const SetupForm& form) {
    auto written = write(form);
    return written ? "written" : to_text(written.error());
  }

  toml::table read(const std::string& name) const {
    return toml::parse_file((folder / (name + ".toml")).string());
  }

  // The expected document, with "@SRC@" and "@REPO@" standing for the test's folders.
  toml::table expected(std::string text) const {
    for (const auto& [mark, value] : {std::pair{std::string("@SRC@"), src.string()}, {"@REPO@", repo.string()}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), value);
    }
    return toml::parse(text);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  // The backup table of a document written on "pc.example.org" for the one source.
  const std::string backup_of_src = R"(
    [backup]
    host = "pc"
    [[backup.snapshots]]
    sources = ["@SRC@"]
  )";

  TemporaryFolder root;
  fs::path src = root / "src";
  fs::path repo = root / "repo";
  fs::path folder = root / "config" / "rustic";
  FakePlatform platform;
  InLanguage english{"en"};
};

TEST_F(SetupWrite, RefusalsBeforeAnythingIsWritten) {
  const std::string name_error =
      "the name must start with a letter or a digit; the other characters can be letters, digits, `-`, `_` or `.`";
  for (const char* name : {"", "  ", "-a", ".x", "a b", "a/b", "a\\b", "a\xff"}) {
    auto form = local_form();
    form.name = name;
    EXPECT_EQ(outcome(form), name_error) << name;
  }
  auto long_name = local_form();
  long_name.name = std::string(251, 'a');
  EXPECT_EQ(outcome(long_name), name_error) << "with .toml the file name would pass 255 bytes";

  struct Case {
    std::string what;
    std::function<void(SetupForm&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"blank sources, no primary",
       [](SetupForm& f) {
         f.fields = {{"source.0", " "}, {"source.1", "\"\""}};
         f.primary = StorageKind::None;
       },
       "no folder to back up"},
      {"no primary", [](SetupForm& f) { f.primary = StorageKind::None; }, "no primary location"},
      {"custom without text", [](SetupForm& f) { f.every = ScheduleChoice::Custom; }, "no custom schedule"},
      {"bad custom",
       [](SetupForm& f) {
         f.every = ScheduleChoice::Custom;
         f.fields["every.custom"] = "61 * * * *";
       },
       "minute 61 is out of 0–59"},
      {"custom that never fires",
       [](SetupForm& f) {
         f.every = ScheduleChoice::Custom;
         f.fields["every.custom"] = "0 3 31 2 *";
       },
       "0 3 31 2 * never fires"},
      {"bad URL", [](SetupForm& f) { f.notify = "gopher://user:secret@host/x"; },
       "invalid notification URL: gopher://host/...: unsupported URL scheme: gopher://"},
      {"no password", [](SetupForm& f) { f.primary_password = " "; },
       "the primary location needs its Repository password"},
      {"no folder", [](SetupForm& f) { f.fields.erase("primary.local.repository"); },
       "the primary location needs its Folder"},
      {"S3 region empty",
       [](SetupForm& f) {
         f.primary = StorageKind::S3;
         f.fields = {{"source.0", f.fields["source.0"]},
                     {"primary.s3.endpoint", "https://s3.example.com"},
                     {"primary.s3.region", ""},
                     {"primary.s3.bucket", "b"},
                     {"primary.s3.access_key_id", "k"},
                     {"primary.s3.secret_access_key", "s"}};
       },
       "the primary location needs its Region"},
      {"SFTP server key in capitals",
       [](SetupForm& f) {
         f.target = StorageKind::Sftp;
         f.target_password = "pw2";
         f.fields["target.sftp.endpoint"] = "ssh://h:22";
         f.fields["target.sftp.user"] = "u";
         f.fields["target.sftp.known_hosts_strategy"] = "ACCEPT";
       },
       "the copy target location's Server key must be one of: accept, add, strict"},
      {"relative source", [](SetupForm& f) { f.fields["source.0"] = "Documents"; },
       "Documents is not a full path: start it at the root of a disk, or at ~ for your home folder"},
      {"relative folder", [](SetupForm& f) { f.fields["primary.local.repository"] = "backup"; },
       "backup is not a full path: start it at the root of a disk, or at ~ for your home folder"},
      {"repository inside the source",
       [this](SetupForm& f) { f.fields["primary.local.repository"] = (src / "repo").string(); },
       "the repository must be in a folder separate from the source"},
      {"source inside the repository",
       [this](SetupForm& f) { f.fields["source.0"] = (repo / "data/").string(); },
       "the repository must be in a folder separate from the source"},
      {"profile folder unknown", [this](SetupForm&) { folder.clear(); }, "no profile folder that can be written in"},
  };
  for (const auto& c : cases) {
    auto form = local_form();
    const auto saved = folder;
    c.change(form);
    EXPECT_NE(outcome(form).find(c.text), std::string::npos) << c.what << ": " << outcome(form);
    folder = saved;
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SetupWrite, NamesThatPass) {
  for (const char* name : {"docs", "2025.docs", "Foto-2", "Фото", " a_b "}) {
    auto form = local_form();
    form.name = name;
    EXPECT_EQ(outcome(form), "written") << name;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"2025.docs.toml", "Foto-2.toml", "a_b.toml", "docs.toml", "Фото.toml"}));
}

TEST_F(SetupWrite, RepositoryFolderMustBeEmptyOrARepository) {
  std::ofstream(repo / "config") << "x";
  std::ofstream(repo / "data") << "x";
  EXPECT_EQ(outcome(local_form()), "written");

  auto other = local_form();
  other.name = "other";
  const auto busy = root / "busy";
  fs::create_directories(busy / "config");
  other.fields["primary.local.repository"] = busy.string();
  EXPECT_EQ(outcome(other), busy.string() +
                                " holds other files: choose an empty or new folder, or the folder of an existing backup");
  EXPECT_EQ(debug_setup_error(*check_folder_location(busy.string(), {src.string()})),
            "NotEmpty { folder: \"" + busy.string() + "\" }");
  EXPECT_EQ(check_folder_location((root / "not-yet").string(), {src.string()}), std::nullopt);
}

TEST_F(SetupWrite, DailyKeepYear) {
  auto form = local_form();
  form.every = ScheduleChoice::Daily;
  form.keep = KeepChoice::Year;
  form.notify = " ntfy://ntfy.example.com/backups ";
  ASSERT_EQ(write(form), folder);
  EXPECT_EQ(read("docs"), expected(backup_of_src + R"(
    [repository]
    repository = "@REPO@"
    password = "pw"
    [forget]
    keep-last = 10
    keep-daily = 7
    keep-weekly = 4
    keep-monthly = 12
    [global.env]
    QUARRYTIDE_BACKUP_CRON = "@daily"
    QUARRYTIDE_CHECK_CRON = "@weekly"
    QUARRYTIDE_PRUNE_CRON = "@monthly"
    QUARRYTIDE_CHECK_SUBSETS = "10"
    QUARRYTIDE_NOTIFY_URLS = "ntfy://ntfy.example.com/backups"
  )"));
  const auto text = read_text_file(folder / "docs.toml");
  EXPECT_EQ(text, "# full configuration guide: https://rustic.cli.rs/docs/commands/init/configuration_file.html\n\n"
                  "[backup]\nhost = \"pc\"\n\n# What do you want to back up?\n[[backup.snapshots]]\nsources = [\"" +
                      src.string() + "\"]\n\n# Where do you want to keep the backup?\n[repository]\nrepository = \"" +
                      repo.string() +
                      "\"\npassword = \"pw\"\n\n# How long do you want to keep backups?\n[forget]\nkeep-last = 10\n"
                      "keep-daily = 7\nkeep-weekly = 4\nkeep-monthly = 12\n\n[global.env]\n"
                      "# How often do you want to back up?\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n"
                      "# How often do you want to check the backup for damage?\nQUARRYTIDE_CHECK_CRON = \"@weekly\"\n"
                      "QUARRYTIDE_CHECK_SUBSETS = \"10\"\n"
                      "# How long do you want to keep backups?\nQUARRYTIDE_PRUNE_CRON = \"@monthly\"\n"
                      "# Where do you want notifications about issues?\n"
                      "QUARRYTIDE_NOTIFY_URLS = \"ntfy://ntfy.example.com/backups\"\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "docs.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(SetupWrite, CommentsInItalian) {
  InLanguage italian("it");
  ASSERT_TRUE(write(local_form()));
  const auto text = read_text_file(folder / "docs.toml");
  EXPECT_TRUE(text.starts_with("# guida completa alla configurazione: https://"));
  EXPECT_NE(text.find("\n# Dove vuoi conservare il backup?\n[repository]\n"), std::string::npos) << text;
}

TEST_F(SetupWrite, ManualKeepAll) {
  auto form = local_form();
  form.every = ScheduleChoice::Manual;
  form.keep = KeepChoice::All;
  platform.name.reset();
  ASSERT_TRUE(write(form));
  EXPECT_EQ(read("docs"), expected(R"(
    [backup]
    [[backup.snapshots]]
    sources = ["@SRC@"]
    [repository]
    repository = "@REPO@"
    password = "pw"
    [global.env]
  )"));
}

TEST_F(SetupWrite, ObjectLockAndACopyTarget) {
  SetupForm form{.name = "docs",
                 .primary_password = "pw",
                 .target_password = "pw2",
                 .fields = {{"source.0", src.string()},
                            {"primary.s3.endpoint", "https://s3.example.com"},
                            {"primary.s3.bucket", "\"b\""},
                            {"primary.s3.access_key_id", "k"},
                            {"primary.s3.secret_access_key", "s"},
                            {"primary.s3.root", " "},
                            {"primary.s3.immutable", "on"}},
                 .keep = KeepChoice::Month,
                 .every = ScheduleChoice::Hourly,
                 .primary = StorageKind::S3};
  const std::string s3_repository = R"(
    [repository]
    repository = "opendal:s3"
    password = "pw"
    [repository.options]
    endpoint = "https://s3.example.com"
    region = "auto"
    bucket = "b"
    access_key_id = "k"
    secret_access_key = "s"
  )";
  ASSERT_TRUE(write(form));
  EXPECT_EQ(read("docs"), expected(backup_of_src + s3_repository + R"(
    [global.env]
    QUARRYTIDE_BACKUP_CRON = "@hourly"
    QUARRYTIDE_CHECK_CRON = "@weekly"
    QUARRYTIDE_CHECK_SUBSETS = "10"
  )"));

  fs::remove(folder / "docs.toml");
  form.target = StorageKind::Local;
  form.fields["target.local.repository"] = repo.string();
  ASSERT_TRUE(write(form));
  EXPECT_EQ(files(), (std::vector<std::string>{"docs-local.toml", "docs-s3.toml"}));
  EXPECT_EQ(read("docs-s3"), expected(backup_of_src + s3_repository + R"(
    [copy]
    targets = ["docs-local"]
    [global.env]
    QUARRYTIDE_BACKUP_CRON = "@hourly"
    QUARRYTIDE_CHECK_CRON = "@weekly"
    QUARRYTIDE_PRUNE_CRON = "@weekly"
    QUARRYTIDE_CHECK_SUBSETS = "10"
  )"));
  EXPECT_EQ(read("docs-local"), expected(R"(
    [repository]
    repository = "@REPO@"
    password = "pw2"
    [forget]
    keep-last = 10
    keep-daily = 30
  )"));
}

TEST_F(SetupWrite, RcloneVariablesOfBothLocations) {
  SetupForm form{.name = "docs",
                 .primary_password = "pw",
                 .target_password = "pw2",
                 .fields = {{"source.0", src.string()},
                            {"primary.gdrive.repository", "gdrive:backup"},
                            {"primary.gdrive.RCLONE_CONFIG_PASS", "first"},
                            {"target.dropbox.repository", " \"dropbox:backup\" "},
                            {"target.dropbox.RCLONE_CONFIG_PASS", "second"}},
                 .keep = KeepChoice::All,
                 .primary = StorageKind::Gdrive,
                 .target = StorageKind::Dropbox};
  ASSERT_TRUE(write(form));
  EXPECT_EQ(read("docs-gdrive"), expected(backup_of_src + R"(
    [repository]
    repository = "rclone:gdrive:backup"
    password = "pw"
    [copy]
    targets = ["docs-dropbox"]
    [global.env]
    RCLONE_CONFIG_PASS = "second"
  )"));
  EXPECT_EQ(read("docs-dropbox"), expected(R"(
    [repository]
    repository = "rclone:dropbox:backup"
    password = "pw2"
    [global.env]
    RCLONE_CONFIG_PASS = "second"
  )"));

  form.name = "pics";
  form.fields.erase("target.dropbox.RCLONE_CONFIG_PASS");
  ASSERT_TRUE(write(form));
  EXPECT_FALSE(read("pics-dropbox").contains("global"));
  EXPECT_EQ(read("pics-gdrive")["global"]["env"]["RCLONE_CONFIG_PASS"].value<std::string>(), "first");
}

// Posted text is only ever a value: quotes, backslashes and line breaks cannot add a key.
TEST_F(SetupWrite, PostedTextStaysOneValue) {
  auto form = local_form();
  const std::string password = "p\"\n[global.env]\nX = \"y\\\t\x01\x7f";
  form.primary_password = password;
  form.fields["primary.local.repository\n[x]"] = "ignored";
  ASSERT_TRUE(write(form));
  const auto profile = read("docs");
  EXPECT_EQ(profile["repository"]["password"].value<std::string>(), password);
  EXPECT_EQ(profile["repository"].as_table()->size(), 2u);
  EXPECT_FALSE(profile["global"]["env"]["X"]);
  EXPECT_FALSE(profile.contains("x"));
}

TEST_F(SetupWrite, NeverReplacesAProfile) {
  const auto form = local_copy_form();
  fs::create_directories(folder);
  write_text_file(folder / "docs-local.toml", "mine");
  const auto refused = write(form);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_setup_error(std::get<SetupError>(refused.error().value)),
            "Exists { path: \"" + (folder / "docs-local.toml").string() + "\" }");
  EXPECT_EQ(files(), std::vector<std::string>{"docs-local.toml"}) << "not even the copy target's file";
  EXPECT_EQ(read_text_file(folder / "docs-local.toml"), "mine");
}

TEST_F(SetupWrite, FailureHalfWayLeavesNoFile) {
  const auto form = local_copy_form();
  std::vector<fs::path> asked;
  const auto failed = write(form, {.before_place = [&](const fs::path& path) -> std::expected<void, std::error_code> {
                                     asked.push_back(path);
                                     if (asked.size() == 2) return std::unexpected(std::make_error_code(std::errc::io_error));
                                     return {};
                                   }});
  ASSERT_FALSE(failed);
  EXPECT_EQ(asked, (std::vector<fs::path>{folder / "docs-local-copy.toml", folder / "docs-local.toml"}));
  EXPECT_NE(to_text(failed.error()).find((folder / "docs-local.toml").string() + ": "), std::string::npos);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder)) << "the folders the call made go again";
  EXPECT_EQ(outcome(form), "written") << "a retry is not refused by what the failure left";
}

TEST_F(SetupWrite, ConcurrentSavesOfOneForm) {
  const auto form = local_copy_form();
  std::latch both_ready(2);
  const auto hook = [&](const fs::path& path) -> std::expected<void, std::error_code> {
    if (path.filename() == "docs-local-copy.toml") both_ready.arrive_and_wait();
    return {};
  };
  std::expected<fs::path, SetupWriteError> first = fs::path(), second = fs::path();
  std::thread other([&] { second = write(form, {.before_place = hook}); });
  first = write(form, {.before_place = hook});
  other.join();
  ASSERT_NE(first.has_value(), second.has_value());
  const auto& loser = first ? second : first;
  EXPECT_TRUE(std::holds_alternative<SetupError::Exists>(std::get<SetupError>(loser.error().value).value));
  EXPECT_EQ(files(), (std::vector<std::string>{"docs-local-copy.toml", "docs-local.toml"}));
}

// The written profiles load through rustic (its stand-in) as a collection with its copy target,
// in a profile folder that holds nothing else, and the executable lists them so.
struct SetupStandin : StandinProfiles {
  SetupStandin() {
    for (const auto& entry : fs::directory_iterator(user)) fs::remove(entry.path());
  }
};

TEST_F(SetupStandin, WrittenProfilesLoadAsACollection) {
  fs::create_directories(root / "src");
  fs::create_directories(root / "copy");
  SetupForm form{.name = "docs",
                 .primary_password = "pw",
                 .target_password = "pw2",
                 .fields = {{"source.0", (root / "src").string()},
                            {"primary.local.repository", (root / "repo").string()},
                            {"target.local.repository", (root / "copy").string()}},
                 .keep = KeepChoice::Month,
                 .every = ScheduleChoice::Daily,
                 .primary = StorageKind::Local,
                 .target = StorageKind::Local};
  ASSERT_TRUE(write_setup_profile(form, user, {.platform = &platform}));

  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());
  EXPECT_TRUE(configuration->problems.empty()) << configuration->problems.front().error;
  const auto collections = list_collections(*configuration);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].name(), "docs-local");
  ASSERT_EQ(collections[0].targets.size(), 1u);
  EXPECT_EQ(collections[0].targets[0]->name, "docs-local-copy");
  EXPECT_TRUE(collections[0].primary().has_password());
  const auto& primary = configuration->profiles.at("docs-local");
  EXPECT_EQ(primary.env, (ProfileEnv{{"QUARRYTIDE_BACKUP_CRON", "@daily"},
                                     {"QUARRYTIDE_CHECK_CRON", "@weekly"},
                                     {"QUARRYTIDE_CHECK_SUBSETS", "10"},
                                     {"QUARRYTIDE_PRUNE_CRON", "@weekly"}}));
  EXPECT_TRUE(primary.has_keep_rule);
  EXPECT_TRUE(configuration->profiles.at("docs-local-copy").has_keep_rule);

  // The real `collections` command lists them as one collection, only waiting for its first backup.
  const auto count = [](const std::string& text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
  };
  auto listed = run_program({QUARRYTIDE_EXE, "collections"}, standin_options(root));
  EXPECT_EQ(listed.exit_code, 2) << listed.out << listed.err;
  for (const char* text : {"docs-local  ● degraded\n", "● never backed up\n", "docs-local (primary)\n",
                           "docs-local-copy (copy target)\n", "Backup: @daily (next ", "), no backup yet\n",
                           "Copy: @daily (next ", "), no copy yet\n"}) {
    EXPECT_EQ(count(listed.out, text), 1u) << text << "\n" << listed.out;
  }
  EXPECT_EQ(count(listed.out, "Check: @weekly (next "), 2u) << listed.out;
  EXPECT_EQ(count(listed.out, "), no check yet\n"), 2u) << listed.out;
  EXPECT_EQ(count(listed.out, "Prune: @weekly (next "), 2u) << listed.out;
  EXPECT_EQ(count(listed.out, "), no prune yet\n"), 2u) << listed.out;
  EXPECT_EQ(count(listed.out, "Other profiles"), 0u) << listed.out;

  auto json = run_program({QUARRYTIDE_EXE, "collections", "--json"}, standin_options(root));
  EXPECT_EQ(json.exit_code, 2) << json.err;
  const auto document = parse_json(json.out, RepeatedKeys::Refused);
  ASSERT_TRUE(document) << json.out;
  ASSERT_EQ((*document)["collections"].size(), 1u) << json.out;
  const auto& collection = (*document)["collections"][0];
  EXPECT_EQ(collection["title"], "docs-local");
  EXPECT_EQ(collection["backup_schedule"]["cron"], "@daily");
  EXPECT_EQ(collection["issues"], Json::parse(R"([{"kind":"never-backed-up","level":"warning","text":"never backed up"}])"));
  ASSERT_EQ(collection["targets"].size(), 1u);
  for (const auto& repository : {collection["primary"], collection["targets"][0]}) {
    EXPECT_EQ(repository["check_schedule"]["cron"], "@weekly") << repository["name"];
    EXPECT_EQ(repository["prune_schedule"]["cron"], "@weekly") << repository["name"];
    EXPECT_EQ(repository["check_subsets"], "10") << repository["name"];
  }
  EXPECT_EQ(collection["targets"][0]["name"], "docs-local-copy");
  ASSERT_EQ((*document)["profiles"].size(), 2u) << json.out;
  for (const auto& [profile, kind] : {std::pair{0, "backup-profile"}, {1, "copy-target"}}) {
    const auto& entry = (*document)["profiles"][profile];
    EXPECT_EQ(entry["kind"], kind) << entry;
    EXPECT_EQ(entry["forgets"], true) << entry;
    EXPECT_EQ(entry["warnings"], Json::array()) << entry;
    EXPECT_EQ(entry["error"], nullptr) << entry;
  }
  EXPECT_EQ((*document)["profiles"][0]["targets"], Json::array({"docs-local-copy"}));
}

}  // namespace
}  // namespace quarrytide
