// Proves that the V8 target links and runs: an isolate evaluates 1+1.
#include <gtest/gtest.h>
#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>

#include "runtime/scripting/engine.h"

static_assert(V8_MAJOR_VERSION == 10 && V8_MINOR_VERSION == 2, "the build expects V8 10.2");

TEST(V8Smoke, EvaluatesOnePlusOne) {
  // V8 starts once per process; the scripting tests in this binary share it.
  syntria::scripting::start_engine();
  ASSERT_NE(syntria::scripting::engine_platform(), nullptr);
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
  v8::Isolate* isolate = v8::Isolate::New(params);
  int result = 0;
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handle_scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    v8::Local<v8::String> source = v8::String::NewFromUtf8Literal(isolate, "1+1");
    v8::Local<v8::Script> script = v8::Script::Compile(context, source).ToLocalChecked();
    result = script->Run(context).ToLocalChecked()->Int32Value(context).FromJust();
  }
  isolate->Dispose();
  delete params.array_buffer_allocator;
  EXPECT_EQ(result, 2);
}
