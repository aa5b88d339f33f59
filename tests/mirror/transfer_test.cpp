// The font and map transfer at an attach: what the sets pass, and how failed reads, a failed
// switch and kernels without the old font requests end (the order of the requests and their
// privileges: the font-transfer transcript of the loop tests).
#include <linux/vt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "spy.h"
#include "vizo/messages.h"

using namespace vizo;

namespace {

// Runs the real transfer with the spy between it and the simulated console. Tests compare three
// things: the printed messages, the arguments the spy saw, and the state the own VT ended in.
class TransferTest : public MirrorTest {
 protected:
  SpyDevice spy{sim};

  void SetUp() override {
    MirrorTest::SetUp();
    // Installed after the base set-up, so seen starts empty and holds nothing from it.
    setdevice(&spy);
  }

  // Runs one transfer and returns what it printed.
  std::string transfer() {
    keepmessages();
    transferfont(*m().fonts, m().user.tty(), m().ownTty, kOwnVt);
    return keptout();
  }

  // Each character takes 32 rows whatever the font's height, and each row is rounded up to whole
  // bytes: width 6 or 8 needs one, width 9 needs two. 256 characters of width 8 make 8192 bytes.
  // The pattern repeats only every 256 bytes, and two different seeds differ at every position, so
  // fonts cannot be mistaken for each other.
  static std::vector<uint8_t> fontdata(unsigned count, unsigned width, uint8_t seed) {
    std::vector<uint8_t> d(count * 32u * ((width + 7) / 8));
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7 + seed);
    return d;
  }
};

// Before any successful read the buffers hold zeros, and that is what the sets pass.
TEST_F(TransferTest, FailedReadsAtTheFirstAttachSetZeros) {
  uint16_t map[256];
  // No entry is zero, so the zero expected at entry 10 below, where 11 is put now, can only come
  // from the transfer's set.
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i + 1);
  sim.setScreenMap(kOwnVt, map);
  sim.failRequest(GIO_FONTX, EIO, 1);
  sim.failRequest(GIO_UNISCRNMAP, EIO, 1);
  sim.failRequest(GIO_UNIMAP, EIO, 1);
  // A font of height zero is refused by the kernel.
  EXPECT_EQ(transfer(),
            "Vizo: can't get font\nVizo: can't get acm\nVizo: can't get sfm\n"
            "Vizo: can't set font\n");

  const std::vector<SpiedRequest> font = spy.of(PIO_FONTX);
  ASSERT_EQ(font.size(), 1u);
  // The count is 512 because it is put in before the read, while the height has had no good read
  // to fill it.
  EXPECT_EQ(font[0].count, 512u);
  EXPECT_EQ(font[0].height, 0u);
  EXPECT_EQ(font[0].data, std::vector<uint8_t>(64, 0));
  const std::vector<SpiedRequest> acm = spy.of(PIO_UNISCRNMAP);
  ASSERT_EQ(acm.size(), 1u);
  EXPECT_EQ(acm[0].data, std::vector<uint8_t>(512, 0));
  // The failed read did not lower the pair count either, so the set passes the full capacity.
  EXPECT_EQ(spy.of(PIO_UNIMAP)[0].count, kMaxUnimapPairs);
  EXPECT_EQ(sim.vtState(kOwnVt).screenMap[10], 0);
}

struct FontCase {
  const char* name;
  unsigned count;
  unsigned height;
};

class FontTest : public TransferTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontTest, SetPassesWhatTheReadReported) {
  const FontCase& c = GetParam();
  const std::vector<uint8_t> data = fontdata(c.count, 8, 3);
  sim.setFont(kUserVt, c.count, c.height, 8, data);
  EXPECT_EQ(transfer(), "");
  const std::vector<SpiedRequest> set = spy.of(PIO_FONTX);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].count, c.count);
  EXPECT_EQ(set[0].height, c.height);
  const SimVt own = sim.vtState(kOwnVt);
  EXPECT_EQ(own.fontCount, c.count);
  EXPECT_EQ(own.fontHeight, c.height);
  EXPECT_EQ(own.font, data);
  // The read asks for room for 512 characters even when the font has 256; the spy took this count
  // before the answer replaced it.
  EXPECT_EQ(spy.of(GIO_FONTX)[0].count, 512u);
}

