// What the update tests share: a TLS release server on loopback that answers each path with a
// stored body (404 otherwise), or cuts it short and closes the connection; archives made by
// python3's own zip and tar writers; minisign keys and signatures made by the minisign program;
// and a release key (Ed25519 or ECDSA P-256) that signs attestation bundles.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "support/loopback.hpp"
#include "support/temporary_folder.hpp"
#include "update/attestation.hpp"
#include "update/release_download.hpp"
#include "update/signatures.hpp"

namespace quarrytide::testing {

class ReleaseServer {
 public:
  ReleaseServer()
      : server_(
            [this](corvanta::testing::ServerConnection& connection) {
              while (const auto request = connection.read_request()) {
                const auto [response, cut] = answer(*request);
                connection.write(response);
                // The connection closes here, the body short of its announced length.
                if (cut) return;
              }
            },
            &corvanta::testing::trusted_certificates()) {}

  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = {std::move(body), std::nullopt};
  }
  // Announces `body` whole, sends its first `sent` bytes, then closes the connection.
  void serve_cut(const std::string& path, std::string body, std::size_t sent) {
    std::lock_guard lock(mutex_);
    routes_[path] = {std::move(body), sent};
  }
  void drop(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
  }
  std::string url(std::string_view path = "") const {
    return "https://localhost:" + std::to_string(server_.port()) + std::string(path);
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) seen.push_back(request.target);
    return seen;
  }

 private:
  struct Route {
    std::string body;
    std::optional<std::size_t> sent;  // set: the body is cut after that many bytes
  };

  // The response to `request`, and whether it is cut.
  std::pair<std::string, bool> answer(const corvanta::testing::ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = routes_.find(request.target);
    if (found == routes_.end()) return {corvanta::testing::http_response(404, "not found"), false};
    const Route& route = found->second;
    std::string response = corvanta::testing::http_response(200, route.body);
    if (!route.sent) return {std::move(response), false};
    response.resize(response.size() - route.body.size() + std::min(*route.sent, route.body.size()));
    return {std::move(response), true};
  }

  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  corvanta::testing::LoopbackServer server_;
};

struct PackedEntry {
  std::string name;
  std::string content;   // for a link: its target
  bool link = false;
  std::uint64_t zeros = 0;  // when set: that many zero bytes as the content
  std::filesystem::path file;  // when set: that file's bytes as the content
};

// A zip ("zip") or gzip-compressed tar ("tar.gz") archive of `entries`, made by python3.
inline std::string make_archive(const std::filesystem::path& folder, const std::string& format,
                                const std::vector<PackedEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    list.push_back({{"name", entry.name},
                    {"content", entry.content},
                    {"link", entry.link},
                    {"zeros", entry.zeros},
                    {"file", entry.file.string()}});
  }
  // The same archive is made once a process: starting python3 is the slow part of these tests.
  static std::mutex made_mutex;
  static std::map<std::string, std::string> made;
  const std::string key = format + "\n" + write_json(list);
  {
    std::lock_guard lock(made_mutex);
    if (auto found = made.find(key); found != made.end()) return found->second;
  }
  write_text_file(folder / "entries.json", write_json(list));
  const auto archive = folder / ("archive." + format);
  const char* script = R"(
import io, json, sys, tarfile, zipfile
entries = json.load(open(sys.argv[1]))
def data(e):
    if e["file"]: return open(e["file"], "rb").read()
    return b"\0" * e["zeros"] if e["zeros"] else e["content"].encode()
if sys.argv[3] == "zip":
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = ((0o120777 if e["link"] else 0o100755) << 16)
            z.writestr(info, data(e))
else:
    with tarfile.open(sys.argv[2], "w:gz") as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            if e["link"]:
                info.type = tarfile.SYMTYPE; info.linkname = e["content"]; t.addfile(info)
            else:
                b = data(e); info.size = len(b); info.mode = 0o755; t.addfile(info, io.BytesIO(b))
)";
  EXPECT_EQ(corvanta::testing::run_to_end({"python3", "-c", script, (folder / "entries.json").string(),
                                           archive.string(), format}),
            0);
  std::string bytes = read_text_file(archive);
  std::lock_guard lock(made_mutex);
  made.emplace(key, bytes);
  return bytes;
}

// A zip holding `executable`, stripped, as "quarrytide". Made once a process for each executable.
inline const std::string& stripped_executable_zip(const std::filesystem::path& executable) {
  static std::mutex made_mutex;
  static std::map<std::filesystem::path, std::string> made;
  static const TemporaryFolder folder;
  std::lock_guard lock(made_mutex);
  if (auto found = made.find(executable); found != made.end()) return found->second;
  const auto stripped = folder / std::to_string(made.size()) / "quarrytide";
  std::filesystem::create_directories(stripped.parent_path());
  EXPECT_EQ(corvanta::testing::run_to_end({"/usr/bin/strip", "-o", stripped.string(), executable.string()}), 0);
  const PackedEntry entry{.name = "quarrytide", .file = stripped};
  const std::string& zip = made.emplace(executable, make_archive(stripped.parent_path(), "zip", {entry})).first->second;
  // A release larger than the updater takes would fail the update for a reason of the test's own.
  EXPECT_LT(zip.size(), largest_release_download)
      << executable << " stripped: " << std::filesystem::file_size(stripped) << " bytes";
  return zip;
}

