// The servant of the Vizo object: hands every request to the console table it serves.
#pragma once

#include <vizo.hh>
#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
}  // namespace vizo::core

namespace vizo::remote {

class VizoServant : public POA_Vizo {
 public:
  explicit VizoServant(ConsoleTable& table) : table_(table) {}

  // The POA the servant lives in; set once before activation.
  void setpoa(PortableServer::POA_ptr poa) { poa_ = PortableServer::POA::_duplicate(poa); }

  PortableServer::POA_ptr _default_POA() override;
  // Static storage, never finalised: reference counting has nothing to release.
  void _add_ref() override {}
  void _remove_ref() override {}

  void setDirection(CORBA::Short vt, CORBA::Short direction) override;
  void setBidiApproximation(CORBA::Short vt, CORBA::Short bidi, CORBA::Short charset) override;
  void removeConsole(CORBA::Short vt) override;
  void addConsole(CORBA::Short vt) override;
  void processGlyph(CORBA::Short vt, CORBA::Short enable) override;
  void loadGlyphMap(CORBA::Short vt, CORBA::Short code, CORBA::Short isolatedForm,
                    CORBA::Short initialForm, CORBA::Short medialForm,
                    CORBA::Short finalForm) override;
  void setKeyboards(CORBA::Short vt, const char* keymap0, const char* keymap1) override;
  void setDefaultKB(const char* keymap) override;
  void Terminate() override;
  VizoStatus* getStatus() override;
  void setUnicode(CORBA::Short vt, CORBA::Short enable) override;
  void setSegments(CORBA::Short vt, CORBA::Short enable) override;

 private:
  ConsoleTable& table_;
  PortableServer::POA_var poa_;
};

// The single servant, of the table given at the first call.
VizoServant& vizoservant(ConsoleTable& table);

}  // namespace vizo::remote
