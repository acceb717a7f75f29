#include <jsc/jsc.h>
JSCValue* f(JSCContext* context, const char* answer) { return jsc_context_evaluate(context, answer, -1); }
