#include "app/app.h"

namespace tv::app {

// Reading the account and the countries belongs to sign-in and account work,
// which builds on this core; until then a refresh changes nothing.
void App::refresh(bool) {}

}  // namespace tv::app
