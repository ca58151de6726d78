/*
 * Prepares the host of one control instance: its call log is narrowed to footer writes that become
 * shared events, and its language selector is built on the shared texts.
 */
#include "runtime/core/InstanceHost.h"

namespace tolvaric::runtime {
namespace {

// Returns literals, since the event keeps the bare pointer.
const char* FooterOp(const std::string& property) {
  if (property == "KeyEnabled") return "enabled";
  if (property == "KeyPicture") return "picture";
  if (property == "KeyColour") return "colour";
  if (property == "KeyTextNumber") return "text_number";
  return nullptr;
}

}  // namespace

InstanceHost::InstanceHost(SharedServices services, std::string language)
    : services_(services), language_(std::move(language)) {
  Events& events = services_.events;
  log.recording_only = "Fußzeile";
  log.on_call = [this, &events](const host::memory::Call& c) {
    if (c.object != "Fußzeile" || c.access != host::memory::Access::Write) return;
    const char* op = FooterOp(c.property);
    if (op == nullptr) return;
    // Failed writes are recorded too; on_key_picture is looked up per call, so it may be set
    // later.
    events.AddFooter(c.key, op, c.value, c.failed);
    if (!c.failed && c.property == "KeyPicture" && on_key_picture) on_key_picture(c.key, c.value.RohText());
  };
}

std::unique_ptr<host::LanguageSelector> InstanceHost::CreateLanguageSelector() {
  return std::make_unique<RuntimeLanguage>(services_.texts, language_);
}

}  // namespace tolvaric::runtime
