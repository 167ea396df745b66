#include <gtest/gtest.h>

#include "sim/control.h"
#include "sim/fixture.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using UiSim = SimTest;

TEST_F(UiSim, MessageBoxDefaultAnswers) {
  struct Case {
    uint32_t flags;
    int32_t answer;
  } cases[] = {
      {sys::kMbOk | sys::kMbIconError, sys::kIdOk},
      {sys::kMbYesNo | sys::kMbIconWarning, sys::kIdNo},
      {sys::kMbOkCancel, sys::kIdCancel},
      {sys::kMbYesNoCancel, sys::kIdCancel},
      {sys::kMbAbortRetryIgnore, sys::kIdAbort},
      {sys::kMbRetryCancel, sys::kIdCancel},
  };
  for (auto& c : cases) EXPECT_EQ(sys::messageBox("text", "Tavrin VPN", c.flags), c.answer) << c.flags;
}

TEST_F(UiSim, MessageBoxIsRecordedAndWrittenToStandardError) {
  control::setMessageBoxAnswer(sys::kIdYes);
  testing::internal::CaptureStderr();
  int32_t answer = sys::messageBox("Hozir yuklab olish sahifasini ochaymi?", "Tavrin VPN", 52);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, sys::kIdYes);
  EXPECT_NE(err.find("Tavrin VPN: Hozir yuklab olish sahifasini ochaymi?"), std::string::npos) << err;
  auto boxes = control::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Tavrin VPN");
  EXPECT_EQ(boxes[0].text, "Hozir yuklab olish sahifasini ochaymi?");
  EXPECT_EQ(boxes[0].flags, 52u);
  EXPECT_EQ(boxes[0].answer, sys::kIdYes);
}

TEST_F(UiSim, ShellOpenIsCaptured) {
  ASSERT_TRUE(sys::shellExecuteOpen("https://tavrin.example/help?a=1&b=$(x)"));
  auto runs = control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].file, "https://tavrin.example/help?a=1&b=$(x)");
  EXPECT_EQ(runs[0].parameters, "");
  EXPECT_EQ(runs[0].directory, "");
  EXPECT_EQ(runs[0].show, sys::kSwShowNormal);
}

TEST_F(UiSim, ShellRefusesWhatXdgOpenWouldMisread) {
  EXPECT_FALSE(sys::shellExecuteOpen("--help"));
  EXPECT_FALSE(sys::shellExecuteOpen(""));
}

}  // namespace
}  // namespace tv::sim
