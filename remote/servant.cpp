// Each operation widens its shorts with their sign (0xFFFF arrives as -1), passes its
// strings on as they are and drops the table's result: clients learn nothing of the
// outcome, and no exception ever leaves the servant.
#include "servant.h"

#include <new>

#include "vizo/core.h"

namespace {
// Static storage that is never destroyed: the object stays active until the process ends,
// and exit() must not tear down a servant the ORB still holds.
alignas(VizoServant) unsigned char servantStorage[sizeof(VizoServant)];
}  // namespace

VizoServant& vizoservant() {
  static VizoServant* servant = new (servantStorage) VizoServant;
  return *servant;
}

PortableServer::POA_ptr VizoServant::_default_POA() {
  return PortableServer::POA::_duplicate(poa_.in());
}

void VizoServant::setDirection(CORBA::Short vt, CORBA::Short direction) {
  ::setDirection(int{vt}, int{direction});
}

void VizoServant::setBidiApproximation(CORBA::Short vt, CORBA::Short bidi, CORBA::Short charset) {
  ::setBidiApproximation(int{vt}, int{bidi}, int{charset});
}

void VizoServant::removeConsole(CORBA::Short vt) {
  (void)::removeConsole(int{vt});
}

void VizoServant::addConsole(CORBA::Short vt) {
  (void)::addConsole(int{vt});
}

void VizoServant::processGlyph(CORBA::Short vt, CORBA::Short enable) {
  ::processGlyph(int{vt}, int{enable});
}

void VizoServant::loadGlyphMap(CORBA::Short vt, CORBA::Short code, CORBA::Short isolatedForm,
                               CORBA::Short initialForm, CORBA::Short medialForm,
                               CORBA::Short finalForm) {
  ::loadGlyphMap(int{vt}, int{code}, int{isolatedForm}, int{initialForm}, int{medialForm},
                 int{finalForm});
}

void VizoServant::setKeyboards(CORBA::Short vt, const char* keymap0, const char* keymap1) {
  ::setKeyboards(int{vt}, keymap0, keymap1);
}

void VizoServant::setDefaultKB(const char* keymap) {
  ::setDefaultKB(keymap);
}

void VizoServant::Terminate() {
  ::Terminate();
}
