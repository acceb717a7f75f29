// reports: JavaScriptCore JSON reader
// packages: javascriptcoregtk-4.1
#include <jsc/jsc.h>
JSCValue* f(JSCContext* context, const char* answer) { return jsc_value_new_from_json(context, answer); }
