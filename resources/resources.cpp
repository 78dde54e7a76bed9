#include "resources/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE name functions in the global
// namespace: they may not be used inside one.
void initResources() { Q_INIT_RESOURCE(telvoinit); }

void cleanupResources() { Q_CLEANUP_RESOURCE(telvoinit); }
