// The transpiler's runtime: typescript.js loaded once per process from its
// embedded text and build-time code cache, and the store of prepared modules.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/scripting/module.h"
#include "runtime/scripting/runtime.h"
#include "transpiler.h"

extern "C" {
// The two symbols bracket the compiler text that the build links in; its length is the end address
// minus the start address.
extern const char syntria_typescript_js_start[];
extern const char syntria_typescript_js_end[];
}

namespace syntria::scripting {

// The view borrows the linked-in bytes directly, so nothing is copied and the view stays valid for
// the whole process.
std::string_view typescript_compiler_source() {
  return std::string_view(syntria_typescript_js_start,
                          static_cast<size_t>(syntria_typescript_js_end - syntria_typescript_js_start));
}

namespace {

// Makes an engine string from UTF-8 text. ToLocalChecked treats a failed string as fatal, and
// every caller here passes a short fixed name or message.
v8::Local<v8::String> v8_string(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// The native side of kCompileModuleFunction. A return without setting a value hands undefined to
// the script, which the driver reads as "the text is a module".
void compile_module_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Bad arguments throw a TypeError into the calling script instead of returning a value, so the
  // driver's own try/catch receives it.
  if (info.Length() < 2 || !info[0]->IsString() || !info[1]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(v8_string(isolate, "expected a name and a text")));
    return;
  }
  // With is_module set to true, CompileModule accepts import and export syntax and applies module
  // rules. The name in info[0] serves only as the resource name.
  v8::ScriptOrigin origin(isolate, info[0], 0, 0, false, -1, v8::Local<v8::Value>(), false, false,
                          /*is_module=*/true);
  v8::ScriptCompiler::Source source(info[1].As<v8::String>(), origin);
  // The TryCatch holds the compile's exception so it can be examined and then either turned into a
  // return value or thrown on.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Module> module;
  if (v8::ScriptCompiler::CompileModule(isolate, &source).ToLocal(&module)) return;
  v8::Local<v8::Value> exception = try_catch.Exception();
  v8::Local<v8::Message> message = try_catch.Message();
  if (try_catch.HasTerminated() || exception.IsEmpty() || !exception->IsNativeError() ||
      message.IsEmpty()) {
    try_catch.ReThrow();
    return;
  }
  v8::Local<v8::Value> name;
  v8::Local<v8::Value> text;
  // Only an exception whose name is exactly "SyntaxError" and whose message can be read becomes a
  // result. Any other native error, such as a RangeError, is rethrown.
  if (!exception.As<v8::Object>()->Get(context, v8_string(isolate, "name")).ToLocal(&name) ||
      !name->StrictEquals(v8_string(isolate, "SyntaxError")) ||
      !exception.As<v8::Object>()->Get(context, v8_string(isolate, "message")).ToLocal(&text)) {
    try_catch.ReThrow();
    return;
  }
  // The driver's earlyErrorText destructures this [message, start offset] pair. The offset counts
  // into the text that was compiled, which includes the driver's inserted ";".
  v8::Local<v8::Value> parts[] = {text, v8::Integer::New(isolate, message->GetStartPosition())};
  info.GetReturnValue().Set(v8::Array::New(isolate, parts, 2));
}

// Prepared modules kept by text, at most this many bytes of texts and code.
constexpr size_t kStoreBytes = size_t{64} << 20;
// Typical modules the cache generator prepares so that the compiler's
// functions for them are in the cache.
constexpr std::string_view kWarmUpModules[] = {
    R"ts(
import type { Thing } from "./thing";
interface Ctx { workspacePath: string; filePath: string }
enum Mode { A, B = "b" }
namespace N { export const k = 1; }
type Pair<T> = [T, T];
abstract class Base<T> {
  constructor(private readonly a: T, public b?: number) {}
  abstract visit(node: T): void;
}
function first<T>(xs: T[]): T | undefined { return xs[0]; }
// A comment the printer drops.
export default {
  async find(ctx: Ctx, astRoot: any): Promise<any[]> {
    const root = astRoot.root();
    const out: any[] = [];
    for (const child of root.children() as any[]) {
      if (child.kind() === "function_declaration" && child.text()!.length > 0) out.push(child);
    }
    return out.filter((n) => n !== null).map((n) => n as any);
  },
};
)ts",
    R"ts(
function logged(value: any, context: ClassMethodDecoratorContext) { return value; }
export default class Finder {
  static #count = 0;
  @logged static find(ctx: { filePath: string }, root: any) {
    using handle = { [Symbol.dispose]() {} };
    Finder.#count++;
    return root.root().findAll("$A($$$B)") ?? [];
  }
}
)ts",
    "export default function find() { let x = ; }",
    "const x = 1; export { x as default };",
};

