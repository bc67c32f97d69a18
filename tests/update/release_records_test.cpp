/*
 * Table-driven checks of read_release, read_manifest and read_attestations, which turn JSON text
 * into a record or an error string. Each case is judged only by whether a value came back and, for
 * a failure, whether a given fragment appears in the error text. Together they pin the reader's
 * rules: unknown keys are ignored, missing and repeated record keys are refused, manifest maps
 * keep the later of two equal keys and iterate in byte order, and an attestation bundle is kept as
 * re-serialized JSON.
 */
#include "update/release_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrytide {
namespace {

// One input document and the fragment its error must contain; the match is by substring, so a
// short fragment is enough.
struct RecordCase {
  const char* name;
  const char* body;
  const char* error;  // a part of the reader's error; null: the document reads
};

TEST(ReleaseRecords, ReleaseReadsOnlyItsKeysAndRefusesWhatIsWrong) {
  // The last case gives an empty fragment, and find("") returns 0, so any error text passes: that
  // case pins only that trailing content after the record is refused.
  const RecordCase cases[] = {
      {"extra keys", R"({"url":"x","author":{"login":"a"},"draft":false,"tag_name":"v1.2.0","assets":
          [{"name":"a.zip","size":3,"browser_download_url":"https://h/a.zip"}],"body":null})", nullptr},
      {"empty assets", R"({"tag_name":"v1","assets":[]})", nullptr},
      {"white space around", " \n{\"tag_name\":\"v1\",\"assets\":[]}\r\n\t", nullptr},
      {"no assets", R"({"tag_name":"v1"})", "missing field `assets`"},
      {"asset without url", R"({"tag_name":"v1","assets":[{"name":"a"}]})", "missing field `browser_download_url`"},
      {"repeated record key", R"({"tag_name":"v1","tag_name":"v2","assets":[]})", "duplicate field `tag_name`"},
      {"repeated key in an asset", R"({"tag_name":"v1","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})",
       "duplicate field `name`"},
      {"number for a text", R"({"tag_name":1,"assets":[]})", "expected a string"},
      {"null for a list", R"({"tag_name":"v1","assets":null})", "expected a sequence"},
      {"text for a record", R"("v1")", "expected struct Release"},
      {"text for an asset", R"({"tag_name":"v1","assets":["a"]})", "expected struct Asset"},
      {"a second value", R"({"tag_name":"v1","assets":[]} {})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = read_release(c.body);
    if (c.error == nullptr) {
      ASSERT_TRUE(release.has_value()) << release.error();
    } else {
      ASSERT_FALSE(release.has_value());
      EXPECT_NE(release.error().find(c.error), std::string::npos) << release.error();
    }
  }
  // The first case is read again to check that the kept keys carry their values despite the
  // unknown keys, the null body and the extra asset fields around them.
  auto release = read_release(cases[0].body);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->tag_name, "v1.2.0");
  ASSERT_EQ(release->assets.size(), 1u);
  EXPECT_EQ(release->assets[0].browser_download_url, "https://h/a.zip");
}

TEST(ReleaseRecords, ManifestMapsKeepTheLaterValueAndWalkInByteOrder) {
  auto manifest = read_manifest(R"({"artifacts":{
      "b.zip":{"kind":"first","checksums":{"sha256":"aa","sha256":"bb"}},
      "B.zip":{"kind":"executable-zip"},
      "a.zip":{"kind":"x","assets":[{"kind":"executable","path":null},{"kind":"executable","path":"q"}]},
      "b.zip":{"kind":"later","checksums":{"sha256":"cc","sha256":"dd"}}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  std::vector<std::string> names;
  for (const auto& [name, artifact] : manifest->artifacts) names.push_back(name);
  // Byte order puts "B" (0x42) before "a" (0x61), so "B.zip" comes first though it was listed
  // second, and the repeated "b.zip" appears once.
  EXPECT_EQ(names, (std::vector<std::string>{"B.zip", "a.zip", "b.zip"}));
  // Both the artifact map and the inner checksum map keep the last occurrence: kind "later" and
  // sha256 "dd".
  EXPECT_EQ(manifest->artifacts["b.zip"].kind, "later");
  EXPECT_EQ(manifest->artifacts["b.zip"].checksums.at("sha256"), "dd");
  const Artifact& bare = manifest->artifacts["B.zip"];
  // Keys left out of an artifact read as empty containers, not as errors.
  EXPECT_TRUE(bare.checksums.empty() && bare.target_triples.empty() && bare.assets.empty());
  const Artifact& packed = manifest->artifacts["a.zip"];
  ASSERT_EQ(packed.assets.size(), 2u);
  // A JSON null path reads as an empty optional.
  EXPECT_FALSE(packed.assets[0].path.has_value());
  EXPECT_EQ(packed.assets[1].path, "q");

  // Inside an artifact the record rules hold again: a missing kind and a repeated kind are
  // refused, unlike a repeated map key.
  auto kindless = read_manifest(R"({"artifacts":{"a":{"checksums":{}}}})");
  ASSERT_FALSE(kindless);
  EXPECT_NE(kindless.error().find("missing field `kind`"), std::string::npos);
  auto repeated = read_manifest(R"({"artifacts":{"a":{"kind":"x","kind":"y"}}})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().find("duplicate field `kind`"), std::string::npos);
}

TEST(ReleaseRecords, AttestationKeepsItsBundleWhole) {
  auto answer = read_attestations(R"({"attestations":[{"bundle":{"z":1,"unknown":{"deep":[true]}},"other":2}]})");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->attestations.size(), 1u);
  // The expected text has sorted keys and no spaces, so the bundle is compared as re-serialized
  // JSON, with its unknown keys kept, rather than as the input bytes.
  EXPECT_EQ(answer->attestations[0].bundle, R"({"unknown":{"deep":[true]},"z":1})");
  // An attestation without a bundle, and an answer without an attestations list, are both refused.
  EXPECT_FALSE(read_attestations(R"({"attestations":[{}]})"));
  EXPECT_FALSE(read_attestations(R"({})"));
}

}  // namespace
}  // namespace quarrytide
