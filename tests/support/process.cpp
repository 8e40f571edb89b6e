#include "support/process.h"

#include <locale>

namespace vx_test {

DecimalCommaLocale::DecimalCommaLocale() : search_path_("LOCPATH", VX_TEST_LOCALE_DIR) {
  std::locale::global(std::locale("de_DE.UTF-8"));
}

DecimalCommaLocale::~DecimalCommaLocale() { std::locale::global(std::locale::classic()); }

}  // namespace vx_test
