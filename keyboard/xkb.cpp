// The layouts of xkb-data, compiled by libxkbcommon: which character a key code gives under
// the modifiers and locks held. Everything here runs on the mirror thread, which alone
// touches these objects (libxkbcommon's reference counts are not for two threads).
//
// The daemon is set-user-id root: its context reads xkb-data's folder alone (no default
// include paths, which would name the user's own folders, and no layout names from the
// environment), takes only names in the strict form that the table checked, and compiles
// with the user's ids.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "internal.h"
#include "vizo/core.h"
#include "vizo/layout.h"
#include "vizo/messages.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

// Layouts kept compiled: a console's pair and a few more, so that a toggle compiles nothing.
constexpr int kCached = 8;
// The input layer's codes are xkb's less 8, as the evdev rules count them.
constexpr xkb_keycode_t kXkbOffset = 8;
// Shortcuts (Ctrl or Alt with a key) whose character is not Latin take the key's us one.
constexpr const char* kShortcutLayout = "us";
// The compose table of dead keys (libx11-data's), read through the device when a dead key
// is first pressed; a fixed file, which includes nothing of the user's.
#ifndef VIZO_COMPOSE_FILE
#define VIZO_COMPOSE_FILE "/usr/share/X11/locale/en_US.UTF-8/Compose"
#endif
constexpr size_t kComposeFileMax = 2 * 1024 * 1024;

}  // namespace

struct XkbKeys {
  xkb_context* context = nullptr;
  struct Compiled {
    char name[kLayoutNameSize] = {};
    xkb_keymap* keymap = nullptr;
  };
  Compiled cache[kCached];
  int next = 0;
  xkb_keymap* keymap = nullptr;  // in force: one of the cache's
  xkb_state* state = nullptr;
  char name[kLayoutNameSize] = {};
  xkb_keymap* latin = nullptr;
  xkb_state* latinState = nullptr;
  char error[200] = {};  // the first error of the last compile
  // Dead keys: the compose table, read at the first, and where the keys are in it.
  xkb_compose_table* composeTable = nullptr;
  xkb_compose_state* compose = nullptr;
  bool composeTried = false;

  ~XkbKeys() {
    if (compose != nullptr) xkb_compose_state_unref(compose);
    if (composeTable != nullptr) xkb_compose_table_unref(composeTable);
    if (state != nullptr) xkb_state_unref(state);
    if (latinState != nullptr) xkb_state_unref(latinState);
    if (latin != nullptr) xkb_keymap_unref(latin);
    for (Compiled& c : cache)
      if (c.keymap != nullptr) xkb_keymap_unref(c.keymap);
    if (context != nullptr) xkb_context_unref(context);
  }
};

namespace {

void onlog(xkb_context* context, xkb_log_level, const char* format, va_list args) {
  auto* x = static_cast<XkbKeys*>(xkb_context_get_user_data(context));
  if (x == nullptr || x->error[0] != '\0') return;
  std::vsnprintf(x->error, sizeof x->error, format, args);
  const size_t n = std::strlen(x->error);
  if (n > 0 && x->error[n - 1] == '\n') x->error[n - 1] = '\0';
}

xkb_context* contextof(XkbKeys& x) {
  if (x.context != nullptr) return x.context;
  const auto flags = static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                    XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  x.context = xkb_context_new(flags);
  if (x.context == nullptr) return nullptr;
  xkb_context_set_user_data(x.context, &x);
  xkb_context_set_log_fn(x.context, onlog);
  xkb_context_set_log_level(x.context, XKB_LOG_LEVEL_ERROR);
  if (xkb_context_include_path_append(x.context, xkbdir()) != 1) {
    xkb_context_unref(x.context);
    x.context = nullptr;
  }
  return x.context;
}

// The compiled layout name, from the cache or compiled now with the user's ids; nullptr
// with x.error saying why.
xkb_keymap* compile(XkbKeys& x, const char* text) {
  for (XkbKeys::Compiled& c : x.cache)
    if (c.keymap != nullptr && std::strcmp(c.name, text) == 0) return c.keymap;
  x.error[0] = '\0';
  LayoutName name;
  if (!parselayoutname(text, &name)) {
    std::snprintf(x.error, sizeof x.error, "not a layout name");
    return nullptr;
  }
  xkb_context* context = contextof(x);
  if (context == nullptr) {
    std::snprintf(x.error, sizeof x.error, "libxkbcommon cannot read %s", xkbdir());
    return nullptr;
  }
  // Outside every bracket this thread rests at the user's id; make sure of it.
  if (device().geteuid() != realuid()) droppriv();
  xkb_rule_names names{"evdev", "pc105", name.layout, name.variant, ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    if (x.error[0] == '\0')
      std::snprintf(x.error, sizeof x.error, "libxkbcommon cannot compile it");
    return nullptr;
  }
  // The slot taken is never the one in force.
  XkbKeys::Compiled* slot = &x.cache[x.next];
  if (slot->keymap != nullptr && slot->keymap == x.keymap) {
    x.next = (x.next + 1) % kCached;
    slot = &x.cache[x.next];
  }
  x.next = (x.next + 1) % kCached;
  if (slot->keymap != nullptr) xkb_keymap_unref(slot->keymap);
  std::snprintf(slot->name, sizeof slot->name, "%s", text);
  slot->keymap = keymap;
  return keymap;
}

xkb_keycode_t keycode(int code) {
  return static_cast<xkb_keycode_t>(code) + kXkbOffset;
}

// Whether a key's character is one a terminal takes as typed: not a control.
bool character(uint32_t cp) {
  return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0);
}

