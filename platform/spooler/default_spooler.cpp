/*
 * Hands out one process-wide spooler: the replacement last set, which is not owned and must stay
 * alive, or a CupsSpooler built on first need.
 */
#include "platform/spooler/cups_spooler.h"
#include "platform/spooler/spooler.h"

#include <atomic>

namespace spooler {

namespace {

std::atomic<PrintSpooler *> replacement{nullptr};

}  // namespace

PrintSpooler &defaultSpooler() {
    if (PrintSpooler *chosen = replacement.load()) return *chosen;
    static CupsSpooler cups;
    return cups;
}

void setDefaultSpooler(PrintSpooler *spooler) { replacement.store(spooler); }

}  // namespace spooler
