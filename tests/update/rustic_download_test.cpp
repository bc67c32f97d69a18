/*
 * Tests download_rustic and extract_packed_file against a local release server that serves a
 * tar.gz archive and its minisign signature. The RusticDownload fixture makes a signing key in a
 * temporary folder, points a RusticSource at the server with that key's public half, and calls
 * download_rustic with a callback that records each folder it is asked to put on the path. Tests
 * check the file written at bin/rustic, its mode, that no partial file remains, and the error when
 * the signature, the reported version or the fetch fails. PackedFile tests call the extractor
 * directly on archives from make_archive.
 */
#include "update/rustic_download.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/i18n.hpp"
#include "release_fixture.hpp"
#include "support/catalog_language.hpp"
#include "update/release_download.hpp"

namespace quarrytide {
namespace {

using testing::make_archive;
using testing::PackedEntry;
using testing::version_script;

const SemanticVersion tested{0, 11, 4};

class RusticDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    corvanta::testing::trusted_certificates();
    // The order matters: source_ takes key_'s public key, so the key must exist before the source
    // is built.
    key_ = testing::make_minisign_key(folder_ / "keys");
    source_ = RusticSource{server_.url("/releases"), key_.public_key};
  }

  // Publishes `archive` as the tested release, signed by `key`.
  void publish(const std::string& archive, const testing::MinisignKey& key) {
    // The path ties the archive to the tested version 0.11.4 and one target triple, and the
    // signature is served beside it with a ".sig" suffix; the tests pass only if download_rustic
    // asks for these names.
    const std::string path = "/releases/v0.11.4/rustic-v0.11.4-x86_64-unknown-linux-musl.tar.gz";
    server_.serve(path, archive);
    server_.serve(path + ".sig", testing::minisign_sign(key, folder_.path(), archive));
  }
  void publish_tested() {
    publish(make_archive(folder_.path(), "tar.gz", {{"rustic-v0.11.4/rustic", version_script("rustic v0.11.4")}}),
            key_);
  }

  std::expected<void, UpdateError> download(const std::optional<std::filesystem::path>& located) {
    // The first argument false and an empty rustic_bin are the same in every test; located is the
    // rustic already found, or nullopt when none was.
    return download_rustic(false, source_,
                           RusticPlace{.located = located, .managed = managed(), .rustic_bin = {}, .tested = tested},
                           [this](const std::filesystem::path& folder) -> std::expected<void, std::string> {
                             // Recording the folder instead of changing the path lets tests check
                             // what would be added; an empty expected reports success.
                             on_path_.push_back(folder);
                             return {};
                           });
  }
  std::filesystem::path managed() const { return folder_ / "bin" / "rustic"; }

  TemporaryFolder folder_;
  testing::ReleaseServer server_;
  testing::MinisignKey key_;
  RusticSource source_;
  std::vector<std::filesystem::path> on_path_;
};

