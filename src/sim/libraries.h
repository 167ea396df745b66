// The installers of the simulated system libraries (called by installAll).
#pragma once

namespace tv::sim {

void installKernel32();
void installAdvapi32();
void installCrypt32();
void installOle32();
void installOleaut32();
void installShell32();
void installUser32();
void installClipboard();     // user32's clipboard
void installGlobalMemory();  // kernel32's GlobalAlloc and its kin
void installProcessQueries();  // kernel32's OpenProcess and the image of a process
void installPrivateNamespaces();  // kernel32's boundary descriptors and private namespaces
void installWellKnownSids();  // advapi32's CreateWellKnownSid
void installEvents();  // kernel32's events and waits
void installWintun();
void installNetwork();  // iphlpapi.dll, the registry, processes and pipes
void installFwpuclnt();
void installFiles();  // kernel32's and advapi32's file calls, over the pipes' ReadFile and WriteFile

}  // namespace tv::sim
