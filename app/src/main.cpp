// The client's process entry; everything else lives in the spine library.
#include "core/startup_sequence.h"

int main(int argc, char **argv) { return tavro::runTavro(argc, argv); }