bool active(xkb_state* state, const char* modifier) {
  return xkb_state_mod_name_is_active(state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
}

bool deadkey(xkb_keysym_t sym) {
  return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek;
}

// The compose table, read once; whether there is one.
bool composeready(XkbKeys& x) {
  if (x.compose != nullptr || x.composeTried) return x.compose != nullptr;
  x.composeTried = true;
  std::string text(kComposeFileMax + 1, '\0');
  const ssize_t n = device().readfile(VIZO_COMPOSE_FILE, text.data(), text.size());
  xkb_context* context = contextof(x);
  if (n > 0 && static_cast<size_t>(n) <= kComposeFileMax && context != nullptr)
    x.composeTable = xkb_compose_table_new_from_buffer(context, text.data(), static_cast<size_t>(n),
                                                       "en_US.UTF-8", XKB_COMPOSE_FORMAT_TEXT_V1,
                                                       XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (x.composeTable != nullptr)
    x.compose = xkb_compose_state_new(x.composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
  if (x.compose == nullptr)
    sayerr("vizo: no compose table in %s; dead keys type nothing\n", VIZO_COMPOSE_FILE);
  return x.compose != nullptr;
}

// A key in a dead key's sequence: true when the sequence takes it, with what it made in cp
// (0 while it goes on, or when it ends with nothing); false for a key outside one.
bool composekey(XkbKeys& x, xkb_keysym_t sym, uint32_t* cp) {
  *cp = 0;
  const bool composing =
      x.compose != nullptr && xkb_compose_state_get_status(x.compose) == XKB_COMPOSE_COMPOSING;
  if (!composing && !deadkey(sym)) return false;
  if (!composeready(x)) return true;  // a dead key with no table types nothing
  if (xkb_compose_state_feed(x.compose, sym) == XKB_COMPOSE_FEED_IGNORED) return false;
  switch (xkb_compose_state_get_status(x.compose)) {
    case XKB_COMPOSE_COMPOSING:
      return true;
    case XKB_COMPOSE_COMPOSED:
      *cp = xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(x.compose));
      xkb_compose_state_reset(x.compose);
      return true;
    case XKB_COMPOSE_CANCELLED:
      xkb_compose_state_reset(x.compose);
      return true;
    default:
      return false;
  }
}

}  // namespace

void XkbFree::operator()(XkbKeys* x) const {
  delete x;
}

bool xkbtake(Keyboard& k) {
  if (!k.xkb) k.xkb.reset(new XkbKeys);
  XkbKeys& x = *k.xkb;
  char name[kLayoutNameSize] = {};
  KeymapState& keymaps = k.table.keymaps();
  const uint64_t generation = keymaps.activelayout(name, k.layoutGeneration);
  if (generation == k.layoutGeneration) return x.state != nullptr;
  k.layoutGeneration = generation;
  if (generation == 0) {
    // The kernel's keymap is in force: its keys are the kernel's to translate.
    if (x.state != nullptr) xkb_state_unref(x.state);
    x.state = nullptr;
    x.keymap = nullptr;
    x.name[0] = '\0';
    return false;
  }
  if (x.keymap != nullptr && std::strcmp(x.name, name) == 0) return true;
  xkb_keymap* keymap = compile(x, name);
  if (keymap == nullptr) {
    if (keymaps.reportonce(name))
      sayerr("vizo: layout %s cannot be used: %s; typing stays on %s\n", name, x.error,
             x.keymap != nullptr ? x.name : "the kernel's keymap");
    return x.state != nullptr;
  }
  keymaps.forgetreport(name);
  x.keymap = keymap;
  std::snprintf(x.name, sizeof x.name, "%s", name);
  if (x.state != nullptr) xkb_state_unref(x.state);
  x.state = xkb_state_new(keymap);
  if (x.latin == nullptr) {
    x.latin = compile(x, kShortcutLayout);
    if (x.latin != nullptr) {
      xkb_keymap_ref(x.latin);  // kept apart from the cache's turns
      x.latinState = xkb_state_new(x.latin);
    }
  }
  return x.state != nullptr;
}

void xkbreset(Keyboard& k, int fd) {
  XkbKeys* x = k.xkb.get();
  if (x == nullptr || x->keymap == nullptr) return;
  if (x->state != nullptr) xkb_state_unref(x->state);
  x->state = xkb_state_new(x->keymap);
  if (x->latinState != nullptr) {
    xkb_state_unref(x->latinState);
    x->latinState = xkb_state_new(x->latin);
  }
  if (x->compose != nullptr) xkb_compose_state_reset(x->compose);
  // Caps Lock and Num Lock as the own VT's lights show them: they are its keyboard's.
  long flags = 0;
  char lights = 0;
  if (device().ioctl(fd, KDGKBLED, &lights) == 0) flags = lights;
  for (xkb_state* state : {x->state, x->latinState}) {
    if (state == nullptr) continue;
    xkb_keymap* keymap = xkb_state_get_keymap(state);
    xkb_mod_mask_t locked = 0;
    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    const xkb_mod_index_t num = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    if ((flags & LED_CAP) && caps != XKB_MOD_INVALID) locked |= 1u << caps;
    if ((flags & LED_NUM) && num != XKB_MOD_INVALID) locked |= 1u << num;
    xkb_state_update_mask(state, 0, 0, locked, 0, 0, 0);
  }
  k.rawKeys.leds = static_cast<int>(flags & 7);
}

XkbKey xkbdown(Keyboard& k, int code, bool repeat) {
  XkbKey out;
  XkbKeys* x = k.xkb.get();
  if (x == nullptr || x->state == nullptr) return out;
  const xkb_keycode_t kc = keycode(code);
  xkb_state* state = x->state;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, kc);
  out.ctrl = active(state, XKB_MOD_NAME_CTRL);
  if (out.ctrl) {
    const xkb_mod_index_t ctrl = xkb_keymap_mod_get_index(x->keymap, XKB_MOD_NAME_CTRL);
    out.ctrl = xkb_state_mod_index_is_consumed(state, kc, ctrl) == 0;
  }
  out.alt = active(state, XKB_MOD_NAME_ALT);
  out.numLock = active(state, XKB_MOD_NAME_NUM);
  const uint32_t base = xkb_keysym_to_utf32(sym);
  if (!repeat && composekey(*x, sym, &out.cp)) {
    // A dead key, or the key that ends its sequence: what the compose table makes.
  } else if (sym == XKB_KEY_NoSymbol || deadkey(sym)) {
    // Nothing, or a dead key held down.
  } else if (character(base)) {
    out.cp = xkb_state_key_get_utf32(state, kc);  // Ctrl with a Latin letter: its control
    if ((out.ctrl || out.alt) && out.cp >= 0x80 && x->latinState != nullptr) {
      const uint32_t latin = xkb_state_key_get_utf32(x->latinState, kc);
      if (latin != 0) out.cp = latin;
    }
  } else {
    out.function = true;
    out.cp = base;  // its control character, for a key the kernel's keymap leaves empty
  }
  if (!repeat) {
    xkb_state_update_key(state, kc, XKB_KEY_DOWN);
    if (x->latinState != nullptr) xkb_state_update_key(x->latinState, kc, XKB_KEY_DOWN);
  }
  return out;
}