INSTANTIATE_TEST_SUITE_P(Transfer, FontTest,
                         ::testing::Values(FontCase{"Chars256", 256, 16},
                                           FontCase{"Chars512", 512, 32},
                                           FontCase{"Chars256Height8", 256, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TransferTest, ScreenMapAndUnicodeMapArriveWhole) {
  uint16_t map[256];
  // The values run from 0x0600 to 0x06FF, so a copy that dropped the high byte would not match.
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(0x0600 + i);
  sim.setScreenMap(kUserVt, map);
  const std::vector<unipair> pairs = {{0x0627, 0xc7}, {0x0628, 0xc8}, {0x06cc, 0xed}};
  sim.setUnimap(kUserVt, pairs);
  EXPECT_EQ(transfer(), "");
  const SimVt own = sim.vtState(kOwnVt);
  EXPECT_TRUE(std::equal(map, map + 256, own.screenMap));
  ASSERT_EQ(own.unimap.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(own.unimap[i].unicode, pairs[i].unicode);
    EXPECT_EQ(own.unimap[i].fontpos, pairs[i].fontpos);
  }
  // The set passes the three pairs the read reported, not the capacity it was offered.
  EXPECT_EQ(spy.of(PIO_UNIMAP)[0].count, 3u);
}

TEST_F(TransferTest, OversizeUnicodeMapPassesOnlyThePairsRead) {
  std::vector<unipair> pairs;
  // Makes 88 pairs more than the buffer can take, with rising code points so that the order shows
  // which ones arrived.
  for (unsigned short i = 0; i < kMaxUnimapPairs + 88; ++i)
    pairs.push_back({static_cast<unsigned short>(0x100 + i), 1});
  sim.setUnimap(kUserVt, pairs);
  EXPECT_EQ(transfer(), "Vizo: can't get sfm\n");
  EXPECT_EQ(spy.of(PIO_UNIMAP)[0].count, kMaxUnimapPairs);
  const SimVt own = sim.vtState(kOwnVt);
  ASSERT_EQ(own.unimap.size(), kMaxUnimapPairs);
  // The last pair that fits is in the last place, so the read delivered the first pairs in order
  // although it was reported as failed.
  EXPECT_EQ(own.unimap[kMaxUnimapPairs - 1].unicode, 0x100 + kMaxUnimapPairs - 1);
}

TEST_F(TransferTest, FailedReadsSetWhatTheLastGoodReadLeft) {
  const std::vector<uint8_t> first = fontdata(256, 8, 1);
  sim.setFont(kUserVt, 256, 16, 8, first);
  uint16_t map[256] = {};
  map[65] = 0x0041;
  sim.setScreenMap(kUserVt, map);
  ASSERT_EQ(transfer(), "");

  // The next attach cannot read anything; the own VT was changed meanwhile.
  sim.setFont(kOwnVt, 512, 8, 8, fontdata(512, 8, 9));
  // Clearing the own VT's map means that entry 65 can be right afterwards only if the transfer
  // wrote it from its buffer.
  uint16_t other[256] = {};
  sim.setScreenMap(kOwnVt, other);
  sim.failRequest(GIO_FONTX, EIO, 1);
  sim.failRequest(GIO_UNISCRNMAP, EIO, 1);
  sim.failRequest(GIO_UNIMAP, EIO, 1);
  spy.seen.clear();
  EXPECT_EQ(transfer(), "Vizo: can't get font\nVizo: can't get acm\nVizo: can't get sfm\n");
  const SimVt own = sim.vtState(kOwnVt);
  EXPECT_EQ(own.fontCount, 512u);  // the count set before the failed read
  EXPECT_EQ(own.fontHeight, 16u);  // the height of the last good read
  // The own font now has 512 characters, but the good read supplied 256, so only those first 8192
  // bytes are compared.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), own.font.begin()));
  EXPECT_EQ(own.screenMap[65], 0x0041);
  EXPECT_EQ(spy.of(PIO_UNIMAP)[0].count, kMaxUnimapPairs);
}

TEST_F(TransferTest, FailedSwitchStillMakesTheThreeSets) {
  sim.failRequest(VT_ACTIVATE, EIO, 1);
  EXPECT_EQ(transfer(), "Error VT_ACTIVATE");
  EXPECT_EQ(sim.displayed(), kUserVt);
  std::vector<unsigned long> sets;
  // The switch is also requested on the own VT, so it is left out to keep just the sets.
  for (const SimCall& c : sim.calls("ioctl"))
    if (c.vt == kOwnVt && c.request != VT_ACTIVATE) sets.push_back(c.request);
  EXPECT_EQ(sets, (std::vector<unsigned long>{PIO_FONTX, PIO_UNISCRNMAP, PIO_UNIMAP}));
}

TEST_F(TransferTest, SetMessagesFollowTheirFailures) {
  // The font set succeeds here, so only the two map messages appear, in the order of the sets.
  sim.failRequest(PIO_UNISCRNMAP, EPERM, 1);
  sim.failRequest(PIO_UNIMAP, EIO, 1);
  EXPECT_EQ(transfer(), "Vizo: can't set acm\nVizo: can't set sfm\n");
}

// An empty printed text marks a font that fits the buffer; otherwise it is the message expected
// from the refused read.
struct FallbackCase {
  const char* name;
  int refusal;  // how the kernel answers the old requests
  unsigned count;
  unsigned height;
  unsigned width;
  std::string printed;
};

class FontFallbackTest : public TransferTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FontFallbackTest, FontOperationStandsInForUnknownRequests) {
  const FallbackCase& c = GetParam();
  // Given no count, the refusal lasts for the whole test; the cases with a message run two
  // transfers and need it in both.
  sim.failRequest(GIO_FONTX, c.refusal);
  sim.failRequest(PIO_FONTX, c.refusal);
  const std::vector<uint8_t> good = fontdata(256, 8, 2);
  if (!c.printed.empty()) {
    // A font that fits first: the refused one must leave it in place.
    sim.setFont(kUserVt, 256, 16, 8, good);
    ASSERT_EQ(transfer(), "");
    spy.seen.clear();
  }
  const std::vector<uint8_t> data = fontdata(c.count, c.width, 5);
  sim.setFont(kUserVt, c.count, c.height, c.width, data);
  EXPECT_EQ(transfer(), c.printed);

  const std::vector<SpiedRequest> ops = spy.of(KDFONTOP);
  // One get and one set, even when the get is refused: a failed read does not stop the set.
  ASSERT_EQ(ops.size(), 2u);
  // The read may fill at most the buffer: 512 characters of 8 x 32.
  EXPECT_EQ(ops[0].op, static_cast<unsigned>(KD_FONT_OP_GET));
  EXPECT_EQ(ops[0].count, 512u);
  EXPECT_EQ(ops[0].width, 8u);
  EXPECT_EQ(ops[0].height, 32u);
  EXPECT_EQ(ops[1].op, static_cast<unsigned>(KD_FONT_OP_SET));
  if (c.printed.empty()) {
    EXPECT_EQ(ops[1].count, c.count);
    EXPECT_EQ(ops[1].height, c.height);
    const SimVt own = sim.vtState(kOwnVt);
    EXPECT_EQ(own.fontCount, c.count);
    EXPECT_EQ(own.fontHeight, c.height);
    EXPECT_EQ(own.fontWidth, c.width);
    EXPECT_EQ(own.font, data);
  } else {
    // The set passes the count put in before the refused read and the last good data.
    const SimVt own = sim.vtState(kOwnVt);
    EXPECT_EQ(own.fontCount, 512u);
    EXPECT_EQ(own.fontHeight, 16u);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), own.font.begin()));
  }
}

