// Send round trips per second on one and eight threads: the gateway client library next to the
// same request made with plain libcurl, both against one simulator on loopback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"
#include "tests/fixtures/gateway_sim.h"

namespace {

using sptavrel::testing::GatewaySim;

const char kContent[] = "您的验证码是 123456，请在5分钟内输入。It's ok";

GatewaySim& Sim() {
  static GatewaySim sim({"--account", "bench:pw:1000000000000"});
  return sim;
}

void BM_ClientSend(benchmark::State& state) {
  std::u16string url = sptavrel::text::Utf8ToUtf16(Sim().Url());
  std::u16string content = sptavrel::text::Utf8ToUtf16(kContent);
  char16_t* reply = nullptr;
  for (auto _ : state) {
    if (Send(&reply, url.c_str(), 1, u"REF1", u"13800138000", content.c_str()) != 0) {
      state.SkipWithError("Send failed");
      break;
    }
  }
  TavrelFreeString(reply);
  state.SetItemsProcessed(state.iterations());
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

size_t Keep(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The same request, encoded once, on one handle per thread: the cost of HTTP alone.
void BM_PlainCurlSend(benchmark::State& state) {
  std::string url = Sim().Url() + "/Send";
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  char* content = curl_easy_escape(h.get(), kContent, 0);
  std::string body =
      std::string("accountno=1&accountref=REF1&mobile=13800138000&content=") + content;
  curl_free(content);
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Expect:");
  std::string reply;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
  for (auto _ : state) {
    reply.clear();
    if (curl_easy_perform(h.get()) != CURLE_OK) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  h.reset();
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ClientSend)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCurlSend)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

// The simulator is started here, on the main thread: it is told to stop when the thread that
// started it ends, and the threads of a threaded run end after every measurement.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Sim();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
