// The wrapper script of a script run.
#include <string>

#include "json/writer.h"
#include "runtime/scripting/module.h"

namespace syntria::scripting {
namespace {

// The wrapper's text between its five insertions: the code, the file path,
// the language, the workspace root and the file path again. Every way out of
// the try statement that is not the result is one Error whose message begins
// "Module execution failed: "; a thrown null or undefined, which has no
// message to read, gives "undefined" like any other value without one.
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
        if (!Array.isArray(result)) {
            throw new Error("find() must return an array of AstNode objects");
        }
        const nodeRefs = result.map((node, index) => {
            if (!node || typeof node !== "object") {
                throw new Error(`Element at index ${index} is not an object`);
            }
            if (typeof node._rootId !== "number" || typeof node._nodeId !== "number") {
                throw new Error(`Element at index ${index} is not an AstNode (missing _rootId or _nodeId)`);
            }
            const range = node.range();
            const kind = node.kind();
            return { byte_range_start: range.start.index, byte_range_end: range.end.index, kind };
        });
        return { nodeRefs, source };
    } catch (error) {
        throw new Error(`Module execution failed: ${error?.message}`);
    }
})()
)js",
};

}  // namespace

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