// The buffer holds one byte per row. Width 6 fits in it, but width 9 needs two bytes, and 512
// characters of 16 x 32 need 32768 bytes where there are 16384.
INSTANTIATE_TEST_SUITE_P(
    Transfer, FontFallbackTest,
    ::testing::Values(FallbackCase{"Unknown256", ENOTTY, 256, 16, 8, ""},
                      FallbackCase{"Unknown512Tallest", ENOTTY, 512, 32, 8, ""},
                      FallbackCase{"Invalid256", EINVAL, 256, 14, 8, ""},
                      FallbackCase{"NarrowFont", ENOTTY, 256, 12, 6, ""},
                      FallbackCase{"WiderThanBuffer", ENOTTY, 256, 16, 9, "Vizo: can't get font\n"},
                      FallbackCase{"WideAndTall", ENOTTY, 512, 32, 16, "Vizo: can't get font\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// ENOTTY and EINVAL lead to the font operation in the cases above; EIO and EPERM do not, and each
// request reports its own failure.
TEST_F(TransferTest, OtherFontRefusalsAreFailuresWithoutFallback) {
  sim.failRequest(GIO_FONTX, EIO, 1);
  sim.failRequest(PIO_FONTX, EPERM, 1);
  EXPECT_EQ(transfer(), "Vizo: can't get font\nVizo: can't set font\n");
  EXPECT_TRUE(spy.of(KDFONTOP).empty());
}

}  // namespace
