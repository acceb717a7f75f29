// SQL text that loads a library, in each spelling the compiler joins.
const char* plain = "SELECT load_extension('/tmp/x.so')";
const char* cased = "select LOAD_EXTENSION ('/tmp/x.so', 'entry')";
const char* joined = "SELECT load_"
                     /* the run goes on */ "extension("
                     "'/tmp/x.so')";
const char* raw = R"sql(SELECT
  load_extension(?))sql";
