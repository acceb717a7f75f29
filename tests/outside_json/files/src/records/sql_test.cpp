int f(const char*);
int g() { return f("SELECT json_extract(?, '$.a')"); }
