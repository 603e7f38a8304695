// The server client's cost over the transport: one synchronous Execute of a
// small table over loopback against the echo peer, through DSX_Client
// (flattening the table, decoding the reply table, its checksum and result
// code) and through the transport alone (the same table flattened once,
// the reply left as bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "dsx/client.h"
#include "echo_peer.h"
#include "nupr/init.h"
#include "nupr/transport/ipc_tcp.h"
#include "nupr/values/entry.h"
#include "nupr/values/table.h"

namespace {

CLU_Table SmallTable() {
  CLU_Table table;
  table.Set("QUERY", std::string("SELECT * FROM clienti WHERE id = 12"));
  table.Set("LIMIT", int64_t(100));
  table.Set("FULL_COLUMNS_LIST", true);
  table.Set("DRIVER", std::string("memory"));
  return table;
}

void BM_TransportExecuteSmallTable(benchmark::State& state) {
  CL_Init();
  EchoPeer peer;
  CL_TCPClient client;
  CLU_Table settings;
  settings.Set("host", std::string("127.0.0.1"));
  settings.Set("port", int64_t(peer.GetPort()));
  CL_Blob info;
  if (client.Connect(settings, info, 0) != CL_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  CL_Blob input;
  SmallTable().Flatten(input);
  input.Rewind();
  CL_Blob output;
  for (auto _ : state) {
    if (client.Execute(EchoPeer::ECHO, input, output, nullptr, 5000) != CL_OK) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransportExecuteSmallTable)->UseRealTime();

void BM_DsxExecuteSmallTable(benchmark::State& state) {
  CL_Init();
  EchoPeer peer;
  DSX_Client client(static_cast<CL_Dispatcher*>(nullptr));
  DSX_ServerSpec server;
  server.fHost = "127.0.0.1";
  server.fPort = peer.GetPort();
  CLU_Table info;
  if (client.Connect(&server, &info, CLU_Table(), 5000) != CL_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  CLU_Table input = SmallTable();
  CLU_Table output;
  for (auto _ : state) {
    if (client.Execute(EchoPeer::ECHO, &input, &output, nullptr, 5000) != CL_OK ||
        output.Count() != input.Count() + 1) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DsxExecuteSmallTable)->UseRealTime();

}  // namespace
