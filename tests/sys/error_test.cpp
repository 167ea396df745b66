/*
 * Wraps errors with errorf and %w, then checks what can still be read from the outermost one. The
 * text is joined from the outside in, while typed details and system codes are looked up along the
 * chain of causes. The last test covers Result, which holds either a value or an error.
 */
#include <gtest/gtest.h>

#include "sys/format.h"
#include "sys/winerror.h"

namespace tv {
namespace {

struct HttpFailure : ErrorDetail {
  explicit HttpFailure(int s) : status(s) {}
  int status;
};

TEST(Error, KindFoundThroughTwoWrappings) {
  Error base("refused", std::make_shared<HttpFailure>(401));
  Error wrapped = errorf("outer: %w", errorf("middle: %w", base));
  EXPECT_EQ(wrapped.text(), "outer: middle: refused");
  auto* k = wrapped.find<HttpFailure>();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->status, 401);
  EXPECT_EQ(wrapped.find<SysError>(), nullptr);
  EXPECT_EQ(wrapped.systemCode(), 0u);
}

TEST(Error, SystemCodeSurvivesWrapping) {
  Error e = errorf("a: %w", errorf("b: %w", Error::system(ERROR_OBJECT_ALREADY_EXISTS)));
  EXPECT_TRUE(e.is(ERROR_OBJECT_ALREADY_EXISTS));
  EXPECT_FALSE(e.is(ERROR_ACCESS_DENIED));
  // Zero is ERROR_SUCCESS, so an error without a code must not match it.
  EXPECT_FALSE(Error("plain").is(0));
}

TEST(Error, AFailureWithoutACodeDoesNotReadAsSuccess) {
  Error e = errorf("create adapter: %w", Error::system(0));
  EXPECT_EQ(e.text(), "create adapter: the system gave no reason (error code 0)");
  EXPECT_EQ(e.systemCode(), 0u);
}

TEST(Error, CopiesShareTheChain) {
  Error a = errorf("x: %w", Error::system(5));
  Error b = a;
  // Equal causes show that the copy points at the same chain.
  EXPECT_EQ(a.cause(), b.cause());
  EXPECT_EQ(b.systemCode(), 5u);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return fail(strf("odd: %d", n));
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().text(), "odd: 3");
  Status ok{};
  EXPECT_TRUE(ok.has_value());
}

}  // namespace
}  // namespace tv
