// The setup form's readers: field keys and values, location folders and name suffixes, source
// folders, and whether some location can delete.
#include <gtest/gtest.h>

#include "setup/setup_form.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"

namespace quarrytide {
namespace {

// Finds a kind's row by its field name and throws when the name is missing, so the test fails with
// an exception rather than reading a bad reference.
const StorageField& row_named(StorageKind kind, std::string_view field) {
  for (const auto& row : storage_fields(kind)) {
    if (row.field == field) return row;
  }
  throw std::logic_error("no such row");
}

// Local has an empty prefix while None has no prefix at all, because None names no location.
TEST(SetupForm, KindsAndTables) {
  EXPECT_EQ(all_storage_kinds.size(), 13u);
  EXPECT_TRUE(storage_fields(StorageKind::None).empty());
  EXPECT_EQ(storage_kind_value(StorageKind::Onedrive), "onedrive");
  EXPECT_EQ(storage_kind_group(StorageKind::Pcloud), StorageGroup::Direct);
  EXPECT_EQ(location_prefix(StorageKind::Rest), "rest:");
  EXPECT_EQ(location_prefix(StorageKind::Local), "");
  EXPECT_EQ(location_prefix(StorageKind::None), std::nullopt);
  EXPECT_EQ(storage_fields(StorageKind::S3).size(), 7u);
  EXPECT_EQ(row_named(StorageKind::Sftp, "server-key").default_value, "add");
  EXPECT_EQ(row_named(StorageKind::Sftp, "server-key").choices.size(), 3u);
}

// The key words are English whatever the language, so that an Italian page reads back.
TEST(SetupForm, FieldKeysAndValues) {
  // Form keys map row names to other words: server becomes endpoint, rclone-password becomes the
  // variable RCLONE_CONFIG_PASS, folder becomes repository and object-lock becomes immutable. Only
  // display_setup_key follows the Italian language.
  InLanguage italian("it");
  EXPECT_EQ(setup_form_field_key(RepoRole::Primary, StorageKind::S3, row_named(StorageKind::S3, "server")),
            "primary.s3.endpoint");
  EXPECT_EQ(setup_form_field_key(RepoRole::Target, StorageKind::Gdrive,
                                 row_named(StorageKind::Gdrive, "rclone-password")),
            "target.gdrive.RCLONE_CONFIG_PASS");
  EXPECT_EQ(setup_form_field_key(RepoRole::Primary, StorageKind::Local, row_named(StorageKind::Local, "folder")),
            "primary.local.repository");
  EXPECT_EQ(setup_form_field_key(RepoRole::Primary, StorageKind::S3, row_named(StorageKind::S3, "object-lock")),
            "primary.s3.immutable");
  EXPECT_EQ(display_setup_key({FieldKey::Immutable{}}), "immutabile");

  const auto& region = row_named(StorageKind::S3, "region");
  // A missing field falls back to the row's default, auto, but a posted blank is returned
  // untouched rather than replaced by the default.
  EXPECT_EQ(setup_form_field_value({}, RepoRole::Primary, StorageKind::S3, region), "auto");
  EXPECT_EQ(setup_form_field_value({{"primary.s3.region", " "}}, RepoRole::Primary, StorageKind::S3, region), " ");
  // Custom schedule values are trimmed, and a missing custom field reads as empty.
  EXPECT_EQ(custom_schedule_value({{"every.custom", " 0 3 * * * "}}, "every"), "0 3 * * *");
  EXPECT_EQ(custom_schedule_value({}, "check"), "");
}

TEST(SetupForm, LocationFoldersAndSuffixes) {
  FakePlatform platform;
  platform.home = "/home/ann";
  struct Case {
    std::string posted;
    std::optional<std::string> folder;
  };
  // The local: prefix is dropped, and only a lone ~ or ~/ expands to the home folder, while a
  // backslash or another user's name stays literal. Outer spaces and quotes are removed. A quoted
  // space gives an empty folder, while empty quotes or only spaces give no folder.
  const Case cases[] = {
      {"local:/mnt/disk/backup", "/mnt/disk/backup"},
      {"~/Backups", "/home/ann/Backups"},
      {"~", "/home/ann"},
      {"~\\Backups", "~\\Backups"},
      {"~bob/x", "~bob/x"},
      {"  \"/mnt/a b\"  ", "/mnt/a b"},
      {"\" \"", ""},
      {"\"\"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SetupForm form{.fields = {{"primary.local.repository", c.posted}}, .primary = StorageKind::Local};
    EXPECT_EQ(location_folder(form, RepoRole::Primary, platform), c.folder) << c.posted;
  }
  SetupForm s3{.primary = StorageKind::S3};
  // Kinds such as S3 have no location folder.
  EXPECT_EQ(location_folder(s3, RepoRole::Primary, platform), std::nullopt);

  // Builds a form holding only the repository field of the given kind and reads its name suffix.
  const auto suffix = [](StorageKind kind, std::string remote) {
    SetupForm form{.fields = {{std::string("primary.") + std::string(storage_kind_value(kind)) + ".repository", remote}},
                   .primary = kind};
    return location_name_suffix(form, RepoRole::Primary);
  };
  // For rclone, the remote name before the colon is used, with the space turned into a dash and
  // the trailing ! dropped, while non-ASCII letters and underscores stay. With no colon, or
  // nothing usable before it, the suffix falls back to the kind's value. Gdrive gives its kind's
  // value even with a colon.
  EXPECT_EQ(suffix(StorageKind::Rclone, "my remote!:backup"), "my-remote");
  EXPECT_EQ(suffix(StorageKind::Rclone, "\"Фото_1:x\""), "Фото_1");
  EXPECT_EQ(suffix(StorageKind::Rclone, "nocolon"), "rclone");
  EXPECT_EQ(suffix(StorageKind::Rclone, "!!:x"), "rclone");
  EXPECT_EQ(suffix(StorageKind::Gdrive, "my remote:x"), "gdrive");
}

TEST(SetupForm, SourcesInIndexOrderWithoutRepeats) {
  FakePlatform platform;
  platform.home = "/home/ann";
  // Index 10 sorts after 3, so the order is numeric, and +3 is read as 3. x, -1 and an index
  // beyond the integer range are dropped. The blank source.1 is kept as a field but left out of
  // setup_sources, and the repeated /data appears only once after unquoting.
  SetupForm form{.fields = {{"source.10", "/data"},
                            {"source.2", " \"/data\" "},
                            {"source.+3", "~/Documents"},
                            {"source.1", "  "},
                            {"source.x", "/no"},
                            {"source.-1", "/no"},
                            {"source.99999999999999999999", "/no"}}};
  const auto fields = collect_source_fields(form.fields);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].index, 1u);
  EXPECT_EQ(fields[1].index, 2u);
  EXPECT_EQ(fields[1].value, "/data");
  EXPECT_EQ(fields[2].index, 3u);
  EXPECT_EQ(setup_sources(form, platform), (std::vector<std::string>{"/data", "/home/ann/Documents"}));

