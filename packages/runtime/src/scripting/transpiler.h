// Internals of module preparation shared by its implementation files.
#pragma once

#include <string_view>

namespace syntria::scripting {

// The text of typescript.js as the build embeds it (plain ASCII).
std::string_view typescript_compiler_source();

// The script that defines __syntriaPrepare over the compiler's API.
std::string_view transpiler_driver_source();

// The name under which typescript.js is compiled; the code cache is made
// and consumed under it.
inline constexpr std::string_view kCompilerScriptName = "typescript.js";
inline constexpr std::string_view kDriverScriptName = "<transpiler>";
inline constexpr std::string_view kPrepareFunction = "__syntriaPrepare";

}  // namespace syntria::scripting
