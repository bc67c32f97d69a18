// Loads arbitrary bytes as a store's "cache.json", uses the entries that survive and saves the
// store again; checks that a value written is read back by a fresh store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "store.hpp"
#include "support/fake_machine.hpp"

namespace {

using namespace corvanta;

void load(PersistentStore& store, const std::shared_ptr<Machine>& machine) {
  if (auto plan = store.load_request()) run_store_plan(std::move(*plan), machine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto machine = std::make_shared<testing::FakeMachine>();
  machine->files["/state/ns/cache.json"] = std::string(reinterpret_cast<const char*>(data), size);

  auto store = store_for_namespace("/state", "ns", machine->env);
  load(*store, machine);
  for (const std::string& key : store->keys()) (void)store->get(key);
  const nlohmann::json written = {{"fuzz", std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8))}};
  store->set("fuzz-key", written, std::nullopt);
  if (auto plan = store->save_request()) run_store_plan(std::move(*plan), machine);

  auto again = store_for_namespace("/state", "ns", machine->env);
  load(*again, machine);
  // The bytes written may hold invalid UTF-8, which the file holds repaired.
  const auto read = again->get("fuzz-key");
  if (!read || !read->is_object() || !read->contains("fuzz")) std::abort();
  return 0;
}
