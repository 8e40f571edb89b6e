/*
 * Adds a view's bytes to a buffer, which the view must not point into.
 */
#include "base/bytes.h"

namespace vx {

void append(Bytes& bytes, ByteView more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

}  // namespace vx
