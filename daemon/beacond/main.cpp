// beacond, the lamp commander (beacond_program.h).
#include "beacond_program.h"

int main(int argc, char** argv) { return run_beacond(argc, argv); }
