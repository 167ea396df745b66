// What the simulated COM libraries (ole32, oleaut32) tell the objects they
// serve: the calling thread's apartment and the text of a BSTR.
#pragma once

#include <optional>
#include <string>

namespace tv::sim {

// Whether the calling thread has initialised COM (CoInitializeEx) and not
// yet uninitialised it as often.
bool comInitialized();

// The text of a BSTR that SysAllocString made and SysFreeString has not yet
// freed; nullopt for anything else (NULL included).
std::optional<std::u16string> bstrText(const char16_t* bstr);

}  // namespace tv::sim
