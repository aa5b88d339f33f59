// Copies the user console's font, screen map and Unicode font map to the own VT at every
// attach, so that the mirrored bytes are drawn with the same glyphs.
#include <linux/kd.h>
#include <linux/vt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "device/device.h"
#include "internal.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/mirror.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

namespace {

constexpr unsigned kMaxChars = kMaxFontChars;
constexpr unsigned kMaxPairs = kMaxUnimapPairs;

// Current kernels no longer know the consolefontdesc requests; they answer them as
// unknown and need the general font operation instead.
bool refusedasunknown(int err) {
  return err == ENOTTY || err == EINVAL;
}

int request(int fd, unsigned long req, void* arg) {
  PrivilegeBracket bracket;
  return device().ioctl(fd, req, arg);
}

// One bracket: the old request, then the font operation if the kernel does not know it.
int fontrequest(FontTransfer& b, int fd, bool get) {
  PrivilegeBracket bracket;
  Device& d = device();
  if (d.ioctl(fd, get ? GIO_FONTX : PIO_FONTX, &b.font) == 0) {
    if (get) b.fontWidth = kFontWidth;
    return 0;
  }
  if (!refusedasunknown(errno)) return -1;

  console_font_op op{};
  op.op = get ? KD_FONT_OP_GET : KD_FONT_OP_SET;
  op.data = b.fontData;
  if (get) {
    // The limits bound what the kernel writes: a larger font is refused, never cut.
    op.width = kFontWidth;
    op.height = kRowsPerChar;
    op.charcount = kMaxChars;
  } else {
    op.width = b.fontWidth;
    op.height = b.font.charheight;
    op.charcount = b.font.charcount > kMaxChars ? kMaxChars : b.font.charcount;
  }
  if (d.ioctl(fd, KDFONTOP, &op) != 0) return -1;
  if (get) {
    b.font.charcount = static_cast<unsigned short>(op.charcount);
    b.font.charheight = static_cast<unsigned short>(op.height);
    b.fontWidth = op.width;
  }
  return 0;
}

void report(int result, const char* message) {
  if (result != 0) sayout("%s", message);
}

void getfont(FontTransfer& buffers, int fd) {
  buffers.font.charcount = kMaxChars;
  buffers.font.chardata = reinterpret_cast<char*>(buffers.fontData);
  report(fontrequest(buffers, fd, true), "Vizo: can't get font\n");
}

void setfont(FontTransfer& buffers, int fd) {
  report(fontrequest(buffers, fd, false), "Vizo: can't set font\n");
}

void getacm(FontTransfer& buffers, int fd) {
  report(request(fd, GIO_UNISCRNMAP, buffers.screenMap), "Vizo: can't get acm\n");
}

void setacm(FontTransfer& buffers, int fd) {
  report(request(fd, PIO_UNISCRNMAP, buffers.screenMap), "Vizo: can't set acm\n");
}

void getsfm(FontTransfer& buffers, int fd) {
  buffers.unimap.entry_ct = kMaxPairs;
  buffers.unimap.entries = buffers.pairs;
  report(request(fd, GIO_UNIMAP, &buffers.unimap), "Vizo: can't get sfm\n");
}

void setsfm(FontTransfer& buffers, int fd) {
  // A map larger than the buffer reads as a failure with its full count; pass only the
  // pairs that were read.
  if (buffers.unimap.entry_ct > kMaxPairs) buffers.unimap.entry_ct = kMaxPairs;
  report(request(fd, PIO_UNIMAP, &buffers.unimap), "Vizo: can't set sfm\n");
}

void takefonts(FontTransfer& buffers, int userTty) {
  getfont(buffers, userTty);
  getacm(buffers, userTty);
  getsfm(buffers, userTty);
}

void givefonts(FontTransfer& buffers, int ownTty) {
  setfont(buffers, ownTty);
  setacm(buffers, ownTty);
  setsfm(buffers, ownTty);
}

}  // namespace

int transferfont(FontTransfer& buffers, int userTty, int ownTty, int ownVt) {
  takefonts(buffers, userTty);
  int switched = activatevt(ownVt, ownTty);
  givefonts(buffers, ownTty);
  return switched;
}

void retransferfont(FontTransfer& buffers, int userTty, int ownTty) {
  takefonts(buffers, userTty);
  givefonts(buffers, ownTty);
}

void buildownfont(FontTransfer& buffers, int ownTty) {
  unsigned short mask = 0;
  const unsigned glyphs = buffers.font.charcount;
  // A kernel that cannot say takes a 512-glyph font the framebuffer's way.
  if (device().ioctl(ownTty, VT_GETHIFONTMASK, &mask) != 0) mask = glyphs > 256 ? 0x100 : 0;
  const int pairs = buffers.unimap.entry_ct > kMaxPairs ? int{kMaxPairs} : buffers.unimap.entry_ct;
  buildfontglyphs(buffers.ownFont, buffers.pairs, pairs, glyphs, mask);
  ++buffers.ownFontGeneration;
}

const FontGlyphs& ownfontglyphs(const FontTransfer& buffers) {
  return buffers.ownFont;
}

}  // namespace vizo::mirror
