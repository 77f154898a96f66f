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

  // The place in the module text that the emitted text's (line, column)
  // comes from (0-based), read from the source map of the same transpile:
  // the last mapped place at or before it, moved by the distance on the
  // same line. None when nothing before it is mapped.
  function sourcePosition(text, line, column) {
    const mapped = ts.transpileModule(text, {
      compilerOptions: { ...compilerOptions, sourceMap: true }, fileName: "user_module.ts",
    });
    if (!mapped.sourceMapText) return undefined;
    const segments = ts.decodeMappings(JSON.parse(mapped.sourceMapText).mappings);
    let best;
    for (let next = segments.next(); !next.done; next = segments.next()) {
      const m = next.value;
      if (m.sourceIndex === undefined) continue;
      if (m.generatedLine > line || (m.generatedLine === line && m.generatedCharacter > column)) continue;
      if (!best || m.generatedLine > best.generatedLine ||
          (m.generatedLine === best.generatedLine && m.generatedCharacter >= best.generatedCharacter)) {
        best = m;
      }
    }
    if (!best) return undefined;
    const shift = best.generatedLine === line ? column - best.generatedCharacter : 0;
    return { line: best.sourceLine, column: best.sourceCharacter + shift };
  }

  // An early error of the emitted module js, [message, offset in the text
  // compiled], told at its place in the module text.
  function earlyErrorText(text, js, inserted, [message, offset]) {
    const emittedOffset = offset - inserted.filter((at) => at < offset).length;
    const { line, character } = js.getLineAndCharacterOfPosition(emittedOffset);
    const place = sourcePosition(text, line, character);
    if (!place) return `${message} at ${JS_NAME}:${line + 1}:${character + 1}`;
    return `${message} at ${TS_NAME}:${place.line + 1}:${place.column + 1}`;
  }

  // The span of the `export default` of an item that rewriteDefaultExport
  // rewrites, or none.
  function defaultExportKeywords(js, item) {
    if (ts.isExportAssignment(item) && !item.isExportEquals) {
      return [item.getStart(js), item.expression.getStart(js)];
    }
    if (!isDefaultDeclaration(item)) return undefined;
    if (!(ts.isFunctionDeclaration(item) && item.body) && !ts.isClassDeclaration(item)) return undefined;
    const keywords = item.modifiers.filter(
      (m) => m.kind === ts.SyntaxKind.ExportKeyword || m.kind === ts.SyntaxKind.DefaultKeyword);
    return [Math.min(...keywords.map((m) => m.getStart(js))), Math.max(...keywords.map((m) => m.end))];
  }

  // The emitted text as it runs, still a module: every default export that
  // is rewritten reads as an expression statement in its place ("0," and
  // blanks over its `export default`, ";" after a function or class), so
  // that several of them are no duplicate export and a declaration's name
  // binds only inside it. Gives the text and the offsets of the inserted
  // ";" in it.
  function moduleAsRun(js) {
    const source = js.text;
    const parts = [];
    const inserted = [];
    let done = 0;
    let length = 0;
    const emit = (t) => { parts.push(t); length += t.length; };
    for (const item of js.statements) {
      const keywords = defaultExportKeywords(js, item);
      if (!keywords) continue;
      const [start, end] = keywords;
      emit(source.slice(done, start));
      emit("0," + source.slice(start + 2, end).replace(/[^\r\n\u2028\u2029]/g, " "));
      done = end;
      if (!ts.isExportAssignment(item)) {
        emit(source.slice(done, item.end));
        inserted.push(length);
        emit(";");
        done = item.end;
      }
    }
    emit(source.slice(done));
    return { text: parts.join(""), inserted };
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
    // The compiler leaves the rules of module code that its parser does not
    // check (a stray return or break, with, strict-mode names, duplicate
    // parameters, ...) to its checker; the engine's own module compile
    // refuses them.
    const asRun = moduleAsRun(js);
    const early = globalThis.__syntriaCompileModule(JS_NAME, asRun.text);
    if (early) return "E" + earlyErrorText(text, js, asRun.inserted, early);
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

// The returned driver first transpiles the text to ES2022 and reparses the output as JavaScript.
// It then has the engine compile that output as a module, with each default export masked as an
// expression, to catch early errors. It rewrites every export default into an assignment to
// __defaultExport and prints the result after "let __defaultExport;". The first problem found at
// any step becomes an "E" answer. A script exception inside prepare is caught and returned as "E"
// with its message, so ordinary errors come back as answers rather than thrown calls.
std::string_view transpiler_driver_source() { return kDriverSource; }

}  // namespace syntria::scripting
