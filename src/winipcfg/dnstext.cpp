/*
 * Turns DNS server lists into text for Windows and reduces netsh's reply to what matters.
 * dnsServerTexts serves both ways of setting DNS: SetDNS joins its result with commas, and
 * netshDnsCommands makes one command of each entry. runNetsh treats whatever cleanNetshOutput
 * leaves as an error.
 */
#include "winipcfg/dnstext.h"

#include "sys/addr.h"
#include "sys/text.h"

namespace tv::winipcfg {
namespace {

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  // The search resumes after each match, so inserted text is not searched again.
  for (size_t at; (at = s.find(from, i)) != std::string_view::npos; i = at + from.size())
    out.append(s.substr(i, at - i)).append(to);
  out.append(s.substr(i));
  return out;
}

}  // namespace

bool dnsServerInFamily(std::span<const uint8_t> ip, AddressFamily family) {
  bool v4 = addr::isIPv4(ip);
  if (family == AF_INET_) return v4;
  // Addresses with an IPv4 form are excluded, so a server never counts for both families.
  if (family == AF_INET6_) return !v4 && addr::ipv6Form(ip).has_value();
  return false;
}

std::vector<std::string> dnsServerTexts(AddressFamily family, std::span<const std::vector<uint8_t>> servers) {
  std::vector<std::string> out;
  for (const auto& s : servers)
    if (dnsServerInFamily(s, family)) out.push_back(addr::ipText(s));
  return out;
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> netshDnsCommands(AddressFamily family, uint32_t interfaceIndex,
                                          std::span<const std::vector<uint8_t>> servers) {
  std::string context = family == AF_INET6_ ? "interface ipv6 " : "interface ipv4 ";
  std::string name = std::to_string(interfaceIndex);
  // The first command clears the static list and the others append to it: two matching servers
  // give three commands, and none leaves just the clearing one.
  std::vector<std::string> out{context + "set dnsservers name=" + name +
                               " source=static address=none validate=no register=both"};
  for (const auto& server : dnsServerTexts(family, servers))
    out.push_back(context + "add dnsservers name=" + name + " address=" + server + " validate=no");
  return out;
}

std::string netshInput(std::span<const std::string> commands) {
  std::vector<std::string> lines(commands.begin(), commands.end());
  // "exit" brings its own CR LF because join puts separators only between parts: one command "a"
  // becomes "a\r\nexit\r\n".
  lines.push_back("exit\r\n");
  return join(lines, "\r\n");
}

std::string cleanNetshOutput(std::string output) {
  output = replaceAll(output, "\r\n", "\n");
  output = replaceAll(output, "netsh>", "");
  output = replaceAll(output, "There are no Domain Name Servers (DNS) configured on this computer.", "");
  // Trimming comes last, since removing prompts and the notice leaves blank lines behind:
  // "netsh>\r\nnetsh>" ends up empty.
  return std::string(trimSpace(output));
}

}  // namespace tv::winipcfg
