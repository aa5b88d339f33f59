// The transfer buffers before any successful read: a process of its own, so that no
// earlier transfer has filled them.
#include "live.h"
#include "spy.h"
#include "vizo/messages.h"

namespace {

TEST(FirstTransferTest, FailedReadsAtTheFirstAttachSetZeros) {
  SimConsole sim;
  SpyDevice spy{sim};
  setdevice(&sim);
  resetstate();
  saveids();
  sim.allocate(kOwnVt);
  sim.display(kUserVt);
  const int userTty = sim.open("/dev/tty2", O_RDWR);
  mirrorState.ownTty = sim.open("/dev/tty8", O_RDWR | O_NONBLOCK);
  droppriv();
  uint16_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i + 1);
  sim.setScreenMap(kOwnVt, map);
  sim.failRequest(GIO_FONTX, EIO, 1);
  sim.failRequest(GIO_UNISCRNMAP, EIO, 1);
  sim.failRequest(GIO_UNIMAP, EIO, 1);
  setdevice(&spy);

  keepmessages();
  transferfont(userTty, mirrorState.ownTty, kOwnVt);
  const std::string printed = keptout();
  // A font of height zero is refused by the kernel.
  EXPECT_EQ(printed,
            "Vizo: can't get font\nVizo: can't get acm\nVizo: can't get sfm\n"
            "Vizo: can't set font\n");

  const std::vector<SpiedRequest> font = spy.of(PIO_FONTX);
  ASSERT_EQ(font.size(), 1u);
  EXPECT_EQ(font[0].count, 512u);
  EXPECT_EQ(font[0].height, 0u);
  EXPECT_EQ(font[0].data, std::vector<uint8_t>(64, 0));
  const std::vector<SpiedRequest> acm = spy.of(PIO_UNISCRNMAP);
  ASSERT_EQ(acm.size(), 1u);
  EXPECT_EQ(acm[0].data, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(spy.of(PIO_UNIMAP)[0].count, kMaxUnimapPairs);
  const SimVt own = sim.vtState(kOwnVt);
  EXPECT_EQ(own.screenMap[10], 0);

  resetstate();
  setdevice(nullptr);
}

}  // namespace