// The record of one prepared module.
using Prepared = Expected<std::string, ScriptError>;

class Transpiler {
 public:
  // Successes and failures are both kept, keyed by the exact text, so a given text is transpiled
  // once. A failure that comes from the runtime is returned but not kept, so the next call tries
  // again; this covers a start that fails or a heap that ran out.
  Prepared prepare(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = store_.find(std::string(text));
    if (it != store_.end()) return it->second;
    Prepared prepared = transpile(text);
    // transpile sets transient_failure_ only for runtime failures. It is cleared after every call,
    // so it only ever describes the call that just ran.
    if (prepared || !transient_failure_) keep(std::string(text), prepared);
    transient_failure_ = false;
    return prepared;
  }

  TranspilerStatus status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Only the pointer is stored, so the bytes must outlive every later start. start reads them only
  // when it builds a runtime, so a runtime that is already running keeps what it loaded.
  void register_cache(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    cache_data_ = data;
    cache_size_ = size;
    status_.cache_present = data != nullptr && size > 0;
  }

 private:
  // Returns at once while a runtime exists. Otherwise it creates a runtime, installs the module
  // compiler, loads typescript.js and then the driver, which needs both ts and
  // kCompileModuleFunction. If any step fails, runtime_ stays empty and status_ is untouched, so
  // the next call starts over from the beginning.
  Expected<void, std::string> start() {
    if (runtime_) return {};
    // Callers may come from any thread, one at a time.
    RuntimeOptions options;
    options.movable_between_threads = true;
    auto runtime = ScriptRuntime::create({}, options);
    if (!runtime) return unexpected(std::move(runtime).error());
    install_module_compiler(**runtime);
    std::string_view compiler = typescript_compiler_source();
    // The cache borrows bytes that live as long as the process.
    ScriptCodeCache cache{cache_data_, cache_size_};
    // The cache is consumed under kCompilerScriptName, the name make_transpiler_code_cache
    // produces it under. Afterwards cache.rejected reports whether the engine refused the bytes.
    auto loaded = (*runtime)->execute_script(
        kCompilerScriptName, StaticLatin1Source{compiler.data(), compiler.size()}, cache);
    if (!loaded) return unexpected(std::move(loaded).error());
    auto driver = (*runtime)->execute_script(kDriverScriptName, transpiler_driver_source());
    if (!driver) return unexpected(std::move(driver).error());
    status_.started = true;
    status_.cache_rejected = cache.rejected;
    ++status_.starts;
    runtime_ = std::move(*runtime);
    return {};
  }

  // The driver's answer is tagged by its first character: 'C' means code follows, anything else
  // means failure text follows. For example, "Clet __defaultExport;\n…" yields "let
  // __defaultExport;\n…". Only a failure to start is marked transient here.
  Prepared transpile(std::string_view text) {
    auto started = start();
    if (!started) {
      transient_failure_ = true;
      return unexpected(transpilation_error(std::move(started).error()));
    }
    ++status_.transpiles;
    // When the call itself fails, the runtime is checked for heap exhaustion. Any other call
    // failure is kept as the outcome for this text.
    auto result = runtime_->call_global(kPrepareFunction, text);
    if (!result) {
      drop_runtime_if_exhausted();
      return unexpected(transpilation_error(std::move(result).error()));
    }
    std::string answer;
    {
      // Reading the returned handle needs the runtime's scope, which closes before the answer is
      // examined.
      ScriptRuntime::Scope scope(*runtime_);
      answer = read_string_arg(runtime_->isolate(), result->get(runtime_->isolate()));
    }
    // An empty answer carries no tag. It is not marked transient, so it is kept like any other
    // failure.
    if (answer.empty()) return unexpected(transpilation_error("the compiler gave no answer"));
    if (answer[0] == 'C') return answer.substr(1);
    return unexpected(transpilation_error(answer.substr(1)));
  }

