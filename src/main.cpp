#include <cstdio>

int main() {
  std::puts("kiv 0.2.2");
  return 0;
}
