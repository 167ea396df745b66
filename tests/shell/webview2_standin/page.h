// The page the stand-in runtime shows when a test gives it a script of page
// calls: it speaks to the host only as the real page does through the start
// scripts the host added (a call goes out as the text "<id> <json>" by
// chrome.webview.postMessage; the host answers with scripts that settle the
// call or push a state), and it writes every call it made and every state it
// received to a file.
//
//   TAVRIN_TEST_PAGE_SCRIPT  the script, one step a line ('#' starts a comment):
//     call <name> <JSON array of arguments>   the page calls window[name](...)
//     wait <ms> <condition>...                until a state received since the
//                                             last call (and after the one the
//                                             last wait matched) meets every
//                                             condition: <path>=<JSON>,
//                                             <path>!=<JSON>, <path>#=<length>
//                                             (path: names joined by '.')
//     pause <ms> <name>                       until a file <name> appears beside
//                                             the output (the test acts meanwhile)
//     close                                   the user closes the window
//   TAVRIN_TEST_PAGE_OUT     the output, one line per event; a step not done
//                            in its time is "FAILED: …" and the window is closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tv::standin {

// Given by the runtime stand-in, on the window thread.
void postFromPage(const std::string& text);
void userClosesWindow();
// Any thread: runs `task` on the window thread.
void onWindowThread(std::function<void()> task);

// The document of the view is created with `startScripts` in effect: the
// page starts its script (once per process).
void documentCreated(const std::vector<std::string>& startScripts);
// The host ran `script` in the page.
void scriptRun(const std::string& script);

}  // namespace tv::standin