  // A runtime that ran out of memory serves no more calls: the next one
  // builds a new one. Its failure is not kept, since it depends on more than
  // the text.
  void drop_runtime_if_exhausted() {
    if (!runtime_->heap_exhausted()) return;
    transient_failure_ = true;
    runtime_.reset();
  }

  // The size of an entry is its key text plus either its code or its failure payload. Entries are
  // evicted oldest first by insertion order, and a hit does not refresh an entry. An entry larger
  // than kStoreBytes on its own is never kept. Example: with 60 MiB stored and a 10 MiB entry
  // arriving, the oldest entries go until at most 54 MiB remain. prepare calls this only after a
  // miss under the lock, so store_ and order_ never hold the same key twice.
  void keep(std::string text, const Prepared& prepared) {
    size_t bytes = text.size() + (prepared ? prepared->size() : prepared.error().payload.size());
    if (bytes > kStoreBytes) return;
    while (!order_.empty() && stored_bytes_ + bytes > kStoreBytes) {
      auto oldest = store_.find(order_.front());
      // Subtracts the same measure that was added, so stored_bytes_ always equals the sum over the
      // entries that remain.
      stored_bytes_ -= oldest->first.size() +
                       (oldest->second ? oldest->second->size() : oldest->second.error().payload.size());
      store_.erase(oldest);
      order_.pop_front();
    }
    stored_bytes_ += bytes;
    order_.push_back(text);
    store_.emplace(std::move(text), prepared);
  }

  std::mutex mutex_;
  // Empty before the first start and again after a runtime runs out of heap.
  std::unique_ptr<ScriptRuntime> runtime_;
  const uint8_t* cache_data_ = nullptr;
  size_t cache_size_ = 0;
  std::unordered_map<std::string, Prepared> store_;
  std::deque<std::string> order_;
  size_t stored_bytes_ = 0;
  bool transient_failure_ = false;
  TranspilerStatus status_;
};

// The function-local static is initialised once, even when several threads make the first call at
// the same time.
Transpiler& transpiler() {
  static Transpiler* instance = new Transpiler();  // lives as long as the process
  return *instance;
}

}  // namespace

// All callers share one store and one runtime, and calls are serialised by the transpiler's mutex.
Expected<std::string, ScriptError> prepare_user_module(std::string_view typescript_code) {
  return transpiler().prepare(typescript_code);
}

// The scope must be entered to create the function in the runtime's context. Check() treats a
// failure to set the global as fatal.
void install_module_compiler(ScriptRuntime& runtime) {
  ScriptRuntime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  v8::Local<v8::Function> function =
      v8::Function::New(context, compile_module_callback).ToLocalChecked();
  context->Global()->Set(context, v8_string(isolate, kCompileModuleFunction), function).Check();
}

TranspilerStatus transpiler_status() { return transpiler().status(); }

void register_transpiler_code_cache(const uint8_t* data, size_t size) {
  transpiler().register_cache(data, size);
}

// Builds a fresh runtime that has no cache, then loads the compiler and driver in the same order
// start does. It runs each warm-up module through kPrepareFunction before taking the cache. The
// answers are not examined: the third text has a syntax error, but the driver returns that as an
// "E" string, so only a call that throws stops the build.
Expected<std::vector<uint8_t>, std::string> make_transpiler_code_cache() {
  auto runtime = ScriptRuntime::create({});
  if (!runtime) return unexpected(std::move(runtime).error());
  install_module_compiler(**runtime);
  std::string_view compiler = typescript_compiler_source();
  StaticLatin1Source source{compiler.data(), compiler.size()};
  ScriptCodeCache none;
  auto loaded = (*runtime)->execute_script(kCompilerScriptName, source, none);
  if (!loaded) return unexpected(std::move(loaded).error());
  auto driver = (*runtime)->execute_script(kDriverScriptName, transpiler_driver_source());
  if (!driver) return unexpected(std::move(driver).error());
  for (std::string_view module : kWarmUpModules) {
    auto prepared = (*runtime)->call_global(kPrepareFunction, module);
    if (!prepared) return unexpected(std::move(prepared).error());
  }
  // The cache is made under the same name and from the same source that start later consumes it
  // with.
  std::vector<uint8_t> cache = (*runtime)->create_code_cache(kCompilerScriptName, source);
  if (cache.empty()) return unexpected(std::string("the engine made no code cache"));
  return cache;
}

}  // namespace syntria::scripting
