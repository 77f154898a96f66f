// The JavaScript half of module preparation: it runs in the transpiler's
// runtime after typescript.js and defines one global function that prepares
// a module text with the compiler's API.
#include "transpiler.h"

namespace syntria::scripting {
namespace {

// __syntriaPrepare(text) gives "C" followed by the prepared code, or "E"
// followed by the failure text. Each text of module.h appears here exactly.
constexpr std::string_view kDriverSource = R"js(
globalThis.__syntriaPrepare = (function (ts) {
  "use strict";
  const TS_NAME = "file:///user_module.ts";
  const JS_NAME = "file:///user_module.js";
  const DEFAULT_EXPORT = "__defaultExport";
  // ES2022 is the newest language level the engine runs in full; newer
  // syntax (decorators, `using`, auto-accessors) is lowered.
  const compilerOptions = {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    removeComments: false,
    sourceMap: false,
    inlineSourceMap: false,
    inlineSources: false,
    newLine: ts.NewLineKind.LineFeed,
  };
  const printer = ts.createPrinter({ removeComments: true, newLine: ts.NewLineKind.LineFeed });
  const f = ts.factory;

  function diagnosticText(d, name) {
    const message = ts.flattenDiagnosticMessageText(d.messageText, "\n");
    if (!d.file || d.start === undefined) return message;
    const { line, character } = d.file.getLineAndCharacterOfPosition(d.start);
    return `${message} at ${name}:${line + 1}:${character + 1}`;
  }

  function isDefaultDeclaration(item) {
    const kinds = (item.modifiers || []).map((m) => m.kind);
    return kinds.includes(ts.SyntaxKind.ExportKeyword) && kinds.includes(ts.SyntaxKind.DefaultKeyword);
  }
  function modifiersWithoutExport(item) {
    const kept = (item.modifiers || []).filter(
      (m) => m.kind !== ts.SyntaxKind.ExportKeyword && m.kind !== ts.SyntaxKind.DefaultKeyword);
    return kept.length ? kept : undefined;
  }
  function assignDefault(expression) {
    return f.createExpressionStatement(
      f.createAssignment(f.createIdentifier(DEFAULT_EXPORT), expression));
  }

  // One top-level item: an `export default` of an expression, a function or
  // a class becomes an assignment to the default-export variable.
  function rewriteDefaultExport(item, found) {
    if (ts.isExportAssignment(item) && !item.isExportEquals) {
      found.value = true;
      return assignDefault(item.expression);
    }
    if (!isDefaultDeclaration(item)) return item;
    if (ts.isFunctionDeclaration(item) && item.body) {
      found.value = true;
      return assignDefault(f.createFunctionExpression(modifiersWithoutExport(item),
        item.asteriskToken, item.name, undefined, item.parameters, undefined, item.body));
    }
    if (ts.isClassDeclaration(item)) {
      found.value = true;
      return assignDefault(f.createClassExpression(modifiersWithoutExport(item), item.name,
        undefined, item.heritageClauses, item.members));
    }
    return item;
  }

  // The UTF-8 byte offset of the first unpaired surrogate, or -1.
  function unpairedSurrogateOffset(s) {
    if (!/[\uD800-\uDFFF]/.test(s)) return -1;
    let bytes = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF) {
        const d = s.charCodeAt(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) { bytes += 4; i++; continue; }
        return bytes;
      }
      if (c >= 0xDC00 && c <= 0xDFFF) return bytes;
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return -1;
  }

  function prepare(text) {
    const emitted = ts.transpileModule(text, {
      compilerOptions, fileName: "user_module.ts", reportDiagnostics: true,
    });
    const diagnostics = emitted.diagnostics || [];
    if (diagnostics.length) return "E" + diagnosticText(diagnostics[0], TS_NAME);
    const js = ts.createSourceFile(JS_NAME, emitted.outputText, ts.ScriptTarget.Latest,
      /*setParentNodes=*/ true, ts.ScriptKind.JS);
    if (js.parseDiagnostics.length) return "E" + diagnosticText(js.parseDiagnostics[0], JS_NAME);
    const found = { value: false };
    const items = js.statements.map((item) => rewriteDefaultExport(item, found));
    if (!found.value) return "EModule must have an export default statement";
    let printed;
    try {
      printed = printer.printFile(f.updateSourceFile(js, items));
    } catch (e) {
      return "ECode generation failed: " + (e && e.message);
    }
    const bad = unpairedSurrogateOffset(printed);
    if (bad >= 0) {
      return `EUTF-8 conversion failed: invalid utf-8 sequence of 1 bytes from index ${bad}`;
    }
    return "Clet __defaultExport;\n" + printed;
  }

  return function (text) {
    try {
      return prepare(text);
    } catch (e) {
      return "E" + (e && e.message !== undefined ? e.message : String(e));
    }
  };
})(ts);
)js";

}  // namespace

std::string_view transpiler_driver_source() { return kDriverSource; }

}  // namespace syntria::scripting
