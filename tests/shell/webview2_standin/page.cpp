/*
 * Plays a page from a script of steps: it posts calls to the host as text, reads answers and
 * states out of the scripts the host runs, and logs to the output as it goes. documentCreated
 * loads the steps and starts runSteps, which goes on until a step has to wait; received, timedOut
 * or the file watcher's task then resumes or fails it. They share the one `page`, which has no
 * lock, so they must run on the window thread.
 */
#include "page.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace tv::standin {
namespace {

using nlohmann::json;

// While `waiting` is set, steps[next] is the wait or pause in progress. `timer` is nonzero for a
// wait and 0 for a pause, which is how received tells them apart.
struct Page {
  bool started = false;
  std::FILE* out = nullptr;
  std::string outDir;
  std::vector<std::string> steps;
  size_t next = 0;
  bool runtime = false;  // window.__tv and its postMessage are in the page
  std::set<std::string> bound;
  uint64_t seq = 0;
  std::map<uint64_t, std::string> pending;  // call id -> name
  std::vector<json> states;
  std::string lastText;  // the last state as received
  // A call moves it to states.size(); a match at index 2 moves it to 3, so no state satisfies two
  // waits.
  size_t cursor = 0;  // the first state a wait may match
  UINT_PTR timer = 0;
  bool waiting = false;
};
Page page;

// Empty when the variable is unset and also when it does not fit (more than 1023 characters): the
// API then returns the size needed, which is above sizeof buf.
std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void emit(const std::string& line) {
  if (!page.out) return;
  std::fputs((line + "\n").c_str(), page.out);
  std::fflush(page.out);
}

// FILETIME counts 100 ns units since 1601: dividing by 10000 gives milliseconds, and
// 11644473600000 of them lie between 1601 and 1970.
int64_t unixMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(t / 10000 - 11644473600000ull);
}

void runSteps();

// Ends the script for good: with `waiting` cleared, a timer message that still arrives is ignored.
// Callers build `why` from steps[next] beforehand, as the index names no step afterwards.
void failStep(const std::string& why) {
  emit("FAILED: " + why);
  if (!page.states.empty()) emit("last state " + page.lastText);
  page.next = page.steps.size();
  page.waiting = false;
  emit("close at " + std::to_string(unixMs()));
  userClosesWindow();
}

// Words of a step; a JSON text in double quotes stays one word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, escaped = false;
  for (char c : line) {
    // Quotes and backslashes are kept because the text is parsed as JSON later. `wait 500 a="x y"`
    // gives three words; outside quotes a space splits, so a condition's JSON must have none
    // there.
    if (quoted) {
      cur += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
    } else if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
      quoted = c == '"';
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Null when a part is missing. Digits index an array, so "list.1.name" is the name in its second
// element; in an object they are a key.
const json* at(const json& state, const std::string& path) {
  const json* j = &state;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '.');) {
    if (j->is_object() && j->contains(part)) j = &(*j)[part];
    else if (j->is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos &&
             std::stoul(part) < j->size())
      j = &(*j)[std::stoul(part)];
    else return nullptr;
  }
  return j;
}

// Whether `state` meets `cond`; a condition that cannot be read fails the step.
bool meets(const json& state, const std::string& cond, bool& bad) {
  size_t eq = cond.find('=');
  if (eq == std::string::npos || eq == 0) return bad = true, false;
  // For "list#=2" the first '=' is at 5 and '#' stands before it, so the path is "list" and the
  // wanted value 2.
  char op = cond[eq - 1] == '!' || cond[eq - 1] == '#' ? cond[eq - 1] : '=';
  std::string path = cond.substr(0, op == '=' ? eq : eq - 1);
  json want = json::parse(cond.substr(eq + 1), nullptr, false);
  if (want.is_discarded()) return bad = true, false;
  const json* got = at(state, path);
  // A missing path counts as null: "a=null" holds for it, and so does "a!=1".
  json value = got ? *got : json(nullptr);
  if (op == '#') return value.is_array() && want.is_number() && value.size() == want.get<size_t>();
  return op == '!' ? value != want : value == want;
}

