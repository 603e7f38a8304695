// The echo peer as a program, for the Python client's load tests and
// benchmark: serves on 127.0.0.1, prints its port on a line of its own and
// serves until its standard input closes. An optional file argument holds
// the payload of the BLOB reply (a flattened table, say).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "echo_peer.h"
#include "nupr/init.h"

int main(int argc, char** argv) {
  CL_Init();
  CL_Blob reply;
  if (argc > 1) {
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return 2;
    reply = CL_Blob(bytes.data(), uint32_t(bytes.size()));
  }
  EchoPeer peer(reply);
  if (peer.GetPort() == 0) return 1;
  std::printf("%u\n", unsigned(peer.GetPort()));
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
