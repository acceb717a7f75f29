// reports: JavaScriptCore JSON reader
// packages: javascriptcoregtk-4.1
#include <JavaScriptCore/JavaScript.h>
JSValueRef f(JSContextRef context, JSStringRef answer) { return JSValueMakeFromJSONString(context, answer); }
