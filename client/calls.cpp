// The calls of each remote step.
#include "calls.h"

namespace vizo::client {

namespace {

// Turns each step on a console into a closure appended to a Calls list, so that nothing reaches
// the daemon until runcalls hands the closures the Vizo reference in list order. Values are
// captured by copy, because the words or profile they came from may be gone by then. Numbers pass
// to the daemon through s, which narrows without checking the range, so callers must have checked
// it.
short s(int v) {
  return static_cast<short>(v);
}

}  // namespace

void addcall(int vt, Calls* calls) {
  calls->push_back([vt](Vizo_ptr v) { v->addConsole(s(vt)); });
}

void removecall(int vt, Calls* calls) {
  calls->push_back([vt](Vizo_ptr v) { v->removeConsole(s(vt)); });
}

void bidicalls(int vt, int on, int charset, bool unicode, Calls* calls) {
  // Two calls in this order: bidicalls(2, 1, c, true) sends setBidiApproximation(2, 1, c), then
  // setUnicode(2, 1).
  calls->push_back(
      [vt, on, charset](Vizo_ptr v) { v->setBidiApproximation(s(vt), s(on), s(charset)); });
  settingcall(vt, Setting::Unicode, unicode ? 1 : 0, calls);
}

void settingcall(int vt, Setting setting, int32_t value, Calls* calls) {
  // A setting with an operation of its own goes through it, which every daemon knows.
  switch (setting) {
    case Setting::Direction:
      return calls->push_back([vt, value](Vizo_ptr v) { v->setDirection(s(vt), s(value)); });
    case Setting::Segments:
      return calls->push_back([vt, value](Vizo_ptr v) { v->setSegments(s(vt), s(value)); });
    case Setting::Unicode:
      return calls->push_back([vt, value](Vizo_ptr v) { v->setUnicode(s(vt), s(value)); });
    default:
      break;
  }
  const SettingRow& row = settingrow(setting);
  calls->push_back(
      [vt, name = std::string(row.name), word = std::string(settingword(row, value))](Vizo_ptr v) {
        // BAD_PARAM means that the operation exists but refused the name or word; BAD_OPERATION
        // means that the daemon has no setSetting at all, so that message leaves the word out.
        try {
          v->setSetting(s(vt), name.c_str(), word.c_str());
        } catch (const CORBA::BAD_PARAM&) {
          throw CallFailed{kExitFailed, "vizoctl: the daemon does not know " + name + " " + word +
                                            "; it is older than vizoctl: vizoctl stop, then start"};
        } catch (const CORBA::BAD_OPERATION&) {
          throw CallFailed{kExitFailed, "vizoctl: the daemon does not know " + name +
                                            "; it is older than vizoctl: vizoctl stop, then start"};
        }
      });
}

void glyphscall(int vt, int on, Calls* calls) {
  calls->push_back([vt, on](Vizo_ptr v) { v->processGlyph(s(vt), s(on)); });
}

void glyphcall(int vt, const GlyphEntry& e, Calls* calls) {
  calls->push_back([vt, e](Vizo_ptr v) {
    v->loadGlyphMap(s(vt), s(e.code), s(e.isolated), s(e.initial), s(e.medial), s(e.final));
  });
}

void glyphmapcalls(int vt, const std::vector<GlyphEntry>& entries, Calls* calls) {
  // Has to come first: it empties the map, so entries sent before it would be lost.
  glyphscall(vt, 1, calls);
  for (const GlyphEntry& e : entries) glyphcall(vt, e, calls);
}

void keymapscall(int vt, const std::string& map0, const std::string& map1, Calls* calls) {
  calls->push_back(
      [vt, map0, map1](Vizo_ptr v) { v->setKeyboards(s(vt), map0.c_str(), map1.c_str()); });
}

void defaultkeymapcall(const std::string& name, Calls* calls) {
  calls->push_back([name](Vizo_ptr v) { v->setDefaultKB(name.c_str()); });
}

void fontchangedcall(int vt, Calls* calls) {
  calls->push_back([vt](Vizo_ptr v) { v->fontChanged(s(vt)); });
}

}  // namespace vizo::client
