/*
 * Tests the persistent key-value store behind a namespace folder. The store never touches files
 * itself: load_request and save_request hand back plans, and run_store_plan carries them out on a
 * machine, usually the fake one whose files and file_ops the tests inspect. Each saved entry is an
 * object holding a digest "!", a value "v" and an expiry "x". Warnings go to a WarningCollector
 * through a WarningScope, and take() drains them, so each check sees only the warnings raised
 * since the last take.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fake_machine.hpp"
#include "support/temp_folder.hpp"
#include <corvanta/system_machine.hpp>
#include "warnings.hpp"

namespace corvanta {
namespace {

using nlohmann::json;
using testing::FakeMachine;

// These are the paths store_for_namespace("/state", "ns1") resolves to, and the fake machine's
// files are keyed by them.
const std::string folder = "/state/ns1";
const std::string file = "/state/ns1/cache.json";

class StoreTest : public ::testing::Test {
 protected:
  // Every test gets a fresh fake machine and collector, so files and warnings never carry over
  // between tests.
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  std::shared_ptr<WarningCollector> collector = std::make_shared<WarningCollector>();
  // This must be declared after collector, because members are built in declaration order and the
  // scope needs the collector already made.
  WarningScope scope{collector};

  // Each call makes a new store over the same file, so a second open() acts like a later run
  // reading what the first one saved.
  std::shared_ptr<PersistentStore> open() { return store_for_namespace("/state", "ns1", machine->env); }
  void load(PersistentStore& store) {
    auto plan = store.load_request();
    // A failing ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(plan);
    run_store_plan(std::move(*plan), machine);
  }
  // Whether a save plan was given (it is then run).
  bool save(PersistentStore& store) {
    auto plan = store.save_request();
    if (!plan) return false;
    run_store_plan(std::move(*plan), machine);
    return true;
  }
};

TEST(StoreDigest, MatchesTheFileFormat) {
  // These pin the digest format: the same value gives different digests with no expiry, a
  // fractional expiry and a whole one.
  EXPECT_EQ(store_entry_digest("abc", 1800000000.5), "99ef95");
  EXPECT_EQ(store_entry_digest("abc", std::nullopt), "ad22a7");
  EXPECT_EQ(store_entry_digest("abc", 1800000000.0), "f03043");
  EXPECT_EQ(store_expiry_text(1800000000.0), "1800000000");
  // Whole expiries are written without a fraction, and even 1e21 is spelled out in digits rather
  // than with an exponent.
  EXPECT_EQ(store_expiry_text(1e21), "1000000000000000000000");
}

TEST_F(StoreTest, RoundTripsCacheJsonWithDigestsAndPrivateModes) {
  auto store = open();
  store->set("user_id", "abc", std::nullopt);
  store->set("nested", json{{"b", 1}, {"a", "x\ty"}}, std::nullopt);
  store->set_in_memory("secret", "memory only", std::nullopt);
  ASSERT_TRUE(save(*store));
  // Object keys are written in sorted order whatever order they were set in, and the digest is
  // taken over that sorted value. The in-memory entry never reaches the file.
  EXPECT_EQ(machine->files[file],
            R"({"nested":{"!":")" + store_entry_digest(json{{"a", "x\ty"}, {"b", 1}}, std::nullopt) +
                R"(","v":{"a":"x\ty","b":1},"x":null},"user_id":{"!":"ad22a7","v":"abc","x":null}})");
  for (const FileOp& op : machine->file_ops) {
    // Both directory creation and the atomic write must ask for private access.
    if (op.kind == FileOp::Kind::CreateDir || op.kind == FileOp::Kind::WriteAtomic) {
      EXPECT_EQ(op.access, FileAccess::Private) << op.path;
    }
  }
  EXPECT_FALSE(save(*store)) << "nothing changed";

  auto reloaded = open();
  load(*reloaded);
  EXPECT_EQ(reloaded->get_text("user_id"), "abc");
  EXPECT_EQ(reloaded->get("nested"), (json{{"a", "x\ty"}, {"b", 1}}));
  EXPECT_FALSE(reloaded->contains("secret"));
  EXPECT_FALSE(reloaded->save_request()) << "a clean load leaves the store clean";
  EXPECT_FALSE(reloaded->load_request()) << "loaded once";
  // After a load, the file's last operation is a touch of the file.
  EXPECT_EQ(machine->file_ops.back().kind, FileOp::Kind::Touch);
  for (const FileOp& op : machine->file_ops) {
    if (op.kind == FileOp::Kind::Read) {
      // Every read is capped at store_file_limit.
      EXPECT_EQ(op.limit, store_file_limit);
    }
  }
  EXPECT_TRUE(collector->take().empty());
}

TEST_F(StoreTest, DirtyMarking) {
  auto store = open();
  store->set("k", 1, std::nullopt);
  EXPECT_TRUE(save(*store));
  store->set("k", 1, std::nullopt);
  // With no expiry, setting the same value again does not mark the store as changed.
  EXPECT_FALSE(save(*store)) << "the same value without a time to live changes nothing";
  store->set("k", 1, Duration::from_seconds(60));
  EXPECT_TRUE(save(*store));
  store->set("k", 1, Duration::from_seconds(60));
  // With a time to live, every set marks the store as changed, even with the same value and
  // duration.
  EXPECT_TRUE(save(*store)) << "with a time to live every set marks the store";

  store->set_in_memory("m", 2, std::nullopt);
  store->clear({"m"});
  EXPECT_FALSE(save(*store)) << "clearing memory entries leaves the store clean";
  // An empty key list clears every entry, persistent and in-memory.
  store->clear({});
  EXPECT_TRUE(save(*store));
  EXPECT_FALSE(machine->files.contains(file)) << "no persistent entry left: the file is removed";
  EXPECT_TRUE(store->keys().empty());
}

TEST_F(StoreTest, ExpiryAtNowIsExpiredAndNotSaved) {
  auto store = open();
  // A zero time to live makes the entry expired at once.
  store->set("gone", "x", Duration::from_seconds(0));
  store->set("null", nullptr, std::nullopt);
  store->set("number", 5, std::nullopt);
  EXPECT_FALSE(store->get("gone"));
  EXPECT_FALSE(store->contains("gone"));
  // keys() still lists the expired entry, though get and contains treat it as absent.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"gone", "null", "number"}));
  EXPECT_TRUE(store->contains("null"));
  // A null value counts as present, but get_value gives nothing for it.
  EXPECT_FALSE(store->get_value("null"));
  // get_text gives nothing for a non-string value and does not convert it.
  EXPECT_FALSE(store->get_text("number"));
  ASSERT_TRUE(save(*store));
  // Only "null" and "number" are written, because the expired entry is left out.
  EXPECT_EQ(json::parse(machine->files[file]).size(), 2U);
}

TEST_F(StoreTest, FileThatIsNotAJsonObjectIsReportedAndRemoved) {
  // 200 kB of nested arrays inside an entry: deeper than any store file the library writes.
  const std::string deep =
      R"({"k":{"!":"000000","v":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"x":null}})";
  // A top-level array, text that is not JSON and input nested too deeply each end the same way:
  // one warning, and the file is deleted.
  for (const std::string& content : {std::string("[]"), std::string("not json"), deep}) {
    machine->files[file] = content;
    auto store = open();
    load(*store);
    EXPECT_FALSE(machine->files.contains(file));
    EXPECT_EQ(collector->take(), std::vector<std::string>{"corrupted persistent cache content: " + file});
  }
}

TEST_F(StoreTest, DamagedOrMisshapedEntriesAreDroppedAndTheFileRewritten) {
  const std::string good = R"("good":{"!":"ad22a7","v":"abc","x":null})";
  const std::string edited = R"("edited":{"!":"ad22a7","v":"abd","x":null})";
  const std::string string_expiry = R"("later":{"!":"ad22a7","v":"abc","x":"soon"})";
  const std::string integer_expiry = R"("until":{"!":"f03043","v":"abc","x":1800000000})";
  machine->files[file] = "{" + good + "," + edited + "," + string_expiry + "," + integer_expiry + "}";
  auto store = open();
  load(*store);
  // "edited" is dropped because its value no longer matches its digest, and "later" is dropped
  // because its expiry is a string. "until" is kept, since a whole-number expiry checks against
  // the same digest as the float 1800000000.0.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"good", "until"}));
  EXPECT_TRUE(collector->take().empty()) << "tampering is only a debug line";
  // Dropping entries marks the store as changed, so the save rewrites the file without them.
  ASSERT_TRUE(save(*store));
  // The expiry is a float and is written as one.
  EXPECT_EQ(machine->files[file], "{" + good + R"(,"until":{"!":"f03043","v":"abc","x":1800000000.0}})");
}

TEST_F(StoreTest, EntrySetBeforeTheLoadWins) {
  machine->files[file] = R"({"k":{"!":"ad22a7","v":"abc","x":null}})";
  auto store = open();
  store->set("k", "newer", std::nullopt);
  load(*store);
  // A value set before the load takes precedence over the entry of the same key in the file.
  EXPECT_EQ(store->get_text("k"), "newer");
}

TEST_F(StoreTest, AFailedWriteIsTriedAgainAtTheNextSave) {
  auto store = open();
  store->set("k", "v", std::nullopt);
  machine->failing_file_kinds = {FileOp::Kind::WriteAtomic};
  // A save plan is still given and run; the write failure shows only as a warning.
  ASSERT_TRUE(save(*store));
  EXPECT_EQ(collector->take(), std::vector<std::string>{"could not write persistent cache " + file});
  machine->failing_file_kinds.clear();
  ASSERT_TRUE(save(*store)) << "the failed write left the store dirty";
  EXPECT_TRUE(machine->files.contains(file));
}

TEST_F(StoreTest, LoadFailureIsReportedOnceAndNotRetried) {
  machine->failing_file_kinds = {FileOp::Kind::Stat};
  auto store = open();
  load(*store);
  const auto warnings = collector->take();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("could not load persistent cache " + file + ": ")) << warnings[0];
  // After a failed load, no further load is offered.
  EXPECT_FALSE(store->load_request());
}

TEST_F(StoreTest, MemoryStoresAndNamespaces) {
  // With no base folder the store lives in memory only and never produces a plan.
  auto memory = store_for_namespace(std::nullopt, "any thing", machine->env);
  memory->set("k", 1, std::nullopt);
  EXPECT_FALSE(memory->load_request());
  EXPECT_FALSE(memory->save_request());
  EXPECT_EQ(memory->describe(), "PersistentStore { path: None }");

  // A name may start with a digit, but not with "-" or "."; it may not contain spaces or be empty.
  for (const std::string_view name : {"default", "a1.b_c-d", "9lives"}) EXPECT_TRUE(store_namespace_valid(name)) << name;
  for (const std::string_view name : {"", "-x", "has space", ".hidden"}) EXPECT_FALSE(store_namespace_valid(name)) << name;
  auto refused = store_for_namespace("/state", "-x", machine->env);
  // An invalid namespace falls back to a memory store with no folder, and one warning.
  EXPECT_FALSE(refused->folder());
  EXPECT_EQ(collector->take(), std::vector<std::string>{"persistent storage namespace -x is invalid; using memory"});
}

TEST(StoreOnDisk, FolderOthersCanWriteIsNeitherTrustedNorWritten) {
  namespace fs = std::filesystem;
  testing::TempFolder storage;
  const fs::path folder = storage.path / "ns1";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  // An entry planted by whoever may write the folder: well formed, since entries carry no key.
  std::ofstream(folder / "cache.json") << R"({"k":{"!":"ad22a7","v":"abc","x":null}})";
  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  const std::shared_ptr<Machine> machine = std::make_shared<SystemMachine>(Agent{});

  auto store = store_for_namespace(storage.path.string(), "ns1");
  run_store_plan(*store->load_request(), machine);
  // The load is refused before the file is read, so the planted entry never appears.
  EXPECT_FALSE(store->contains("k"));
  store->set("mine", "v", std::nullopt);
  run_store_plan(*store->save_request(), machine);
  const std::string refusal = folder.string() + ": not a private folder (another user owns it or may write to it)";
  // The load reports the folder refusal as a transport error; the save reports only that the write
  // failed.
  EXPECT_EQ(collector->take(),
            (std::vector<std::string>{"could not load persistent cache " + (folder / "cache.json").string() +
                                          ": transport error: " + refusal,
                                      "could not write persistent cache " + (folder / "cache.json").string()}));
  // The refused save leaves no "tmp" entry in the folder.
  EXPECT_FALSE(fs::exists(folder / "tmp"));
}

}  // namespace
}  // namespace corvanta