  // An empty form still yields one blank source field.
  const auto none = collect_source_fields({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].value, "");
}

TEST(SetupForm, AnyLocationMutable) {
  // Immutability turned on for S3 leaves no location that can delete. A Local target can delete, a
  // Rest target marked immutable cannot, and a quoted empty value turns S3's immutability off
  // again.
  SetupForm form{.fields = {{"primary.s3.immutable", "on"}}, .primary = StorageKind::S3};
  EXPECT_FALSE(any_location_mutable(form));
  form.target = StorageKind::Local;
  EXPECT_TRUE(any_location_mutable(form));
  form.target = StorageKind::Rest;
  form.fields["target.rest.immutable"] = "on";
  EXPECT_FALSE(any_location_mutable(form));
  form.fields["primary.s3.immutable"] = "\"\"";
  EXPECT_TRUE(any_location_mutable(form));
}

TEST(SetupForm, TextsInBothLanguages) {
  {
    InLanguage english("en");
    EXPECT_EQ(display_storage_kind(StorageKind::Local), "External drive");
    EXPECT_EQ(display_storage_group(StorageGroup::Direct), "OpenDAL services");
    EXPECT_EQ(display_schedule_choice(ScheduleChoice::Monthly), "Monthly on the 1st");
    EXPECT_EQ(display_keep_choice(KeepChoice::All), "Everything");
    EXPECT_EQ(display_setup_question(SetupQuestion::WhereNotify), "Where do you want notifications about issues?");
    EXPECT_EQ(display_no_choice("Daily"), "no choice Daily");
    EXPECT_EQ(display_field_label("rclone-password-command"), "Or a command that prints the rclone config password");
  }
  InLanguage italian("it");
  EXPECT_EQ(display_storage_kind(StorageKind::Rclone), "Altro");
  EXPECT_EQ(display_storage_group(StorageGroup::Mounted), "Locale");
  EXPECT_EQ(display_field_label("repository-password"), "Password del repository");
  // Every label and every question has its Italian text.
  for (const auto kind : all_storage_kinds) {
    // rfind(prefix, 0) is 0 only when the text begins with that prefix, so each check fails on any
    // text starting with setup-kind-, field- or question-.
    EXPECT_NE(display_storage_kind(kind).rfind("setup-kind-", 0), 0u);
    for (const auto& row : storage_fields(kind)) EXPECT_NE(display_field_label(row.field).rfind("field-", 0), 0u);
  }
  // Walks every question value from 0 up to WhereNotify as one contiguous range.
  for (int q = 0; q <= static_cast<int>(SetupQuestion::WhereNotify); ++q) {
    EXPECT_NE(display_setup_question(static_cast<SetupQuestion>(q)).rfind("question-", 0), 0u);
  }
}

}  // namespace
}  // namespace quarrytide
