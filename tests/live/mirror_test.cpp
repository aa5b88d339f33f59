// The refresh with the real line pipeline: right-to-left CP1256 text reordered, its margins
// swapped and the cursor mapped along.
#include "live.h"
#include "vizo/transform.h"

namespace {

TEST_F(LiveTest, RefreshShowsRightToLeftLineInVisualOrderWithMappedCursor) {
  ASSERT_EQ(initcharsets(), 0);
  attachuser(1, 1, kCharsetCp1256);
  lineCursor = LineCursor{};
  mirrorState.cursorTracking = 1;
  // Alef, beh, teh in CP1256, typed left to right in memory; the cursor just after them.
  sim.writeScreen(kUserVt, {"\xC7\xC8\xCA", "plain"}, 3, 0);
  refreshscreen(mirrorState.ownVcsa, mirrorState.userVcsa);
  EXPECT_EQ(sim.screenText(kOwnVt, 0), "\xCA\xC8\xC7");
  EXPECT_EQ(sim.screenText(kOwnVt, 1).substr(75), "plain");
  // Just left of the first letter, off the screen's edge: not clamped.
  EXPECT_EQ(lineCursor.mappedColumn, -1);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(255, 0));
}

}  // namespace
