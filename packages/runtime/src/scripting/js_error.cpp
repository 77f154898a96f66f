// The host's text for a JavaScript exception.
#include <string>

#include "runtime/scripting/runtime.h"
#include "runtime_internal.h"

namespace syntria::scripting {
namespace {

// "name (script:line:column)", or "script:line:column" for anonymous code.
std::string frame_text(v8::Isolate* isolate, v8::Local<v8::StackFrame> frame) {
  std::string script = read_string_arg(isolate, frame->GetScriptNameOrSourceURL());
  if (script.empty()) script = "<anonymous>";
  std::string location = script + ":" + std::to_string(frame->GetLineNumber()) + ":" +
                         std::to_string(frame->GetColumn());
  std::string function = read_string_arg(isolate, frame->GetFunctionName());
  if (function.empty()) return location;
  return (frame->IsConstructor() ? "new " : "") + function + " (" + location + ")";
}

}  // namespace

std::string js_error_text(v8::Isolate* isolate, v8::Local<v8::Value> exception, bool in_promise) {
  v8::HandleScope scope(isolate);
  std::string text(in_promise ? host_text::kUncaughtInPromise : host_text::kUncaught);
  if (exception.IsEmpty()) return text + "undefined";
  v8::TryCatch try_catch(isolate);
  // The engine's message reads "Uncaught Error: boom" for an error object
  // and "Uncaught boom" for a thrown string; its own prefix gives way to ours.
  v8::Local<v8::Message> message = v8::Exception::CreateMessage(isolate, exception);
  std::string description = read_string_arg(isolate, message->Get());
  if (description.rfind(host_text::kUncaught, 0) == 0) {
    description.erase(0, host_text::kUncaught.size());
  }
  text += description;
  v8::Local<v8::StackTrace> trace = message->GetStackTrace();
  if (trace.IsEmpty()) return text;
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    text += host_text::kFrame;
    text += frame_text(isolate, trace->GetFrame(isolate, i));
  }
  return text;
}

}  // namespace syntria::scripting
