/*
 * Tests the self-update path: reading a version from a release tag, picking the artifact for the
 * running platform, spotting executables owned by a package manager, and self_update itself. The
 * SelfUpdate fixture writes an executable that reports 0.1.0, then publishes release 0.2.0 on a
 * local server. That release is a latest-release record, a dist-manifest.json naming a zip by its
 * sha256, the zip itself, and an attestation list for that digest signed by ours_. Each failure
 * case alters one published piece and checks both the error text and that the executable, its
 * staging file and its kept-aside copy are as before.
 */
#include "update/self_update.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "release_fixture.hpp"
#include "support/catalog_language.hpp"
#include "update/release_download.hpp"

namespace quarrytide {
namespace {

using testing::make_archive;
using testing::version_script;

TEST(SelfUpdateRules, TagsVersionsAndArtifacts) {
  struct TagCase {
    const char* tag;
    const char* version;  // null: unreadable
  };
  // Both "v" and "vv" are dropped, a capital V or another prefix is refused, and a version needs
  // all three numbers.
  const TagCase tags[] = {{"v1.2.0", "1.2.0"}, {"vv1.2.0", "1.2.0"}, {"1.2.0", "1.2.0"},
                          {"V1.2.0", nullptr}, {"release-1.2.0", nullptr}, {"v1.2", nullptr}};
  for (const auto& c : tags) {
    auto version = tag_version(c.tag);
    if (c.version == nullptr) {
      EXPECT_FALSE(version) << c.tag;
    } else {
      ASSERT_TRUE(version) << c.tag;
      EXPECT_EQ(display_semantic_version(*version), c.version);
    }
  }
  // Each artifact other than c-musl.zip lacks one thing that c-musl.zip has: an x86_64 triple, a
  // path on every asset, or a sha256 checksum. The test expects c-musl.zip to be chosen, and
  // nothing to be chosen once it is erased.
  auto manifest = read_manifest(R"({"artifacts":{
    "a-arm.zip":{"kind":"executable-zip","target_triples":["aarch64-unknown-linux-gnu"],
                 "checksums":{"sha256":"1"},"assets":[{"kind":"executable","path":"q"}]},
    "b-nopath.zip":{"kind":"executable-zip","target_triples":["x86_64-unknown-linux-gnu"],
                 "checksums":{"sha256":"2"},"assets":[{"kind":"executable"},{"kind":"executable","path":"q"}]},
    "c-musl.zip":{"kind":"executable-zip","target_triples":["x86_64-unknown-linux-musl"],
                 "checksums":{"sha256":"3"},"assets":[{"kind":"executable","path":"d/quarrytide"}]},
    "d-nosum.zip":{"kind":"executable-zip","target_triples":["x86_64-unknown-linux-gnu"],
                 "assets":[{"kind":"executable","path":"q"}]}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  auto chosen = select_target_artifact(*manifest);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "c-musl.zip");
  EXPECT_EQ(chosen->path, "d/quarrytide");
  manifest->artifacts.erase("c-musl.zip");
  EXPECT_FALSE(select_target_artifact(*manifest));
}

TEST(SelfUpdateRules, PackageManagersByWhereTheExecutableLies) {
  TemporaryFolder folder;
  auto place = [&](const std::filesystem::path& relative) {
    write_text_file(folder / relative, "x");
    return folder / relative;
  };
  // PackageFacts takes the folder whose quarrytide.list is read as the list of packaged files.
  PackageFacts facts{folder / "dpkg"};
  // The list holds one path per line, and the executable written at deb/quarrytide is listed, so
  // it is reported as System.
  write_text_file(folder / "dpkg" / "quarrytide.list", "/usr\n" + (folder / "deb/quarrytide").string() + "\n");
  EXPECT_EQ(detect_package_manager(place("deb/quarrytide"), facts), PackageManager::System);
  EXPECT_EQ(detect_package_manager(place("brew/CeLLar/quarrytide/1/bin/quarrytide"), facts), PackageManager::Homebrew);
  EXPECT_EQ(detect_package_manager(place("nix/store/x/bin/quarrytide"), facts), std::nullopt);  // not at the root
  EXPECT_EQ(detect_package_manager(place("home/bin/quarrytide"), facts), std::nullopt);
  // A symlink to that executable gets the same answer, so the path is resolved before it is
  // matched.
  std::filesystem::create_symlink(folder / "brew/CeLLar/quarrytide/1/bin/quarrytide", folder / "linked");
  EXPECT_EQ(detect_package_manager(folder / "linked", facts), PackageManager::Homebrew);
}

class SelfUpdate : public ::testing::Test {
 protected:
  static constexpr const char* tag = "v0.2.0";

  void SetUp() override {
    corvanta::testing::trusted_certificates();
    write_text_file(executable(), version_script("quarrytide 0.1.0"));
    std::filesystem::permissions(executable(), std::filesystem::perms(0755));
    publish(version_script("quarrytide 0.2.0"));
  }

