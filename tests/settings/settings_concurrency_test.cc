// OK applies the records to items that running workers read from their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "src/settings/settings_logic.h"
#include "tests/settings/recording_view.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

// Runs the dialog's logic on one thread while a worker holds a pipe through PipeHold and reads its
// fields. One test rewrites a pipe repeatedly and checks the values seen; the other deletes a held
// pipe and expects OK to wait for the worker's end. Atomics start and stop the workers, which are
// joined before the final checks.
TEST(SettingsConcurrency, WorkersReadingAPipeSeeEachFieldOldOrNew) {
  StoreFixture store;
  TTavrelSetItem* item = store.AddPipe(1, "old name");
  store.AddPipe(2, "dropped");
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread worker([&] {
    PipeHold hold(item);
    while (!stop.load()) {
      std::string name = item->PipeName.get();
      int32_t count = item->SendThreadCnt.load();
      // Name and count are judged separately: a new name beside an old count is allowed, a value
      // that was never set is not.
      if (name != "old name" && name != "new name") ++torn;
      if (count != 2 && count != 5) ++torn;
    }
  });
  for (int round = 0; round < 20; ++round) {
    RecordingView view;
    TTavrelSetLogic logic(store.Config(), nullptr);
    logic.Open(&view);
    // Even rounds write "new name" and 5, odd ones "old name" and 2. The last round, 19, is odd,
    // which is why the old name is expected at the end.
    view.SetText(TEditId::edtPipeName, round % 2 ? "old name" : "new name");
    view.SetText(TEditId::edtSendThreadCnt, round % 2 ? "2" : "5");
    logic.btnOKClick();
    ASSERT_EQ(view.closed, true);
  }
  stop = true;
  worker.join();
  EXPECT_EQ(torn.load(), 0);
  // The same pointer shows that OK updated the item in place, so the worker's pointer stayed
  // valid.
  EXPECT_EQ(store.Config().Sets.Items(0), item);
  EXPECT_EQ(item->PipeName.get(), "old name");
}

TEST(SettingsConcurrency, AHeldPipeStaysWhileItsWorkerRuns) {
  StoreFixture store;
  store.AddPipe(1, "A");
  TTavrelSetItem* held = store.AddPipe(2, "B");
  std::atomic<bool> stop{false};
  // Set only after the hold is taken; the main thread waits for it, otherwise OK could remove the
  // pipe before the worker held it.
  std::atomic<bool> holding{false};
  std::thread worker([&] {
    PipeHold hold(held);
    holding = true;
    while (!stop.load()) (void)held->UserName.get();
  });
  while (!holding.load()) std::this_thread::yield();
  RecordingView view;
  TTavrelSetLogic logic(store.Config(), nullptr);
  logic.Open(&view);
  view.SetItemIndex(1);
  logic.lstPipeListClick();
  logic.btnDeleteClick();
  logic.btnOKClick();
  // With the pipe still held, OK neither closes the dialog nor removes the pipe from the store.
  EXPECT_FALSE(view.closed.has_value());
  EXPECT_EQ(store.Config().Sets.FindPipe(2), held);
  stop = true;
  worker.join();
  logic.btnOKClick();  // the worker has ended: now the pipe goes
  EXPECT_EQ(view.closed, true);
  EXPECT_EQ(store.Config().Sets.Count(), 1);
}

}  // namespace
}  // namespace sptavrel::testing
