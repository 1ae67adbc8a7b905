// The client's process entry; everything else lives in the spine library.
#include "spine/startup_sequence.h"

int main(int argc, char **argv) { return tavro::runTavro(argc, argv); }
