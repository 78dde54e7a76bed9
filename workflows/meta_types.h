#pragma once

// Registers the workflow types that travel through queued signals and
// watchers. Safe to call more than once; models call it when constructed.
void registerWorkflowMetaTypes();
