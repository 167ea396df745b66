// Runs against the simulation on Linux and the real DPAPI under Wine.
#include <gtest/gtest.h>

#include "sys/dpapi.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

// The tests share this entropy; the wrong-entropy test uses a text that differs from it in the
// last character alone.
constexpr std::string_view kEntropy = "Pelorin app blob key 7";

TEST(Dpapi, RoundTripsAndHidesThePlainText) {
  const std::string secret = R"({"t":"session-token-123","k":"private-key-base64"})";
  auto blob = protectData(secret, kEntropy);
  ASSERT_TRUE(blob) << blob.error().text();
  // Looks for a piece of the secret, so plain text anywhere inside the blob fails the test,
  // whatever surrounds it.
  EXPECT_EQ(blob->find("session-token-123"), std::string::npos);
  auto back = unprotectData(*blob, kEntropy);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, secret);
}

TEST(Dpapi, EachProtectionIsFresh) {
  auto a = protectData("same", kEntropy);
  auto b = protectData("same", kEntropy);
  ASSERT_TRUE(a && b);
  // Equal input must not give equal blobs, so blobs cannot be compared to find out whether their
  // contents match.
  EXPECT_NE(*a, *b);
}

TEST(Dpapi, WrongOrMissingEntropyFails) {
  auto blob = protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  for (std::string_view other : {std::string_view("Pelorin app blob key 8"), std::string_view()}) {
    auto r = unprotectData(*blob, other);
    ASSERT_FALSE(r) << "entropy " << other;
    // Wrong entropy is reported as invalid data, the same code for a different text and for none.
    EXPECT_EQ(r.error().systemCode(), ERROR_INVALID_DATA);
  }
}

TEST(Dpapi, EmptyInputRoundTrips) {
  for (std::string_view entropy : {kEntropy, std::string_view()}) {
    auto blob = protectData("", entropy);
    ASSERT_TRUE(blob) << blob.error().text();
    // An empty text still yields a blob with content, so an empty blob is never the result of
    // protecting "".
    EXPECT_FALSE(blob->empty());
    auto back = unprotectData(*blob, entropy);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, "");
  }
}

TEST(Dpapi, BinaryAndLargeDataRoundTrip) {
  std::string data(100000, '\0');
  // 131 is odd, so any 256 bytes in a row hold every byte value, zero included; the first are 7
  // and 138.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  auto blob = protectData(data, kEntropy);
  ASSERT_TRUE(blob);
  auto back = unprotectData(*blob, kEntropy);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
}

TEST(Dpapi, DamagedBlobsFail) {
  auto blob = protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  std::string flipped = *blob;
  flipped[flipped.size() - 1] ^= 0x40;  // the integrity check
  std::string cut = blob->substr(0, blob->size() - 1);
  for (const std::string& bad : {flipped, cut, std::string("not a blob"), std::string()}) {
    EXPECT_FALSE(unprotectData(bad, kEntropy)) << bad.size();
  }
}

}  // namespace
}  // namespace tv::sys