void xkbup(Keyboard& k, int code) {
  XkbKeys* x = k.xkb.get();
  if (x == nullptr || x->state == nullptr) return;
  xkb_state_update_key(x->state, keycode(code), XKB_KEY_UP);
  if (x->latinState != nullptr) xkb_state_update_key(x->latinState, keycode(code), XKB_KEY_UP);
}

bool xkbrepeats(Keyboard& k, int code) {
  XkbKeys* x = k.xkb.get();
  return x != nullptr && x->keymap != nullptr && xkb_keymap_key_repeats(x->keymap, keycode(code));
}

bool xkbctrlalt(Keyboard& k) {
  XkbKeys* x = k.xkb.get();
  return x != nullptr && x->state != nullptr && active(x->state, XKB_MOD_NAME_CTRL) &&
         active(x->state, XKB_MOD_NAME_ALT);
}

int xkbleds(Keyboard& k) {
  XkbKeys* x = k.xkb.get();
  if (x == nullptr || x->state == nullptr) return 0;
  int leds = 0;
  if (xkb_state_led_name_is_active(x->state, XKB_LED_NAME_CAPS) > 0) leds |= LED_CAP;
  if (xkb_state_led_name_is_active(x->state, XKB_LED_NAME_NUM) > 0) leds |= LED_NUM;
  if (xkb_state_led_name_is_active(x->state, XKB_LED_NAME_SCROLL) > 0) leds |= LED_SCR;
  return leds;
}

}  // namespace vizo::keyboard