// A program that answers `--version` with `words`.
inline std::string version_script(const std::string& words) { return "#!/bin/sh\necho '" + words + "'\n"; }

// A minisign key pair without a password: the public key's base64 text and the secret key file.
struct MinisignKey {
  std::string public_key;
  std::filesystem::path secret;
};

inline MinisignKey make_minisign_key(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  EXPECT_EQ(corvanta::testing::run_to_end({"minisign", "-G", "-W", "-q", "-p", (folder / "key.pub").string(), "-s",
                                           (folder / "key.sec").string()}),
            0);
  std::string text = read_text_file(folder / "key.pub");
  auto start = text.find('\n') + 1;
  return {text.substr(start, text.find('\n', start) - start), folder / "key.sec"};
}

// The minisign signature file of `data`: prehashed, or legacy with `legacy`.
inline std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& folder, const std::string& data,
                                 bool legacy = false) {
  const auto file = folder / "signed";
  write_text_file(file, data);
  std::vector<std::string> arguments{"minisign", "-S", "-q", "-s", key.secret.string(), "-m", file.string(),
                                     "-t", "timestamp:1 file:signed"};
  if (legacy) arguments.push_back("-l");
  EXPECT_EQ(corvanta::testing::run_to_end(arguments), 0);
  return read_text_file(folder / "signed.minisig");
}

// A release key made for the test: Ed25519, or ECDSA P-256 signing SHA-256 digests with DER
// signatures.
class SigningKey {
 public:
  enum class Kind { Ed25519, P256 };
  explicit SigningKey(Kind kind = Kind::Ed25519)
      : kind_(kind),
        key_(kind == Kind::Ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string public_pem() const {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key_);
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(out);
    return pem;
  }
  std::string hint() const {
    auto keys = read_release_keys(public_pem());
    return keys && !keys->empty() ? (*keys)[0].hint() : std::string();
  }
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, kind_ == Kind::Ed25519 ? nullptr : EVP_sha256(), nullptr, key_);
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(key_));
    std::string signature(size, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    signature.resize(size);
    return signature;
  }
  // A bundle whose statement names `digest_hex` and `version`, signed by this key.
  Json bundle(const std::string& digest_hex, const std::string& version) const {
    Json statement = {{"_type", std::string(in_toto_statement_type)},
                      {"subject", {{{"name", "quarrytide.zip"}, {"digest", {{"sha256", digest_hex}}}}}},
                      {"predicateType", std::string(release_predicate_type)},
                      {"predicate", {{"purl", release_purl(version)}}}};
    const std::string payload = write_json(statement);
    const std::string signature = sign(dsse_pae(in_toto_payload_type, payload));
    return {{"mediaType", "application/vnd.dev.sigstore.bundle.v0.3+json"},
            {"verificationMaterial", {{"publicKey", {{"hint", hint()}}}}},
            {"dsseEnvelope",
             {{"payloadType", std::string(in_toto_payload_type)},
              {"payload", base64(payload)},
              {"signatures", {{{"keyid", ""}, {"sig", base64(signature)}}}}}}};
  }

  static std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
  }

 private:
  Kind kind_;
  EVP_PKEY* key_;
};

inline std::string attestations_of(const std::vector<Json>& bundles) {
  Json list = Json::array();
  for (const auto& bundle : bundles) list.push_back({{"bundle", bundle}});
  return write_json(Json{{"attestations", list}});
}

// Publishes release `version` (tag "v" and the version) on `server`: its manifest, the zip
// `archive` holding the executable "quarrytide" for our target, and the archive's attestation
// signed by `key`.
inline void publish_release(ReleaseServer& server, const SigningKey& key, const std::string& version,
                            const std::string& archive) {
  const std::string digest = sha256_hex(archive);
  Json manifest = {{"artifacts",
                    {{"q.zip",
                      {{"kind", "executable-zip"},
                       {"target_triples", {"x86_64-unknown-linux-gnu"}},
                       {"checksums", {{"sha256", digest}}},
                       {"assets", {{{"kind", "executable"}, {"path", "quarrytide"}}}}}}}}};
  Json release = {{"tag_name", "v" + version},
                  {"assets",
                   {{{"name", "dist-manifest.json"}, {"browser_download_url", server.url("/m.json")}},
                    {{"name", "q.zip"}, {"browser_download_url", server.url("/q.zip")}}}}};
  server.serve("/releases/latest", write_json(release));
  server.serve("/m.json", write_json(manifest));
  server.serve("/q.zip", archive);
  server.serve("/attestations/sha256:" + digest, attestations_of({key.bundle(digest, version)}));
}

}  // namespace quarrytide::testing
