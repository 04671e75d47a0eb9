// The tests' seam into the engine: see engine_seam.h.
#include "platform/profile_cache.h"
#include "support/engine_seam.h"

void DropProfileCacheForTesting() { profile_cache::ForgetAll(); }

void PublishPendingForTesting() { profile_cache::PublishAll(); }
