#include <cstdio>

#include "core/error.hpp"

int main() {
  std::fputs("korva-line: not ready yet\n", stderr);
  return 1;
}
