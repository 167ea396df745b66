/*
 * Turns the command line into an Options value in one pass from left to right. Options that take a
 * value fetch the next argument through a helper that moves the shared index on, then check its
 * form and range before storing it. The first error ends the parsing and is returned in place of
 * the options. A repeated option overwrites the earlier value, and --help does not stop the pass,
 * so a bad argument after it still fails.
 */
#include "backend/options.h"

#include <charconv>

#include "sys/format.h"

namespace tv::backend {
namespace {

Result<int64_t> number(const std::string& option, const std::string& text, int64_t min, int64_t max) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit, so "80x" parses as 80 and is caught
  // only by the end check. Overflow shows up in ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v < min || v > max)
    return fail(strf("%s wants a whole number from %d to %d, not %q", option, min, max, text));
  return v;
}

Status parseListen(const std::string& text, Options& out) {
  std::string host, port;
  if (text.starts_with("[")) {
    auto close = text.find("]:");
    if (close == std::string::npos) return fail(strf("--listen %q: expected [address]:port", text));
    // For "[::1]:8787" the "]:" is found at index 4, so the host is the 3 characters "::1" and the
    // port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // More than one colon means an IPv6 address without brackets, where "::1:8787" would not show
    // where the port begins.
    if (colon == std::string::npos || text.find(':') != colon)
      return fail(strf("--listen %q: expected address:port", text));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return fail(strf("--listen %q: the address is missing", text));
  auto p = number("--listen", port, 0, 65535);
  if (!p) return fail(p.error());
  out.host = host;
  out.port = static_cast<int>(*p);
  return {};
}

}  // namespace

// Kept by hand beside parseOptions() and the defaults in the option structs: a change there needs
// the same change here.
std::string usage() {
  return "usage: tavrin-backend [options]\n"
         "  --data FILE            data file (default: the demo data, demo.json)\n"
         "  --listen ADDR:PORT     where to listen (default 127.0.0.1:8787; port 0 picks a free one)\n"
         "  --session-ttl SECONDS  session lifetime (default 0: until logout)\n"
         "  --max-failures N       failed sign-ins per client per minute before 429 (default 5; 0: no limit)\n"
         "  --threads N            request threads (default 8)\n"
         "  --max-body BYTES       largest request body (default 65536)\n"
         "  --delay-ms N           delay every API answer by N ms\n"
         "  --fault MODE           none, error500, bad_json, huge or close for every API answer\n"
         "  --quiet                no request log\n"
         "  --vpn SERVER_ID        also run that server's VPN side here (a TUN device; needs root)\n"
         "  --vpn-if NAME          its TUN interface (default tavrin-srv)\n"
         "  --hash-code CODE       print the code_sha256 value of an access code and exit\n"
         "  --help                 this text\n";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(strf("%s needs a value", a));
      // Moving i here makes the main loop skip the value. The next argument is taken whatever it
      // looks like, so "--data --quiet" names a file "--quiet".
      return args[++i];
    };
    auto numeric = [&](int64_t min, int64_t max) -> Result<int64_t> {
      auto v = value();
      if (!v) return fail(v.error());
      return number(a, *v, min, max);
    };
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--quiet") {
      out.front.logRequests = false;
    } else if (a == "--data") {
      auto v = value();
      if (!v) return fail(v.error());
      out.dataFile = *v;
    } else if (a == "--vpn") {
      auto v = value();
      if (!v) return fail(v.error());
      out.vpnServer = *v;
    } else if (a == "--vpn-if") {
      auto v = value();
      if (!v) return fail(v.error());
      // Linux interface names hold at most 15 characters, because the 16-byte field includes the
      // ending zero.
      if (v->empty() || v->size() > 15 || v->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return fail(strf("--vpn-if %q: expected up to 15 of a-z, 0-9 and -", *v));
      out.vpnInterface = *v;
    } else if (a == "--hash-code") {
      auto v = value();
      if (!v) return fail(v.error());
      out.hashCode = *v;
    } else if (a == "--listen") {
      auto v = value();
      if (!v) return fail(v.error());
      if (auto ok = parseListen(*v, out); !ok) return fail(ok.error());
    } else if (a == "--fault") {
      auto v = value();
      if (!v) return fail(v.error());
      auto mode = faultByName(*v);
      if (!mode) return fail(strf("--fault %q: expected none, error500, bad_json, huge or close", *v));
      out.faults.mode = *mode;
    } else if (a == "--session-ttl") {
      // A hundred years is 3,153,600,000 seconds, too many for a 32-bit int, hence the LL. The
      // later factor of 1000 still fits easily in 64 bits.
      auto v = numeric(0, 100LL * 365 * 86400);
      if (!v) return fail(v.error());
      out.service.sessionLifetimeMs = *v * 1000;
    } else if (a == "--max-failures") {
      auto v = numeric(0, 1'000'000);
      if (!v) return fail(v.error());
      out.service.maxFailures = static_cast<int>(*v);
    } else if (a == "--threads") {
      auto v = numeric(1, 256);
      if (!v) return fail(v.error());
      out.front.threads = static_cast<size_t>(*v);
    } else if (a == "--max-body") {
      auto v = numeric(1024, 64LL << 20);
      if (!v) return fail(v.error());
      out.front.maxBodyBytes = static_cast<size_t>(*v);
    } else if (a == "--delay-ms") {
      auto v = numeric(0, 600'000);
      if (!v) return fail(v.error());
      out.faults.delayMs = *v;
    } else {
      return fail(strf("unknown option %q", a));
    }
  }
  return out;
}

}  // namespace tv::backend
