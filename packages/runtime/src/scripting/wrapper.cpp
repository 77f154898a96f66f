// The wrapper script of a script run.
#include <string>

#include "json/writer.h"
#include "runtime/scripting/module.h"
#include "runtime/scripting/runtime.h"

namespace syntria::scripting {
namespace {

// The wrapper's text between its five insertions: the code, the file path,
// the language, the workspace root and the file path again. Every way out of
// the try statement that is not the result is one Error whose message begins
// "Module execution failed: " and goes on with the caught value's message,
// or, for a value without one (a thrown number, string, symbol, null or
// plain object), with the engine's text for it as an uncaught exception
// ("Uncaught 1"). The lines and columns of the outer Error and of the call
// of the arrow function appear in the host's error texts, so they stay
// where they are (lines 27 and 29).
constexpr std::string_view kWrapperPieces[] = {
    R"js((async () => {
    try {
        const moduleExport = Function()js",
    R"js( + "; return __defaultExport;")();
        if (!moduleExport || typeof moduleExport.find !== "function") {
            throw new Error("Module must export default object with find function");
        }
        const source = await globalThis.runtime.readFile()js",
    R"js();
        const astRoot = await globalThis.syntria.parse(")js",
    R"js(", source);
        const ctx = { workspacePath: )js",
    R"js(, filePath: )js",
    R"js( };
        const result = await moduleExport.find(ctx, astRoot);
        if (!Array.isArray(result)) throw new Error("find() must return an array of AstNode objects");
        // The array's own elements in index order: holes are skipped, never walked.
        const length = result.length, nodeRefs = [];
        for (const key of Object.getOwnPropertyNames(result)) {
            const index = Number(key);
            if (String(index >>> 0) !== key || index >= length) continue;
            const node = result[index];
            if (!node || typeof node !== "object") throw new Error(`Element at index ${index} is not an object`);
            if (typeof node._rootId !== "number" || typeof node._nodeId !== "number") throw new Error(`Element at index ${index} is not an AstNode (missing _rootId or _nodeId)`);
            const range = node.range(), kind = node.kind();
            nodeRefs.push({ byte_range_start: range.start.index, byte_range_end: range.end.index, kind });
        }
        return { nodeRefs, source };
    } catch (error) {
        const message = error?.message;
        const engineText = async () => (await import("ext:core/ops")).op_thrown_value_text(error);
        throw new Error(`Module execution failed: ${message !== undefined ? message : await engineText()}`);
    }
})()
)js",
};

}  // namespace

void op_thrown_value_text(OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::Message> message = v8::Exception::CreateMessage(isolate, call.arg(0));
  call.set_result(message->Get());
}

std::string build_wrapper_script(std::string_view code, std::string_view file_path,
                                 std::string_view language, std::string_view workspace_root) {
  std::string out;
  out.reserve(code.size() + 2048);
  out += kWrapperPieces[0];
  json::write_string(code, out);
  out += kWrapperPieces[1];
  json::write_string(file_path, out);
  out += kWrapperPieces[2];
  out += language;
  out += kWrapperPieces[3];
  json::write_string(workspace_root, out);
  out += kWrapperPieces[4];
  json::write_string(file_path, out);
  out += kWrapperPieces[5];
  return out;
}

}  // namespace syntria::scripting
