// The client's process entry; everything else lives in the libraries.
#include "app/hand_over.h"

int main(int argc, char **argv) { return tavro::runTavroApp(argc, argv); }
