/*
 * Pins the base64 coder to the padded standard alphabet, in both directions, and checks that the
 * decoder is strict.
 */
#include <gtest/gtest.h>

#include "sys/base64.h"

namespace tv::base64 {
namespace {

TEST(Base64, RFC4648Vectors) {
  std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                 {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                 {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : cases) {
    EXPECT_EQ(encode(plain), coded);
    EXPECT_EQ(decode(coded), std::string(plain));
  }
  // The bits 111110 111111 1111(00) give the values 62, 63 and 60, so this input covers both + and
  // /, which the vectors above lack.
  EXPECT_EQ(encode(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(Base64, RejectsWhatIsNotPaddedStandardBase64) {
  // Among these are missing padding, the URL-safe characters - and _, data after the padding, and
  // a leading space.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm9v-_==", "Zg==Zg==", "=Zg=", " Zg=="})
    EXPECT_FALSE(decode(bad)) << bad;
}

}  // namespace
}  // namespace tv::base64
