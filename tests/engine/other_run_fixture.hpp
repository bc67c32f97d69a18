// A state store in a temporary folder and the run of "another process" in it: its record, stored
// by the test, and its run lock, held by the test.
#pragma once

#include <gtest/gtest.h>

#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/run_store.hpp"
#include "state/state_store.hpp"
#include "support/catalog_language.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

struct OtherRunFixture : testing::Test {
  TemporaryFolder folder;
  StateStore store = open();
  InLanguage english{"en"};

  StateStore open() {
    auto opened = open_state_database(folder.path() / "state");
    EXPECT_TRUE(opened);
    return opened ? std::move(*opened) : StateStore{};
  }

  // The run of "another process": its record, stored, and its lock held by the test.
  RunRecord other_run(RunStatus status) {
    return RunRecord{.id = 42,
                     .collection = "docs",
                     .label = "backup of docs",
                     .trigger = Trigger::Schedule,
                     .pid = 4242,
                     .status = status};
  }
  void store_record(const RunRecord& record) {
    auto written = write_state(store, std::nullopt, [&](WriteTransaction& transaction) {
      return write_run_record(transaction, record, request::Backup{});
    });
    ASSERT_TRUE(written) << debug_text(written.error());
  }
  HeldLocks hold_run_lock(const RunRecord& record) {
    HeldLocks held;
    auto taken =
        try_lock_resources(store.folder, {LockRequest{.name = run_lock_resource(record.collection, record.id)}}, held);
    EXPECT_TRUE(taken && std::holds_alternative<AllTaken>(*taken));
    return held;
  }
};

}  // namespace quarrytide
