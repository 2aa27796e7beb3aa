#pragma once
// The operations the interface may call besides the six commands: the permitted set of the
// platform services, named `plugin:<service>|<operation>`. A name outside the set is refused;
// a name inside it that this shell does not provide answers "not supported".
#include <span>
#include <string>
#include <string_view>

namespace reelkit::desktop {

std::span<const std::string_view> permitted_operations();

bool is_permitted_operation(std::string_view name);

// The answer to a call whose name no command or provided operation handles.
std::string refusal_text(std::string_view name);

}  // namespace reelkit::desktop