TEST_F(RusticDownload, PlacesAMissingRusticWithMode0755AndPutsItsFolderOnPath) {
  publish_tested();
  ASSERT_TRUE(download(std::nullopt));
  struct stat status {};
  ASSERT_EQ(::stat(managed().c_str(), &status), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the file must be exactly
  // 0755 with none of them.
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(read_text_file(managed()), version_script("rustic v0.11.4"));
  // partial_path names the staging file; its absence shows that nothing was left staged.
  EXPECT_FALSE(std::filesystem::exists(partial_path(managed())));
  EXPECT_EQ(on_path_, std::vector<std::filesystem::path>{managed().parent_path()});
}

TEST_F(RusticDownload, ReplacesAManagedPreReleaseButNeverAnotherRustic) {
  publish_tested();
  // A pre-release of the tested version at the managed path counts as older and is replaced.
  write_text_file(managed(), version_script("rustic v0.11.4-rc1"));
  std::filesystem::permissions(managed(), std::filesystem::perms(0755));
  ASSERT_TRUE(download(managed()));
  EXPECT_EQ(read_text_file(managed()), version_script("rustic v0.11.4"));

  // An old rustic elsewhere is found and left alone: nothing is fetched.
  const auto elsewhere = folder_ / "usr" / "rustic";
  write_text_file(elsewhere, version_script("rustic v0.5.0"));
  std::filesystem::permissions(elsewhere, std::filesystem::perms(0755));
  // Counting the server's requests before and after shows that a rustic outside the managed path
  // causes no fetch at all, although 0.5.0 is older.
  const auto requests = server_.targets().size();
  ASSERT_TRUE(download(elsewhere));
  EXPECT_EQ(server_.targets().size(), requests);
}

TEST_F(RusticDownload, RefusesAnArchiveSignedByAnotherKeyAndWritesNothing) {
  // The archive and its version are right, so only the signing key differs.
  auto other = testing::make_minisign_key(folder_ / "other");
  publish(make_archive(folder_.path(), "tar.gz", {{"rustic", version_script("rustic v0.11.4")}}), other);
  auto downloaded = download(std::nullopt);
  ASSERT_FALSE(downloaded);
  InLanguage english("en");
  EXPECT_NE(to_long_text(downloaded.error()).find("does not match the key of rustic's maintainers"),
            std::string::npos);
  // Not even the bin folder exists afterwards, so the signature is checked before anything is
  // written.
  EXPECT_FALSE(std::filesystem::exists(managed().parent_path()));
}

TEST_F(RusticDownload, RefusesARusticThatDoesNotReportTheTestedVersion) {
  // The signature is valid; only the version the script reports differs from 0.11.4.
  publish(make_archive(folder_.path(), "tar.gz", {{"rustic", version_script("rustic v0.10.0")}}), key_);
  auto downloaded = download(std::nullopt);
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(std::holds_alternative<RusticReleaseError>(downloaded.error()));
  EXPECT_FALSE(std::filesystem::exists(managed()));
  EXPECT_FALSE(std::filesystem::exists(partial_path(managed())));
}

TEST_F(RusticDownload, AMissingArchiveNamesItsAddressAndStatus) {
  // Nothing is published, so the server answers 404 for the archive.
  auto downloaded = download(std::nullopt);
  ASSERT_FALSE(downloaded);
  InLanguage english("en");
  // rustic_archive_url builds the expected address from the same release root and version that
  // download_rustic uses.
  EXPECT_EQ(to_long_text(downloaded.error()),
            "cannot download " + rustic_archive_url(source_.releases, "0.11.4") + ": HTTP 404. Try again later");
}

TEST(PackedFile, TakesARegularFileByItsLastComponentOnly) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    std::vector<PackedEntry> entries;
    const char* taken;  // null: none
  };
  // An entry is matched by its last path component with exact case, links are not taken, and a
  // regular file that follows a link of the same name still counts.
  const Case cases[] = {
      {"in a folder", {{"x/rustic", "ours"}}, "ours"},
      {"letter case", {{"Rustic", "theirs"}}, nullptr},
      {"a link", {{"rustic", "/etc/passwd", true}}, nullptr},
      {"link, then the file", {{"rustic", "/bin/sh", true}, {"y/rustic", "second"}}, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in both formats, so the tar.gz and zip readers are held to the same rules.
    for (const char* format : {"tar.gz", "zip"}) {
      auto bytes = make_archive(folder.path(), format, c.entries);
      auto taken = extract_packed_file("https://h/a", bytes, "rustic",
                                       std::string_view(format) == "zip" ? ArchiveFormat::Zip : ArchiveFormat::TarGz);
      if (c.taken == nullptr) {
        ASSERT_FALSE(taken) << format;
        EXPECT_TRUE(std::holds_alternative<DownloadError::NoExecutable>(taken.error().reason));
      } else {
        ASSERT_TRUE(taken) << format;
        EXPECT_EQ(*taken, c.taken);
      }
    }
  }
  // Bytes that are not an archive are refused too.
  EXPECT_FALSE(extract_packed_file("https://h/a", "not an archive", "rustic", ArchiveFormat::TarGz));
}

TEST(PackedFile, RefusesAFileLargerThanAnyExecutable) {
  TemporaryFolder folder;
  // 300ull << 20 is 300 MiB of zeros; the test expects that size to exceed the extractor's limit
  // and give TooLarge.
  PackedEntry zeros{"rustic", "", false, 300ull << 20};
  auto bytes = make_archive(folder.path(), "tar.gz", {zeros});
  auto taken = extract_packed_file("https://h/a", bytes, "rustic", ArchiveFormat::TarGz);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(std::holds_alternative<DownloadError::TooLarge>(taken.error().reason));
}

}  // namespace
}  // namespace quarrytide
