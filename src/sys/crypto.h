// libgcrypt must be initialised once before first use, from any thread.
#pragma once

namespace tv::sys {

void initCrypto();

}  // namespace tv::sys
