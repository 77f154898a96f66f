// Internals of module preparation shared by its implementation files.
#pragma once

#include <string_view>

#include "runtime/scripting/runtime.h"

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

// The global function through which the driver has the engine compile the
// transpiled text as an ES module (see install_module_compiler).
inline constexpr std::string_view kCompileModuleFunction = "__syntriaCompileModule";

// Defines kCompileModuleFunction in the runtime's global object. Called with
// a module name and a text, it compiles the text as an ES module under that
// name, without linking or evaluating it, and gives undefined when the text
// is a module, or [message, offset] of the engine's SyntaxError (the error's
// own message and its offset in the text, in UTF-16 units). Any other
// exception (the engine's stack or heap running out) is thrown on.
void install_module_compiler(ScriptRuntime& runtime);

}  // namespace syntria::scripting