  // Publishes release 0.2.0 whose zip holds `program`; returns the archive's digest.
  std::string publish(const std::string& program, const char* triple = "x86_64-unknown-linux-gnu") {
    // The zip holds the program in a subfolder, and the manifest's asset path must name that same
    // entry.
    archive_ = make_archive(folder_.path(), "zip", {{"quarrytide-0.2.0/quarrytide", program}});
    // digest_ feeds the manifest checksum, the attestation address and the bundles, so attest may
    // run only after publish has set it.
    digest_ = sha256_hex(archive_);
    Json manifest = {{"artifacts",
                      {{"quarrytide.zip",
                        {{"kind", "executable-zip"},
                         {"target_triples", {triple}},
                         {"checksums", {{"sha256", digest_}}},
                         {"assets", {{{"kind", "executable"}, {"path", "quarrytide-0.2.0/quarrytide"}}}}}}}}};
    Json release = {{"tag_name", tag},
                    {"assets",
                     {{{"name", "dist-manifest.json"}, {"browser_download_url", server_.url("/d/dist-manifest.json")}},
                      {{"name", "quarrytide.zip"}, {"browser_download_url", archive_url()}}}}};
    server_.serve("/releases/latest", write_json(release));
    server_.serve("/d/dist-manifest.json", write_json(manifest));
    server_.serve("/d/quarrytide.zip", archive_);
    // Each publish also restores a valid attestation from ours_, undoing whatever an earlier case
    // changed.
    attest({ours_.bundle(digest_, "0.2.0")});
    return digest_;
  }
  void attest(const std::vector<Json>& bundles) {
    server_.serve("/attestations/sha256:" + digest_, testing::attestations_of(bundles));
  }
  ReleaseSource source() const {
    auto keys = read_release_keys(ours_.public_pem());
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value; on failure the source gets no keys.
    EXPECT_TRUE(keys);
    return ReleaseSource{server_.url(), keys ? std::move(*keys) : std::vector<ReleaseKey>{}};
  }
  std::expected<UpdateEvent, UpdateError> update(bool dry_run = false, const char* current = "0.1.0") {
    // Each call uses the fixture's executable, the given running version and the same package-list
    // folder.
    return self_update(dry_run, source(),
                       SelfUpdateContext{executable(), *parse_semantic_version(current), PackageFacts{folder_ / "dpkg"}});
  }
  std::string error_text(const std::expected<UpdateEvent, UpdateError>& result) {
    InLanguage english("en");
    // Error fragments are written in English, so English is set while the error is rendered.
    return result ? std::string("no error") : to_long_text(result.error());
  }
  std::filesystem::path executable() const { return folder_ / "bin" / "quarrytide"; }
  std::string archive_url() const { return server_.url("/d/quarrytide.zip"); }
  // Nothing was replaced or left staged.
  void expect_untouched() {
    EXPECT_EQ(read_text_file(executable()), version_script("quarrytide 0.1.0"));
    EXPECT_FALSE(std::filesystem::exists(partial_path(executable())));
    EXPECT_FALSE(std::filesystem::exists(old_executable_path(executable())));
  }

  TemporaryFolder folder_;
  testing::ReleaseServer server_;
  testing::SigningKey ours_;
  std::string archive_;
  std::string digest_;
};

TEST_F(SelfUpdate, ComparesVersionsBeforeDownloadingAnything) {
  struct Case {
    const char* current;
    bool dry_run;
    const char* kind;
  };
  // Versions at or above 0.2.0 report Current; 0.2.0-rc.1 ranks below 0.2.0 and reports Available,
  // as does 0.1.0; 0.2.0+b counts as 0.2.0. The Available cases are dry runs, so nothing is
  // installed.
  const Case cases[] = {{"0.2.0", false, "current"},        {"0.3.0", false, "current"},
                        {"0.2.0-rc.1", true, "available"},  {"0.1.0", true, "available"},
                        {"0.2.0+b", false, "current"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    auto event = update(c.dry_run, c.current);
    ASSERT_TRUE(event) << error_text(event);
    const char* kind = std::holds_alternative<update_event::Current>(*event) ? "current" : "available";
    EXPECT_STREQ(kind, c.kind);
  }
  // Release 0.2.0+b against a running 0.2.0: build metadata is no newer release.
  server_.serve("/releases/latest", R"({"tag_name":"v0.2.0+b","assets":[]})");
  auto rebuilt = update(false, "0.2.0");
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(std::holds_alternative<update_event::Current>(*rebuilt));
  // Only the latest-release record was ever requested, so the versions are compared before any
  // manifest, archive or attestation is fetched.
  for (const auto& target : server_.targets()) EXPECT_EQ(target, "/releases/latest");
  expect_untouched();
}

TEST_F(SelfUpdate, ReplacesTheExecutableKeepingTheOldOneAside) {
  struct stat before {};
  ASSERT_EQ(::stat(executable().c_str(), &before), 0);
  auto event = update();
  ASSERT_TRUE(event) << error_text(event);
  auto* updated = std::get_if<update_event::Updated>(&*event);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->from, "0.1.0");
  EXPECT_EQ(updated->to, "0.2.0");
  struct stat after {};
  ASSERT_EQ(::stat(executable().c_str(), &after), 0);
  // A new inode shows that a different file now sits at the path, rather than the old one
  // rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(read_text_file(executable()), version_script("quarrytide 0.2.0"));
  // The old program stays at old_executable_path until remove_old_executable deletes it.
  EXPECT_EQ(read_text_file(old_executable_path(executable())), version_script("quarrytide 0.1.0"));
  EXPECT_FALSE(std::filesystem::exists(partial_path(executable())));
  remove_old_executable(executable());
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(executable())));
}

