// Cost of one result-set reply on the local network: encoding and framing
// a message of N rows (integer, real, Arabic text, null, bytes) and reading
// it back through an in-memory stream.
// Run: tarnu_network_codec_bench [--benchmark_min_time=0.2]

#include <benchmark/benchmark.h>

#include "accounting_pos/network/protocol.h"

namespace {

using namespace tarnu::network;

class BufferStream : public ByteStream {
 public:
  void send_all(const QByteArray& data) override { buffer_ = data; offset_ = 0; }
  QByteArray recv(qint64 max_bytes) override {
    const QByteArray chunk = buffer_.mid(offset_, max_bytes);
    offset_ += chunk.size();
    return chunk;
  }

 private:
  QByteArray buffer_;
  qint64 offset_ = 0;
};

MessageMap result_set(int rows) {
  MessageList list;
  for (int i = 0; i < rows; ++i) {
    list.append(MessageList{i, i * 1.125, QStringLiteral("صنف رقم %1").arg(i), nullptr, QByteArray(16, char(i))});
  }
  return {{"ok", true}, {"in_tx", false}, {"rows", list}};
}

void EncodeResultSet(benchmark::State& state) {
  const MessageMap message = result_set(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encode(message));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EncodeResultSet)->Arg(1000)->Arg(20000);

void RoundTripResultSet(benchmark::State& state) {
  const MessageMap message = result_set(static_cast<int>(state.range(0)));
  BufferStream stream;
  for (auto _ : state) {
    send_message(stream, message);
    benchmark::DoNotOptimize(recv_message(stream));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RoundTripResultSet)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
