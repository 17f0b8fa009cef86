// Readers on worker threads while the UI thread edits: each reader sees a whole old or new value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

// The two versions differ in both letter and length, 64 characters against 300, so a text mixed
// from both would equal neither of them.
void Fill(TTavrelSetItem& item, int version) {
  std::string tag = version == 0 ? std::string(64, 'a') : std::string(300, 'b');
  item.PipeNo = version;
  item.PipeName.set(tag);
  item.UserName.set(tag);
  item.Password.set(tag);
  item.FetchMaxCnt = version == 0 ? 100 : 200;
}

TEST(ConfigConcurrencyTest, ReadersSeeWholeValuesWhileTheDialogAssignsAndAdds) {
  TTavrelSet set;
  TTavrelSetItem versions[2];
  Fill(versions[0], 0);
  Fill(versions[1], 1);
  TTavrelSetItem* item = set.Add();
  item->Assign(versions[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string name = item->PipeName.get();
        bool whole = name == versions[0].PipeName.get() || name == versions[1].PipeName.get();
        int32_t fetch = item->FetchMaxCnt;
        // The fields are judged separately: a name from one version beside a fetch count from the
        // other is not counted as torn, because the check asks for whole values and not for a
        // consistent item.
        torn += (whole && (fetch == 100 || fetch == 200)) ? 0 : 1;
        TavrelPipeText(set);
        set.FindPipe(1);
        for (TTavrelSetItem* p : set.Snapshot()) p->Password.get();
      }
    });
  }
  // The readers keep using item while the set grows, so the test also needs Add to leave existing
  // items at their addresses.
  for (int i = 0; i < 2000; ++i) {
    item->Assign(versions[i % 2]);
    if (i % 100 == 0) set.Add()->PipeNo = i;
  }
  // The readers loop until this flag is set, so joining them first would hang.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  // One item from before the threads plus twenty added at i = 0, 100, ..., 1900.
  EXPECT_EQ(set.Count(), 21);
}

}  // namespace
}  // namespace sptavrel
