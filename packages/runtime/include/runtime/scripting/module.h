// Module preparation: a user's TypeScript module becomes the body of a plain
// JavaScript function that returns the module's default export, and that
// body goes into the wrapper script that a script run executes.
//
// The TypeScript compiler (typescript.js) runs inside the engine, in one
// long-lived runtime of its own per process, apart from the runtimes of the
// script runs. It starts from a code cache made when the service was built,
// and prepared modules are kept by module text, so a request over many files
// prepares its module once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "runtime/scripting/script_error.h"

namespace syntria::scripting {

class OpCall;

// Prepares `typescript_code`:
//   1. parses it as the TypeScript module "file:///user_module.ts" (no JSX)
//      and transpiles it to JavaScript that this engine runs (types and other
//      TypeScript-only syntax removed, decorators and `using` declarations
//      lowered, comments kept); a syntax error fails with the first
//      diagnostic, "{message} at file:///user_module.ts:{line}:{column}"
//      (1-based line and column);
//   2. parses the output as the JavaScript module "file:///user_module.js"
//      (failing the same way with that name), then has the engine compile it
//      as an ES module, without running it, so that what module code may
//      not hold (a stray `return` or `break`, `with`, strict-mode names,
//      duplicate parameters, ...) fails with the engine's message, "{message}
//      at file:///user_module.ts:{line}:{column}", at the place in the module
//      text that the source map of the transpile gives (columns in UTF-16
//      units); with no mapped place before it, at the output's own place
//      under "file:///user_module.js";
//   3. rewrites every top-level `export default` of an expression, a function
//      or a class into an assignment to `__defaultExport` (a declaration
//      becomes the same function or class as an expression); every other
//      item stays as it is, so an import, another export form or top-level
//      `await` fails later, when the engine compiles the function body. No
//      rewritten item: "Module must have an export default statement";
//   4. prints the module with four spaces per indentation level, "\n" line
//      breaks and no comments (a printer failure: "Code generation failed:
//      {message}"; printed text that is not well-formed Unicode: "UTF-8
//      conversion failed: invalid utf-8 sequence of 1 bytes from index
//      {byte}");
// and gives "let __defaultExport;\n" followed by the printed text. Every
// failure is a kTranspilation ScriptError; so is an exception of the
// compiler itself (for example "Maximum call stack size exceeded" on text
// nested too deep) or the compiler running out of engine memory, after which
// its runtime is rebuilt for the next call.
//
// Results are kept by module text (failures caused by memory exhaustion
// excepted); the store holds a bounded number of bytes, dropping the oldest
// entries first. Safe to call from any thread; calls are served one at a
// time.
Expected<std::string, ScriptError> prepare_user_module(std::string_view typescript_code);

// The wrapper script for one run: an async arrow function called at once, so
// the script's completion value is a promise. It makes the default export
// with Function(code + "; return __defaultExport;")(), checks that it has a
// `find` function, reads `file_path` through runtime.readFile, parses it with
// syntria.parse(language, source), calls find({workspacePath, filePath},
// astRoot), checks the array it gives and fulfils with {nodeRefs: [{
// byte_range_start, byte_range_end, kind}], source}. Every error inside it
// rejects with an Error "Module execution failed: {message}"; its own
// messages are "Module must export default object with find function",
// "find() must return an array of AstNode objects", "Element at index {i}
// is not an object" and "Element at index {i} is not an AstNode (missing
// _rootId or _nodeId)".
//
// A thrown value without a message (a number, a string, a symbol, null or a
// plain object) gives, after "Module execution failed: ", the engine's
// text for it as an uncaught exception instead: "Uncaught 1", "Uncaught
// Symbol(s)", "Uncaught #<Object>" (see op_thrown_value_text).
//
// `code`, `file_path` and `workspace_root` are written as JSON strings;
// `language` goes between double quotes unchanged, so it must be one of the
// language aliases (which hold no quote, backslash or line break).
std::string build_wrapper_script(std::string_view code, std::string_view file_path,
                                 std::string_view language, std::string_view workspace_root);

// `op_thrown_value_text` (synchronous, in runtime_syntria): the engine's
// message for its argument thrown and not caught, as the engine words it
// ("Uncaught 1", "Uncaught Error: boom"); what the wrapper shows for a
// thrown value that has no message.
void op_thrown_value_text(OpCall& call);

// ---------------------------------------------------------------------------
// The transpiler's start-up.

// The state of the process's transpiler runtime, for tests and benchmarks.
struct TranspilerStatus {
  bool started = false;
  // A code cache was built into the program.
  bool cache_present = false;
  // The engine refused that cache (it was made by another engine build or
  // with other engine flags), so the compiler was compiled from source.
  bool cache_rejected = false;
  // Times the runtime was (re)built, and the modules prepared without the
  // store.
  int starts = 0;
  int transpiles = 0;
};
TranspilerStatus transpiler_status();

// The compiler's code cache, as the build embeds it: bytes that live as long
// as the process. A program that embeds none starts the compiler from source.
void register_transpiler_code_cache(const uint8_t* data, size_t size);

// Starts the compiler from source in a fresh runtime, prepares a few typical
// modules so that the functions they need are compiled, and gives the code
// cache of the compiler script; what the build runs to make the cache. Fails
// with the compiler's error text.
Expected<std::vector<uint8_t>, std::string> make_transpiler_code_cache();

}  // namespace syntria::scripting
