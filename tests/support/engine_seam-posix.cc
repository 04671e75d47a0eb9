// The tests' seam into the engine: see engine_seam.h.
#include "platform/held_files.h"
#include "support/engine_seam.h"

void DropProfileCacheForTesting() { held_files::ForgetAll(); }

void PublishPendingForTesting() { held_files::PublishAll(); }
