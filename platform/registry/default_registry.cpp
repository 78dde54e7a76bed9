/*
 * Picks the process-wide registry: a replacement if one is set, else one static FileRegistry.
 */
#include "platform/registry/file_registry.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <cstdlib>

namespace registry {

namespace {

std::atomic<Registry *> replacement{nullptr};

std::string hiveFileFromEnvironment() {
    const char *path = std::getenv(kHiveFileVariable);
    return path ? path : "";
}

}  // namespace

Registry &defaultRegistry() {
    if (Registry *chosen = replacement.load()) return *chosen;
    // Built on the first call that finds no replacement; later changes of the variable have no
    // effect.
    static FileRegistry fileRegistry(hiveFileFromEnvironment());
    return fileRegistry;
}

void setDefaultRegistry(Registry *registry) { replacement.store(registry); }

}  // namespace registry
