// Loads arbitrary bytes as a store's "cache.json", uses the entries that survive and saves the
// store again; checks that a value written is read back by a fresh store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "env.hpp"
#include "machine.hpp"
#include "store.hpp"

namespace {

using namespace corvanta;

// Files in a map; every other operation refused.
class FileMachine final : public Machine {
 public:
  std::map<std::string, std::string> files;

  HttpResult http_exchange(const HttpRequest&) override { return std::unexpected(Error::Unsupported{"http"}); }
  std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(const ConnectRequest&) override {
    return std::unexpected(Error::Unsupported{"tcp"});
  }
  std::expected<void, Error> send_datagram(const DatagramRequest&) override {
    return std::unexpected(Error::Unsupported{"datagram"});
  }
  std::expected<CommandOutput, Error> run_command(const CommandRequest&) override {
    return std::unexpected(Error::Unsupported{"command"});
  }
  std::expected<void, Error> show_toast(const ToastRequest&) override { return std::unexpected(Error::Unsupported{"toast"}); }
  FileResult file_operation(const FileOp& op) override {
    FileOutput out;
    const auto found = files.find(op.path);
    switch (op.kind) {
      case FileOp::Kind::Stat:
        if (found != files.end()) out.status = {true, true, found->second.size()};
        break;
      case FileOp::Kind::Read:
        if (found == files.end() || (op.limit != 0 && found->second.size() > op.limit)) {
          return std::unexpected(Error::Transport{op.path + ": refused"});
        }
        out.bytes = found->second;
        break;
      case FileOp::Kind::Append: files[op.path] += op.contents; break;
      case FileOp::Kind::WriteAtomic: files[op.path] = op.contents; break;
      case FileOp::Kind::Remove: files.erase(op.path); break;
      case FileOp::Kind::CreateDir:
      case FileOp::Kind::Touch: break;
    }
    return out;
  }
  void sleep(Duration) override {}
  std::shared_ptr<const Environment> shared_handle() override { return system_env(); }
};

void load(PersistentStore& store, const std::shared_ptr<Machine>& machine) {
  if (auto plan = store.load_request()) run_store_plan(std::move(*plan), machine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto machine = std::make_shared<FileMachine>();
  machine->files["/state/ns/cache.json"] = std::string(reinterpret_cast<const char*>(data), size);

  auto store = store_for_namespace("/state", "ns");
  load(*store, machine);
  for (const std::string& key : store->keys()) (void)store->get(key);
  const nlohmann::json written = {{"fuzz", std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8))}};
  store->set("fuzz-key", written, std::nullopt);
  if (auto plan = store->save_request()) run_store_plan(std::move(*plan), machine);

  auto again = store_for_namespace("/state", "ns");
  load(*again, machine);
  // The bytes written may hold invalid UTF-8, which the file holds repaired.
  const auto read = again->get("fuzz-key");
  if (!read || !read->is_object() || !read->contains("fuzz")) std::abort();
  return 0;
}
