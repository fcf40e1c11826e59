#include "shmem/clipboard_open.h"

#include "shmem/clipboard_layout.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {

std::string ClipboardSectionName(const std::string& session_id) {
  return "Local\\qvdesk_clipboard_" + session_id;
}

Result<std::shared_ptr<const Mapping>> OpenClipboardSection(const std::string& session_id,
                                                            const OpenHooks& hooks) {
  QV_RETURN_IF_ERROR(ValidateSessionId(session_id));
  std::string name = ClipboardSectionName(session_id);
  auto handle = hooks.open(name);
  if (!handle) return Fail(Sprintf("open %s: %s", name.c_str(), handle.error().message().c_str()));
  if (auto trusted = CheckSectionTrust(*handle, hooks.trust); !trusted) {
    return Fail(Sprintf("refusing %s: %s", name.c_str(), trusted.error().message().c_str()));
  }
  auto view = MapSection(std::move(*handle));
  if (!view) return Fail(Sprintf("map %s: %s", name.c_str(), view.error().message().c_str()));
  if (view->size() < sizeof(ClipboardSection)) {
    return Fail(Sprintf("refusing %s: %zu bytes, shorter than the %zu-byte clipboard section",
                        name.c_str(), view->size(), sizeof(ClipboardSection)));
  }
  uint8_t* base = view->data();
  uint32_t magic = QV_MAPPED_FIELD(base, ClipboardHeader, Magic).load(std::memory_order_acquire);
  uint32_t max_bytes = QV_MAPPED_FIELD(base, ClipboardHeader, MaxBytes).load();
  if (magic != kClipboardMagic || max_bytes != kClipboardMaxBytes) {
    return Fail(Sprintf("refusing %s: header 0x%08X/%u is not a clipboard section's", name.c_str(),
                        magic, max_bytes));
  }
  return std::make_shared<const Mapping>(std::move(*view));
}

}  // namespace qv::shmem
