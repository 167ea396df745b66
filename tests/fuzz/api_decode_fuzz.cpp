// The backend's answers: the first byte picks the endpoint, the rest is the
// body its decoder reads. A decoded answer is also encoded back where the
// program does so (the account and the countries go to the page as JSON).
#include <string_view>

#include "api/decode.h"

using namespace tv::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      AuthResult a;
      (void)decodeAuth(body, a);
      break;
    }
    case 1: {
      Me m;
      (void)decodeMe(body, m);
      break;
    }
    case 2: {
      std::vector<Country> c;
      (void)decodeServers(body, c);
      break;
    }
    case 3: {
      ConnectInfo c;
      (void)decodeConnect(body, c);
      break;
    }
    case 4: {
      std::string message, reason;
      decodeErrorAnswer(body, message, reason);
      break;
    }
  }
  return 0;
}
