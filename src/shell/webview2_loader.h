// The built-in WebView2 loader: finds the per-machine Evergreen runtime and
// resolves the export of the runtime's own library that creates an
// environment, so that no WebView2Loader.dll ships beside the executable.
//
// The program runs elevated, so the loader trusts only what an administrator
// controls: the runtime's registration under HKLM and a folder under the
// program-files folders. Everything a user can set is ignored: a per-user
// runtime (HKCU), the WEBVIEW2_* environment variables and the policy keys
// that redirect the runtime or its data folder or add browser arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/webview2_abi.h"
#include "sys/error.h"

namespace tv::shell::webview2 {

struct RuntimeSearch {
  // The runtime's client identifier under EdgeUpdate: the stable Evergreen
  // runtime; tests register their stand-in under their own.
  std::string clientGuid = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
};

struct Runtime {
  std::string version;  // as registered, e.g. "120.0.2210.91"
  std::string folder;   // the versioned runtime folder
  std::string library;  // folder \ EBWebView \ x64 \ EmbeddedBrowserWebView.dll
};

// The registry keys the runtime's installer writes (32-bit view).
std::string clientsKey(const RuntimeSearch& search);
std::string clientStateKey(const RuntimeSearch& search);

// The per-machine runtime, or why there is none usable (also when it is
// older than the first build with the environment-options export).
Result<Runtime> findRuntime(const RuntimeSearch& search = {});

// Drops the user's overrides (below), then loads the runtime's library and
// returns its environment-creating export; where they cannot be dropped,
// nothing is loaded.
Result<tv::webview2::CreateEnvironmentInternalFn> loadRuntime(const Runtime& runtime);

// Removes every WEBVIEW2_* variable from this process's environment, so that
// neither the runtime nor the browser processes it starts (which inherit the
// environment) can be redirected by them. Fails when the environment cannot
// be read or a variable cannot be removed.
Status dropUserOverrides();

// Whether `folder` is an absolute path strictly inside one of the
// program-files folders, with no "." or ".." steps. `roots` are the
// program-files folders themselves.
// Letters compare without regard to ASCII case.
bool insideProgramFiles(std::string_view folder, std::span<const std::string> roots);

}  // namespace tv::shell::webview2
