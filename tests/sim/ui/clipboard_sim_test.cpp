// The simulated clipboard and the global memory it takes: one thread at a
// time, the documented failures, and no block lost or freed twice.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sim/ui/ui_control.h"
#include "sys/clipboard.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

// The exports are called one by one here, so a test can take single steps that
// sys::setClipboardText does in one call, and check each return value and error code.
const sys::Proc<int32_t(void*)> openClipboard("user32.dll", "OpenClipboard");
const sys::Proc<int32_t()> emptyClipboard("user32.dll", "EmptyClipboard");
const sys::Proc<void*(uint32_t, void*)> setClipboardData("user32.dll", "SetClipboardData");
const sys::Proc<int32_t()> closeClipboard("user32.dll", "CloseClipboard");
const sys::Proc<void*(uint32_t, size_t)> globalAlloc("kernel32.dll", "GlobalAlloc");
const sys::Proc<void*(void*)> globalLock("kernel32.dll", "GlobalLock");
const sys::Proc<int32_t(void*)> globalUnlock("kernel32.dll", "GlobalUnlock");
const sys::Proc<void*(void*)> globalFree("kernel32.dll", "GlobalFree");

// The code is kept per thread and a later call may replace it, so read it straight after the call
// under test and on the same thread.
uint32_t lastError() { return sys::lastError().get(); }

using ClipboardSim = test::SimTest;

TEST_F(ClipboardSim, ATextReplacesTheLastAndTheSystemFreesIt) {
  ASSERT_TRUE(sys::setClipboardText("first", nullptr));
  ASSERT_TRUE(sys::setClipboardText("https://tavrin.example/y?q=\xd0\xbf", nullptr));
  EXPECT_EQ(control::clipboardText(), "https://tavrin.example/y?q=\xd0\xbf");
  EXPECT_FALSE(control::clipboardOpen());
  // Two texts were set, each in a block of its own. The one block still alive belongs to the
  // clipboard, which owns what was last put there.
  EXPECT_EQ(control::liveGlobalBlocks(), 1u) << "the first text's block was not freed when emptied";
}

TEST_F(ClipboardSim, CallsWithoutTheClipboardOpenFail) {
  EXPECT_FALSE(emptyClipboard());
  EXPECT_EQ(lastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(closeClipboard());
  EXPECT_EQ(lastError(), ERROR_CLIPBOARD_NOT_OPEN);
  void* block = globalAlloc(sys::kGmemMoveable, 4);
  ASSERT_NE(block, nullptr);
  // A block passes to the clipboard only when SetClipboardData succeeds. After this failure it is
  // still the test's own, so the GlobalFree below must succeed, which it reports by returning
  // null.
  EXPECT_EQ(setClipboardData(sys::kCfUnicodeText, block), nullptr);
  EXPECT_EQ(lastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_EQ(globalFree(block), nullptr);
}

TEST_F(ClipboardSim, OneThreadOrProgramHoldsItAtATime) {
  ASSERT_TRUE(openClipboard(nullptr));
  // The attempt runs on a second thread while this one holds the clipboard, and the join comes
  // before the close so that the two overlap. The error is read inside the lambda because it
  // belongs to that thread.
  std::thread([] {
    EXPECT_FALSE(openClipboard(nullptr));
    EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_TRUE(closeClipboard());
  control::holdClipboard(true);
  auto held = sys::setClipboardText("x", nullptr);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), "OpenClipboard: Access is denied.");
  EXPECT_EQ(control::liveGlobalBlocks(), 0u);
  // The clipboard is still held at this point, yet the error names the window handle: the handle
  // is checked before the holder.
  EXPECT_FALSE(openClipboard(reinterpret_cast<void*>(uintptr_t{0x7fff0001})));
  EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(ClipboardSim, GlobalBlocksAreLockedByHandleAndFreedOnce) {
  void* block = globalAlloc(sys::kGmemMoveable, 8);
  ASSERT_NE(block, nullptr);
  void* p = globalLock(block);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, block) << "a movable block's handle is not its address";
  // GlobalUnlock returns 0 both when the last lock is gone and when it fails, so only the last
  // error tells the two apart: ERROR_SUCCESS here, 158 for the second unlock.
  EXPECT_EQ(globalUnlock(block), 0);
  EXPECT_EQ(lastError(), ERROR_SUCCESS);
  EXPECT_EQ(globalUnlock(block), 0);
  EXPECT_EQ(lastError(), 158u);  // ERROR_NOT_LOCKED
  // GlobalFree returns null on success and the handle itself on failure, so the second call gives
  // back the block.
  EXPECT_EQ(globalFree(block), nullptr);
  EXPECT_EQ(globalFree(block), block);
  EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(globalLock(block), nullptr);
  EXPECT_EQ(globalAlloc(0x8000, 8), nullptr);  // not a flag of GlobalAlloc
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(control::liveGlobalBlocks(), 0u);
}

}  // namespace
}  // namespace tv::sim
