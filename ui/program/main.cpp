// The workstation program.
#include "ui/workstation_startup.h"

int main(int argc, char **argv) { return runWorkstation(argc, argv); }
