// The agent's way into the desk's clipboard section "Local\qvdesk_clipboard_<session id>": opened
// once (the desk creates it before its input ring, which the agent has waited for), checked as
// the rings are (owner and mode, shmem/section.h), mapped, and its header validated.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "shmem/open_hooks.h"
#include "shmem/section.h"

namespace qv::shmem {

std::string ClipboardSectionName(const std::string& session_id);

// The mapped section. Fails without it (a desk that makes none), for a section another user
// made or may reach, one too short, and one whose header is not the clipboard's.
[[nodiscard]] Result<std::shared_ptr<const Mapping>> OpenClipboardSection(
    const std::string& session_id, const OpenHooks& hooks = SystemOpenHooks());

}  // namespace qv::shmem
