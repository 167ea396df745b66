// A window into the running Linux program for its end-to-end tests, off
// unless asked for: with TAVRIN_INSPECT_DIR naming a folder, SIGUSR1 makes
// the program write what the page shows (page.json, with the id of the
// page's web process as "webProcess" once the window knows it) and what the
// simulated Windows holds (system.json) into it. Each file is replaced whole, so a
// reader never sees half of one; system.json is written first.
#pragma once

#include <functional>
#include <string>

namespace tv::shell {

// Evaluates `script` in the page; `done` gets the string it returned (empty
// when the page could not answer), on the window thread.
using PageProbe = std::function<void(const std::string& script, std::function<void(std::string)> done)>;

// The id of the process that shows the page, 0 while it is not known.
using PageProcess = std::function<long()>;

// Starts answering SIGUSR1 on the GLib main loop and then writes the file
// "ready" (the process id) into the folder: before it, the signal would end
// the program. Returns the GLib source to remove when the loop ends; 0 when
// the setting is absent.
unsigned startInspection(PageProbe probe, PageProcess process);

}  // namespace tv::shell
