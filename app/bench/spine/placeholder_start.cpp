// The start-up steps ending on the bare placeholder page: the baseline the
// main interface's first frame is measured against.
#include "spine/startup_sequence.h"

int main(int argc, char **argv) { return tavro::runTavro(argc, argv); }
