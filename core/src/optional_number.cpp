/*
 * Streams the number when there is one and writes nothing otherwise.
 */
#include "talvex/optional_number.h"

#include <ostream>

namespace talvex {

std::ostream& operator<<(std::ostream& out, OptionalNumber number) {
  if (number) out << *number;
  return out;
}

}  // namespace talvex
