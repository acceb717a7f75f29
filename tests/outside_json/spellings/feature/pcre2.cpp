// reports: PCRE2 matcher
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
int f(const pcre2_code* code, const char* answer, pcre2_match_data* data) {
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(answer), PCRE2_ZERO_TERMINATED, 0, 0, data, nullptr);
}
