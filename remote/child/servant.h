// The servant of the Vizo object, in the remote control's process: every request becomes one
// call to the privileged process, sent over the channel and answered before it returns.
#pragma once

#include <mutex>
#include <vector>
#include <vizo.hh>

#include "../channel/channel.h"
#include "vizo/namespaces.h"

namespace vizo::remote {

class VizoServant : public POA_Vizo {
 public:
  // channel: the socketpair to the privileged process.
  explicit VizoServant(int channel) : channel_(channel) {}
  // The POA the servant lives in; set once before activation.
  void setpoa(PortableServer::POA_ptr poa) { poa_ = PortableServer::POA::_duplicate(poa); }

  PortableServer::POA_ptr _default_POA() override;
  // Kept for the life of the process, never finalised (the remote control's process makes
  // one and never frees it): reference counting has nothing to release.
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
  void fontChanged(CORBA::Short vt) override;
  void setSetting(CORBA::Short vt, const char* name, const char* value) override;

 private:
  // Sends the call and takes its replies (getStatus: the head, then its consoles), one
  // call on the channel at a time; a privileged process that is gone, or refused the call,
  // is a TRANSIENT exception for the client.
  std::vector<ReplyMessage> exchange(const CallMessage& call);

  const int channel_;
  std::mutex lock_;  // one call on the channel at a time
  PortableServer::POA_var poa_;
};

}  // namespace vizo::remote
