// Process entry of the service. The request loop lands here.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("syntria: the request loop is not built yet\n", stderr);
  return 1;
}
