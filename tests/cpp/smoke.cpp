// Links every layer and runs one call through it.
#include <cstdio>

#include "protocol/error.hpp"

int main() {
  rir::YxError e{"smoke"};
  std::printf("%s\n", e.debug().c_str());
  return e.display() == "smoke" ? 0 : 1;
}
