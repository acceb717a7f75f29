// SQL that names the function without calling it, or strings apart: not a
// load. load_extension('/tmp/x.so') in a comment is no SQL either.
const char* named = "the load_extension function";
const char* reloaded = "SELECT reload_extension('x')";
const char* first = "load_";
const char* second = "extension('x')";
