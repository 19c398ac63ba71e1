// The progress window's settings as the launcher carries them: RT_RCDATA 32
// (layout in payload/carried_text.h), read there by the same function.
#pragma once
#include <optional>
#include <string>

namespace quorlin {

// The resource's bytes for --no-progress and --progress-text; none when
// both are left at their defaults. Throws PackError for a text the launcher
// would not take (a NUL, over 511 UTF-16 units).
std::optional<std::string> startWindowResource(bool off, const std::optional<std::u16string>& text);

}  // namespace quorlin
