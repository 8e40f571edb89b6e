// Someone else's code, which must never run in the host. Loading it is enough: it leaves a mark in the environment.
#include <cstdlib>

namespace {

[[gnu::constructor]] void leave_a_mark() { setenv("VX_TEST_STRANGER_RAN", "1", 1); }

}  // namespace
