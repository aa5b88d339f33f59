// Each operation sends its arguments to the privileged process as they are (its shorts,
// its strings) and returns once that has applied them: clients learn nothing of the
// outcome, and no exception leaves them but the ORB's own. getStatus answers from the copy
// the privileged process sends, and reports a lack of memory as NO_MEMORY.
#include "servant.h"

#include <memory>
#include <new>
#include <string>

#include "vizo/constants.h"
#include "vizo/settings.h"

namespace vizo::remote {

namespace {

void add(VizoSettings& list, const char* name, const std::string& value) {
  CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = CORBA::string_dup(name);
  list[n].value = CORBA::string_dup(value.c_str());
}

const char* onoff(bool on) {
  return on ? "on" : "off";
}

// The names the privileged side copied in end within their buffers.
void terminate(char* text) {
  text[kNameSize - 1] = '\0';
}
}  // namespace

PortableServer::POA_ptr VizoServant::_default_POA() {
  return PortableServer::POA::_duplicate(poa_.in());
}

std::vector<ReplyMessage> VizoServant::exchange(const CallMessage& call) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<ReplyMessage> replies;
  if (!remote::exchange(channel_, call, replies)) throw CORBA::TRANSIENT();
  return replies;
}

void VizoServant::setDirection(CORBA::Short vt, CORBA::Short direction) {
  exchange(makecall(Op::SetDirection, {vt, direction}));
}

void VizoServant::setBidiApproximation(CORBA::Short vt, CORBA::Short bidi, CORBA::Short charset) {
  exchange(makecall(Op::SetBidiApproximation, {vt, bidi, charset}));
}

void VizoServant::removeConsole(CORBA::Short vt) {
  exchange(makecall(Op::RemoveConsole, {vt}));
}

void VizoServant::addConsole(CORBA::Short vt) {
  exchange(makecall(Op::AddConsole, {vt}));
}

void VizoServant::processGlyph(CORBA::Short vt, CORBA::Short enable) {
  exchange(makecall(Op::ProcessGlyph, {vt, enable}));
}

void VizoServant::loadGlyphMap(CORBA::Short vt, CORBA::Short code, CORBA::Short isolatedForm,
                               CORBA::Short initialForm, CORBA::Short medialForm,
                               CORBA::Short finalForm) {
  exchange(
      makecall(Op::LoadGlyphMap, {vt, code, isolatedForm, initialForm, medialForm, finalForm}));
}

void VizoServant::setKeyboards(CORBA::Short vt, const char* keymap0, const char* keymap1) {
  exchange(makecall(Op::SetKeyboards, {vt}, {keymap0, keymap1}));
}

void VizoServant::setDefaultKB(const char* keymap) {
  exchange(makecall(Op::SetDefaultKB, {}, {keymap}));
}

void VizoServant::Terminate() {
  exchange(makecall(Op::Terminate));
}

// The names and words are those vizoctl takes on its command line; a number is decimal,
// and an empty value means none.
VizoStatus* VizoServant::getStatus() try {
  std::vector<ReplyMessage> replies = exchange(makecall(Op::GetStatus));
  StatusHead& head = replies[0].head;
  terminate(head.defaultKeymap);
  VizoStatus_var out = new VizoStatus;
  add(out->daemon, "uid", std::to_string(head.uid));
  add(out->daemon, "own_vt", head.ownVt > 0 ? std::to_string(head.ownVt) : "");
  add(out->daemon, "mirroring", head.mirroredVt > 0 ? std::to_string(head.mirroredVt) : "");
  add(out->daemon, "default_keymap", head.defaultKeymap);
  out->consoles.length(static_cast<CORBA::ULong>(replies.size() - 1));
  for (size_t i = 1; i < replies.size(); ++i) {
    ConsoleStatus& c = replies[i].console;
    terminate(c.keymaps[0]);
    terminate(c.keymaps[1]);
    VizoConsoleStatus& o = out->consoles[static_cast<CORBA::ULong>(i - 1)];
    o.vt = static_cast<CORBA::Short>(c.vt);
    for (const SettingRow& row : kSettings) {
      if (row.hidden) continue;
      switch (row.kind) {
        case SettingKind::Word:
          // A Unicode console is read as UTF-8 whatever 8-bit set it also names.
          add(o.settings, row.name,
              row.id == Setting::Charset && c.value(Setting::Unicode) != 0
                  ? "utf-8"
                  : settingword(row, c.value(row.id)));
          break;
        case SettingKind::Glyphs:
          add(o.settings, row.name, onoff(c.glyphs));
          break;
        case SettingKind::Keymaps:
          add(o.settings, "keymap0", c.keymaps[0]);
          add(o.settings, "keymap1", c.keymaps[1]);
          add(o.settings, "active_keymap", std::to_string(c.activeKeymap & 1));
          break;
      }
    }
  }
  return out._retn();
} catch (const std::bad_alloc&) {
  throw CORBA::NO_MEMORY();
}

void VizoServant::setUnicode(CORBA::Short vt, CORBA::Short enable) {
  exchange(makecall(Op::SetUnicode, {vt, enable}));
}

void VizoServant::setSegments(CORBA::Short vt, CORBA::Short enable) {
  exchange(makecall(Op::SetSegments, {vt, enable}));
}

void VizoServant::fontChanged(CORBA::Short vt) {
  exchange(makecall(Op::FontChanged, {vt}));
}

// The privileged process takes the setting's number and its word's value, never the text.
void VizoServant::setSetting(CORBA::Short vt, const char* name, const char* value) {
  const SettingRow* row = findsetting(name);
  const int32_t v =
      row != nullptr && row->kind == SettingKind::Word ? settingvalue(*row, value) : -1;
  if (v < 0) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  exchange(makecall(Op::SetSetting, {vt, static_cast<int>(row->id), v}));
}

}  // namespace vizo::remote
