/*
 * Gives a default-constructed OmniRigFactory on builds without COM automation, and refuses to
 * compile for Windows.
 */
#include "kovrel/rig/omnirig.hpp"

#if defined(_WIN32)
#error "omnirig_posix.cpp is for platforms without COM automation"
#endif

namespace kovrel::rig {

static_assert(!HAS_WIN32);

OmniRigFactory platform_omnirig_factory() { return {}; }

}  // namespace kovrel::rig
