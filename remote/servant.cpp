// Each operation widens its shorts with their sign (0xFFFF arrives as -1), passes its
// strings on as they are and drops the table's result: clients learn nothing of the
// outcome, and no exception leaves them. getStatus reports a lack of memory as NO_MEMORY.
#include "servant.h"

#include <memory>
#include <new>
#include <string>

#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/table.h"

namespace vizo::remote {

namespace {
// Static storage that is never destroyed: the object stays active until the process ends,
// and exit() must not tear down a servant the ORB still holds.
alignas(VizoServant) unsigned char servantStorage[sizeof(VizoServant)];

const char* charsetname(int charset) {
  if (charset == kCharsetCp1256) return "cp1256";
  if (charset == kCharsetIsiri3342) return "isiri3342";
  return "iso8859-6";  // what every other code reads as
}

void add(VizoSettings& list, const char* name, const std::string& value) {
  CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value = CORBA::string_dup(value.c_str());
}

const char* onoff(bool on) {
  return on ? "on" : "off";
}
}  // namespace

VizoServant& vizoservant(ConsoleTable& table) {
  static VizoServant* servant = new (servantStorage) VizoServant(table);
  return *servant;
}

PortableServer::POA_ptr VizoServant::_default_POA() {
  return PortableServer::POA::_duplicate(poa_.in());
}

void VizoServant::setDirection(CORBA::Short vt, CORBA::Short direction) {
  table_.setdirection(int{vt}, int{direction});
}

void VizoServant::setBidiApproximation(CORBA::Short vt, CORBA::Short bidi, CORBA::Short charset) {
  table_.setbidi(int{vt}, int{bidi}, int{charset});
}

void VizoServant::removeConsole(CORBA::Short vt) {
  (void)removeconsole(table_, int{vt});
}

void VizoServant::addConsole(CORBA::Short vt) {
  (void)table_.add(int{vt});
}

void VizoServant::processGlyph(CORBA::Short vt, CORBA::Short enable) {
  table_.setglyphs(int{vt}, int{enable});
}

void VizoServant::loadGlyphMap(CORBA::Short vt, CORBA::Short code, CORBA::Short isolatedForm,
                               CORBA::Short initialForm, CORBA::Short medialForm,
                               CORBA::Short finalForm) {
  table_.setglyph(int{vt}, int{code}, int{isolatedForm}, int{initialForm}, int{medialForm},
                  int{finalForm});
}

void VizoServant::setKeyboards(CORBA::Short vt, const char* keymap0, const char* keymap1) {
  setkeyboards(table_, int{vt}, keymap0, keymap1);
}

void VizoServant::setDefaultKB(const char* keymap) {
  table_.setdefaultkeymap(keymap);
}

void VizoServant::Terminate() {
  table_.requeststop();
}

// The names and words are those vizoctl takes on its command line; a number is decimal,
// and an empty value means none.
VizoStatus* VizoServant::getStatus() try {
  auto status = std::make_unique<DaemonStatus>();
  table_.status(status.get(), realuid());
  VizoStatus_var out = new VizoStatus;
  add(out->daemon, "uid", std::to_string(status->uid));
  add(out->daemon, "own_vt", status->ownVt > 0 ? std::to_string(status->ownVt) : "");
  add(out->daemon, "mirroring", status->mirroredVt > 0 ? std::to_string(status->mirroredVt) : "");
  add(out->daemon, "default_keymap", status->defaultKeymap);
  out->consoles.length(static_cast<CORBA::ULong>(status->count));
  for (int i = 0; i < status->count; ++i) {
    const ConsoleStatus& c = status->consoles[i];
    VizoConsoleStatus& o = out->consoles[static_cast<CORBA::ULong>(i)];
    o.vt = static_cast<CORBA::Short>(c.vt);
    add(o.settings, "direction", c.direction != 0 ? "rtl" : "ltr");
    add(o.settings, "bidi", onoff(c.bidi != 0));
    // A Unicode console is read as UTF-8 whatever 8-bit set it also names.
    add(o.settings, "charset", c.unicode != 0 ? "utf-8" : charsetname(c.charset));
    add(o.settings, "glyphs", onoff(c.glyphs));
    add(o.settings, "segments", onoff(c.segments != 0));
    add(o.settings, "keymap0", c.keymaps[0]);
    add(o.settings, "keymap1", c.keymaps[1]);
    add(o.settings, "active_keymap", std::to_string(c.activeKeymap));
  }
  return out._retn();
} catch (const std::bad_alloc&) {
  throw CORBA::NO_MEMORY();
}

void VizoServant::setUnicode(CORBA::Short vt, CORBA::Short enable) {
  table_.setunicode(int{vt}, int{enable});
}

void VizoServant::setSegments(CORBA::Short vt, CORBA::Short enable) {
  table_.setsegments(int{vt}, int{enable});
}

}  // namespace vizo::remote