TEST_F(SelfUpdate, EveryFailedCheckLeavesTheExecutableAsItWas) {
  testing::SigningKey theirs;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;  // a part of the error's text
  };
  // Each case starts from a fresh publish and then changes one piece: the served archive, the
  // attestations, the manifest's target, the program's reported version or the release record.
  const Case cases[] = {
      {"bad checksum", [&] { server_.serve("/d/quarrytide.zip", archive_ + "x"); },
       archive_url() + " does not match its checksum"},
      {"another key", [&] { attest({theirs.bundle(digest_, "0.2.0")}); }, "a key we do not trust"},
      {"another version", [&] { attest({ours_.bundle(digest_, "0.3.0")}); }, "pkg:generic/quarrytide@0.3.0"},
      {"another digest", [&] { attest({ours_.bundle(std::string(64, 'a'), "0.2.0")}); }, "no subject has the digest"},
      {"body cut", [&] { server_.serve_cut("/d/quarrytide.zip", archive_, archive_.size() / 2); },
       "cannot download " + archive_url() + ". "},
      {"attestations 404", [&] { server_.drop("/attestations/sha256:" + digest_); },
       archive_url() + " has no build attestation"},
      {"no attestation", [&] { attest({}); }, archive_url() + " has no valid attestation for v0.2.0: "},
      {"two failing", [&] { attest({ours_.bundle(digest_, "0.3.0"), theirs.bundle(digest_, "0.2.0")}); },
       "a key we do not trust"},
      {"only aarch64", [&] { publish(version_script("quarrytide 0.2.0"), "aarch64-unknown-linux-gnu"); },
       "release v0.2.0 has no archive for x86_64-unknown-linux-gnu"},
      {"does not run", [&] { publish(version_script("quarrytide 0.1.9")); },
       "the downloaded quarrytide 0.2.0 does not run here: it reports quarrytide 0.1.9"},
      {"no manifest", [&] { server_.serve("/releases/latest", R"({"tag_name":"v0.2.0","assets":[]})"); },
       "release v0.2.0 has no dist-manifest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(version_script("quarrytide 0.2.0"));
    c.arrange();
    auto event = update();
    ASSERT_FALSE(event);
    const std::string text = error_text(event);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    expect_untouched();
  }
  // An empty list ends with ": ", saying no bundle was there to fail.
  publish(version_script("quarrytide 0.2.0"));
  attest({});
  EXPECT_TRUE(error_text(update()).ends_with(": "));
}

TEST_F(SelfUpdate, AnotherKeysBundleBeforeOursStillProvesTheArchive) {
  testing::SigningKey theirs;
  // The untrusted bundle comes first, and the update still succeeds: one valid bundle is enough,
  // and an earlier failing one does not end the search.
  attest({theirs.bundle(digest_, "0.2.0"), ours_.bundle(digest_, "0.2.0")});
  auto event = update();
  ASSERT_TRUE(event) << error_text(event);
  EXPECT_TRUE(std::holds_alternative<update_event::Updated>(*event));
}

TEST_F(SelfUpdate, WithoutAKeyOnlyADryRunGoesOn) {
  auto keyless = [&](bool dry_run) {
    // A source with an empty key list; a dry run still reports Available, but a real update is
    // refused before anything but the latest record is fetched.
    return self_update(dry_run, ReleaseSource{server_.url(), {}},
                       SelfUpdateContext{executable(), *parse_semantic_version("0.1.0"), PackageFacts{folder_ / "dpkg"}});
  };
  auto looked = keyless(true);
  ASSERT_TRUE(looked);
  EXPECT_TRUE(std::holds_alternative<update_event::Available>(*looked));
  auto refused = keyless(false);
  ASSERT_FALSE(refused);
  EXPECT_NE(error_text(refused).find("no release key"), std::string::npos);
  for (const auto& target : server_.targets()) EXPECT_EQ(target, "/releases/latest");
  expect_untouched();
}

TEST_F(SelfUpdate, APackagedExecutableIsNeverReplaced) {
  // Listing the executable's own path makes it packaged; self_update then reports Packaged with
  // the new version and leaves the file alone.
  write_text_file(folder_ / "dpkg" / "quarrytide.list", executable().string() + "\n");
  auto event = update();
  ASSERT_TRUE(event) << error_text(event);
  auto* packaged = std::get_if<update_event::Packaged>(&*event);
  ASSERT_NE(packaged, nullptr);
  EXPECT_EQ(packaged->to, "0.2.0");
  expect_untouched();
}

}  // namespace
}  // namespace quarrytide
