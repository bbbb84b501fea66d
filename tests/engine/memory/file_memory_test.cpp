// A file's leases beside its held image: read ahead they stop the file,
// in its turn they make room, wait or are refused, and a share for threads
// falls back to fewer threads.
#include "engine/memory/file_memory.h"

#include <gtest/gtest.h>

#include "engine/file.h"

namespace {

struct budgeted_file {
  trsf_budget budget{100};
  trsf_file file;
  budgeted_file() {
    file.budget = &budget;
    file.image_memory.bind(&budget, &file.leased);
  }
};

TEST(FileMemory, AFileReadAheadStopsInsteadOfWaiting) {
  budgeted_file f;
  trsf_budget_lease others(&f.budget);
  ASSERT_TRUE(others.reserve(90));
  f.file.ahead = true;
  trsf_budget_lease lease;
  EXPECT_THROW(trsf_lease_file_memory(f.file, lease, 20), trsf_not_now);
  EXPECT_EQ(lease.bytes(), 0u);
  EXPECT_TRUE(trsf_lease_file_memory(f.file, lease, 10));
  EXPECT_EQ(f.file.leased.load(), 10u);  // bound to the file's account
}

// In its turn the file first lets others go (the batch's files read ahead),
// then is refused when only its own leases stand in the way.
TEST(FileMemory, InItsTurnAFileMakesRoomOrIsRefused) {
  budgeted_file f;
  trsf_budget_lease ahead(&f.budget);
  ASSERT_TRUE(ahead.reserve(60));
  ASSERT_TRUE(f.file.image_memory.reserve(30));
  int asked = 0;
  f.file.make_room = [&](uint64_t) {
    ++asked;
    ahead.release();
    return true;
  };
  trsf_budget_lease lease = trsf_file_lease(f.file);
  EXPECT_TRUE(trsf_lease_file_memory(f.file, lease, 50));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(trsf_lease_file_memory(f.file, lease, 30));  // 30 + 50 + 30 > 100, nothing else to wait for
  EXPECT_EQ(lease.bytes(), 50u);
  EXPECT_EQ(f.file.leased.load(), 80u);
}

}  // namespace