// The current wait step: whether a state since the cursor meets it.
bool waitMet(const std::vector<std::string>& w) {
  // One state must meet all the conditions by itself; they start at w[2], after the step's name
  // and its time.
  for (size_t i = page.cursor; i < page.states.size(); ++i) {
    bool all = true, bad = false;
    for (size_t c = 2; c < w.size() && all; ++c) all = meets(page.states[i], w[c], bad);
    if (bad) {
      failStep("a condition cannot be read: " + page.steps[page.next]);
      return false;
    }
    if (all) {
      page.cursor = i + 1;
      return true;
    }
  }
  return false;
}

// SetTimer's timers repeat, so this one is killed at once. KillTimer leaves messages already
// queued, so one from an earlier wait can still come; the id check keeps it from failing the
// present step.
void CALLBACK timedOut(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (id != page.timer || !page.waiting) return;
  page.timer = 0;
  failStep("not in time: " + page.steps[page.next]);
}

void stopTimer() {
  if (page.timer) KillTimer(nullptr, page.timer);
  page.timer = 0;
  page.waiting = false;
}

// Waits off the window thread for the file `name` beside the output.
void awaitFile(const std::string& name, DWORD ms) {
  std::string dir = page.outDir, path = dir + "\\" + name;
  std::thread([dir, path, ms] {
    // Opened before the first look at the file, so that a file made between the look and the wait
    // still signals.
    HANDLE change = FindFirstChangeNotificationA(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ULONGLONG end = GetTickCount64() + ms;
    bool there = false;
    while (!(there = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)) {
      ULONGLONG now = GetTickCount64();
      if (now >= end || change == INVALID_HANDLE_VALUE) break;
      WaitForSingleObject(change, static_cast<DWORD>(end - now));
      FindNextChangeNotification(change);
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    onWindowThread([there, path] {
      if (!page.waiting) return;
      page.waiting = false;
      if (!there) return failStep("no " + path + " in time");
      emit("resumed");
      ++page.next;
      runSteps();
    });
  }).detach();
}

void runSteps() {
  while (page.next < page.steps.size() && !page.waiting) {
    const std::string& line = page.steps[page.next];
    auto w = words(line);
    if (w.empty() || w[0].starts_with("#")) {
      ++page.next;
      continue;
    }
    if (w[0] == "call" && w.size() >= 2) {
      // Taken from the raw line, not the words, so the array may contain spaces; without a third
      // word it is []. Text that does not parse is no array either and fails below.
      json args = w.size() > 2 ? json::parse(line.substr(line.find(w[2])), nullptr, false) : json::array();
      if (!args.is_array()) return failStep("arguments are no JSON array: " + line);
      // As the page does: a function the host did not bind is not called.
      if (!page.runtime || !page.bound.contains(w[1])) return failStep(w[1] + " is not a function in the page");
      uint64_t id = ++page.seq;
      page.pending[id] = w[1];
      // JSON.stringify({name, args}): the name first.
      std::string text = std::to_string(id) + " {\"name\":" + json(w[1]).dump() + ",\"args\":" + args.dump() + "}";
      emit("call " + w[1] + " " + args.dump() + "  (posted " + text + ")");
      page.cursor = page.states.size();
      postFromPage(text);
    } else if (w[0] == "wait" && w.size() >= 3) {
      if (waitMet(w)) {
        emit("met " + line.substr(line.find(w[2])));
      } else {
        // waitMet returns false for a failed step too; a timer started then would wait on a step
        // that does not exist.
        if (page.next >= page.steps.size()) return;  // failed
        page.waiting = true;
        page.timer = SetTimer(nullptr, 0, std::stoul(w[1]), timedOut);
        return;
      }
    } else if (w[0] == "pause" && w.size() == 3) {
      emit("pause " + w[2]);
      page.waiting = true;
      awaitFile(w[2], std::stoul(w[1]));
      return;
    } else if (w[0] == "close") {
      emit("close at " + std::to_string(unixMs()));
      userClosesWindow();
    } else {
      return failStep("not a step: " + line);
    }
    ++page.next;
  }
  // Going one past the end makes this condition false from then on, so the line is logged once.
  if (page.next == page.steps.size() && !page.waiting) {
    emit("script done");
    page.next++;
  }
}

void received(const char* kind, const std::string& text) {
  json state = json::parse(text, nullptr, false);
  if (!state.is_object()) return emit(std::string("FAILED: a state that is no JSON object: ") + text);
  emit(std::string(kind) + " " + text);
  page.states.push_back(std::move(state));
  page.lastText = text;
  // During a pause the state is only kept for later waits, since that step's words are not
  // conditions.
  if (!page.waiting || page.timer == 0) return;
  auto w = words(page.steps[page.next]);
  if (!waitMet(w)) return;
  // Clears `waiting` as well, without which runSteps would do nothing.
  stopTimer();
  emit("met " + page.steps[page.next].substr(page.steps[page.next].find(w[2])));
  ++page.next;
  runSteps();
}

}  // namespace

void documentCreated(const std::vector<std::string>& startScripts) {
  if (page.started) return;
  std::string scriptPath = env("TAVRIN_TEST_PAGE_SCRIPT"), outPath = env("TAVRIN_TEST_PAGE_OUT");
  if (scriptPath.empty() || outPath.empty()) return;
  page.started = true;
  page.out = std::fopen(outPath.c_str(), "wb");
  page.outDir = outPath.substr(0, outPath.find_last_of("\\/"));
  if (std::FILE* in = std::fopen(scriptPath.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, in)) {
      std::string l(buf);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      page.steps.push_back(l);
    }
    std::fclose(in);
  }
  // What the page finds in effect: the host's call runtime and one stub for
  // each function it bound.
  std::string names;
  for (const auto& s : startScripts) {
    if (s.find("Object.defineProperty(window, \"__tv\"") != std::string::npos &&
        s.find("window.chrome.webview.postMessage(m)") != std::string::npos)
      page.runtime = true;
    if (s.starts_with("window[\"")) {
      // The prefix is 8 characters long: in `window["tvInit"]` the closing quote is at 14, and 14
      // - 8 = 6 characters give tvInit.
      std::string name = s.substr(8, s.find('"', 8) - 8);
      if (s.find("window.__tv.call(") != std::string::npos && page.bound.insert(name).second) names += " " + name;
    }
  }
  emit("document created: " + std::to_string(startScripts.size()) + " start scripts, call runtime " +
       (page.runtime ? "present" : "MISSING") + ", functions:" + names);
  runSteps();
}

