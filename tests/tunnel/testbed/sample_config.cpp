/*
 * Builds one fixed configuration in which only the kill switch varies; fields not set here keep
 * the defaults Config gives them.
 */
#include "tunnel/testbed/sample_config.h"

namespace tv::tunnel::testbed {

Config sampleConfig(bool killSwitch) {
  Config c;
  c.PrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
  c.ServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  c.Address = "10.8.0.2/32";
  c.Endpoint = "127.0.0.1:9";
  c.DNS = {"10.8.0.1"};
  c.MTU = 1380;
  c.KillSwitch = killSwitch;
  return c;
}

}  // namespace tv::tunnel::testbed
