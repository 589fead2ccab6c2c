// talvex-sim: runs one of the local broker simulators in the foreground.
//   talvex-sim dxtrade --port N ...
//   talvex-sim tws --port N ...

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

int run_dxtrade_sim(int argc, char** argv);
int run_tws_sim(int argc, char** argv);

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "dxtrade") return run_dxtrade_sim(argc - 1, argv + 1);
  if (command == "tws") return run_tws_sim(argc - 1, argv + 1);
  fmt::print(stderr,
             "usage: talvex-sim dxtrade|tws [options]  (--help after the protocol for its options)\n");
  return 2;
}