void scriptRun(const std::string& script) {
  if (!page.started) return;
  constexpr std::string_view settle = "window.__tv.settle(", push = "window.tvUpdate && window.tvUpdate(";
  if (script.starts_with(settle)) {
    // "window.__tv.settle(<id>, <true|false>, <JSON>);"
    size_t c1 = script.find(", "), c2 = script.find(", ", c1 + 2);
    if (c1 == std::string::npos || c2 == std::string::npos || !script.ends_with(");"))
      return emit("FAILED: a settle the page cannot read: " + script);
    uint64_t id = std::stoull(script.substr(settle.size(), c1 - settle.size()));
    bool ok = script.substr(c1 + 2, c2 - c1 - 2) == "true";
    // Drops the ", " before the value and the ");" after it, hence 4 in all. The id and the flag
    // contain no ", ", so c2 is right even when the JSON does.
    std::string value = script.substr(c2 + 2, script.size() - c2 - 4);
    auto it = page.pending.find(id);
    std::string name = it == page.pending.end() ? "(no such call)" : it->second;
    if (it != page.pending.end()) page.pending.erase(it);
    emit("settled " + std::to_string(id) + " " + name + (ok ? " ok " : " rejected ") + value);
    // The page renders tvInit's answer as its first state.
    if (name == "tvInit" && ok && value != "null") received("state (tvInit)", value);
  } else if (script.starts_with(push) && script.ends_with(")")) {
    received("state pushed", script.substr(push.size(), script.size() - push.size() - 1));
  }
}

}  // namespace tv::standin
