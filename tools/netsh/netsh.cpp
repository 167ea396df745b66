// netsh.exe of the simulated Windows: reads commands from its standard input
// as Windows' netsh does when its input is not a console (a "netsh>" prompt
// before each line), applies the DNS server commands of the "interface ipv4"
// and "interface ipv6" contexts to the simulated network stack through the
// channel its parent system gives it (descriptor $TAVRIN_SIM_NETSTACK_FD),
// and prints what Windows prints.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sys/format.h"

namespace {

constexpr char kNoServers[] = "There are no Domain Name Servers (DNS) configured on this computer.";

int channel = -1;

// The Windows texts of the codes the stack answers with.
std::string messageOf(unsigned code) {
  switch (code) {
    case 87: return "The parameter is incorrect.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 1168: return "Element not found.";
    case 5010: return "The object already exists.";
    default: return "An error occurred (" + std::to_string(code) + ").";
  }
}

// Sends one request and returns the stack's code.
unsigned ask(const std::string& request) {
  if (channel < 0) return 1168;
  std::string line = request + "\n";
  if (write(channel, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1168;
  std::string reply;
  char c;
  while (read(channel, &c, 1) == 1 && c != '\n') reply += c;
  return reply.empty() ? 1168 : static_cast<unsigned>(std::strtoul(reply.c_str(), nullptr, 10));
}

// The words of a line, and its key=value arguments (keys in lower case).
struct Command {
  std::vector<std::string> words;
  std::map<std::string, std::string> args;
};

Command parse(const std::string& line) {
  Command c;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    auto eq = w.find('=');
    if (eq == std::string::npos) {
      for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      c.words.push_back(w);
    } else {
      std::string key = w.substr(0, eq);
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      c.args[key] = w.substr(eq + 1);
    }
  }
  return c;
}

bool isIndex(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Runs one DNS command; false when it failed (the message is printed).
bool dnsservers(const std::string& family, const std::string& verb, const Command& c) {
  auto name = c.args.find("name");
  auto address = c.args.find("address");
  if (name == c.args.end() || address == c.args.end()) {
    std::cout << "The syntax supplied for this command is not valid. Check help for the correct syntax.\n\n";
    return false;
  }
  if (!isIndex(name->second)) {
    std::cout << messageOf(123) << "\n\n";
    return false;
  }
  unsigned code;
  if (verb == "set") {
    if (address->second != "none") {
      code = ask("set " + family + " " + name->second);
      if (!code) code = ask("add " + family + " " + name->second + " " + address->second);
    } else {
      code = ask("set " + family + " " + name->second);
      if (!code) std::cout << kNoServers << "\n";
    }
  } else {
    code = ask("add " + family + " " + name->second + " " + address->second);
  }
  if (code) std::cout << messageOf(code) << "\n\n";
  return code == 0;
}

}  // namespace

int main() {
  if (const char* fd = std::getenv("TAVRIN_SIM_NETSTACK_FD")) channel = std::atoi(fd);
  bool failed = false;
  std::string raw;
  for (;;) {
    std::cout << "netsh>" << std::flush;
    if (!std::getline(std::cin, raw)) break;
    ask("line " + tv::hexText(raw + "\n"));
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Command c = parse(line);
    if (c.words.empty() && c.args.empty()) continue;
    if (c.words.size() == 1 && (c.words[0] == "exit" || c.words[0] == "quit" || c.words[0] == "bye")) break;
    if (c.words.size() == 4 && c.words[0] == "interface" && (c.words[1] == "ipv4" || c.words[1] == "ipv6") &&
        (c.words[2] == "set" || c.words[2] == "add") && c.words[3] == "dnsservers") {
      failed |= !dnsservers(c.words[1] == "ipv4" ? "2" : "23", c.words[2], c);
      continue;
    }
    std::cout << "The following command was not found: " << line << ".\n";
    failed = true;
  }
  std::cout << "\n";
  return failed ? 1 : 0;
}
